// Replacing a file so that a crash, a kill or a full disk at any moment leaves
// it holding either all of its old content or all of its new content, and no
// temporary file behind.
#ifndef LEXTUMBLER_SAFE_FILE_REPLACEMENT_H
#define LEXTUMBLER_SAFE_FILE_REPLACEMENT_H

#include <functional>

#include "fileAccess.h"

// Gives the file called name the content that writeContent writes.
//
// The new content goes to a new file in the same folder, which is synced,
// given the old file's permission bits (and, where allowed, its owner) and
// renamed over the old one; then the folder is synced. A new file gets the
// usual 0666 less the umask. A symbolic link stays a link: the file it points
// to is the one replaced.
//
// notOpened, and the file is untouched, when it exists but is not a regular
// file, has no write permission bit at all (whoever runs the program), cannot
// be opened for writing, or cannot be made at all.
// notWritten, and the old content stays, when a write, sync, close or the
// rename fails.
// After either, errno tells why: EISDIR for a folder, EINVAL for another
// file that is not regular, EACCES for one with no write permission bit,
// else what the failed system call said.
//
// Where the folder refuses a new file but the file itself is writable, it is
// rewritten in place instead; a failure then can leave it partly written.
// The temporary file is removed on every path, exceptions included; one
// that a killed run left behind is removed by the next call.
writeOutcome replaceFileSafely(const char* name,
                               const std::function<void(blockWriter&)>& writeContent);

#endif
