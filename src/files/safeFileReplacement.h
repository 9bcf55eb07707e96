// Changing files so that a crash, a kill or a full disk at any moment leaves
// each of them whole: a replaced file (the bag file) holds either all of its
// old content or all of its new content, and a created file (an output) is
// either there in full or not at all. No temporary file outlasts the next
// replacement. What may be replaced, and how a tail keeps apart from the old
// content, the caller decides and hands down: this code knows files alone.
#ifndef LEXTUMBLER_SAFE_FILE_REPLACEMENT_H
#define LEXTUMBLER_SAFE_FILE_REPLACEMENT_H

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "blockWriter.h"
#include "fileIdentity.h"
#include "fileOutcome.h"
#include "pathNames.h"

// What a replacement adds after the content that the file already holds.
// Only such a replacement may be written into the file itself, where its
// folder refuses new files.
struct appendedTail {
  off_t oldSize = 0;         // the file's size when its content was last read
  bool addsNothing = false;  // true: nothing is written, and that is no failure
  std::function<void(blockWriter&)> writeTail;
  // Whether old content that ends in lastByte would run on into the tail;
  // separator is then written first. Where not given, it never would.
  std::function<bool(char lastByte)> runsOnInto;
  char separator = ' ';
};

// Whether the regular file whose status is file, found in folder, may be
// taken over by a replacement: the caller's rule (a file planted by another
// user, say), asked again right before the old file is opened. Where none is
// given, any regular file may.
using takeOverRule = std::function<bool(const struct stat& file, const std::string& folder)>;

// The new file that a replacement put in place: its status right after the
// rename, taken while the name still held the file written.
struct placedFile {
  bool placed = false;  // false: no new file took the old one's place
  struct stat status {};
};

class temporaryFile;

// A new content for a file, written and synced beside it but not yet in its
// place (see prepareReplacement). When it goes without having been placed,
// the new file goes too, also under a name it was given.
class preparedFile {
 public:
  preparedFile();
  preparedFile(const preparedFile&) = delete;
  preparedFile& operator=(const preparedFile&) = delete;
  ~preparedFile();

  // The new file's status as written and synced; for a tail written in
  // place, none (it counts as placed already).
  const struct stat& status() const { return written; }

  // Removes the new file now, under any name it was given, unless it was
  // placed. It is not an error to discard it twice.
  void discard();

  // From now on the new file stays under the name it was given when its
  // owner goes, placed or not: a record finds it by that name.
  void keepUnderItsName() { name.clear(); }

  // The old file as the new content was made from it. Right before the old
  // file is replaced (placePrepared), or a tail written after its end
  // (prepareReplacement), under the bag's lock, the file at the name is
  // looked at once more; when it is no longer that file in that state
  // (another program wrote it without the lock), nothing is put in place
  // and the outcome is changedMeanwhile. Without it, no such look is taken.
  void expectOldFile(const fileStateStamp& asRead) {
    expected = asRead;
    expecting = true;
  }
  // Whether the file at the name is still the one expected (always, when
  // none is): the look that placePrepared takes, taken earlier.
  bool oldFileIsAsExpected() const;
  // No look is taken any more: the caller took its last one
  // (oldFileIsAsExpected) before a point after which it must not give up.
  void expectNothingMore() { expecting = false; }

 private:
  friend fileOutcome prepareReplacement(const namedFile&, const std::function<void(blockWriter&)>&,
                                        const appendedTail*, preparedFile&, const takeOverRule&);
  friend fileOutcome namePrepared(preparedFile&, const std::string&);
  friend fileOutcome placePrepared(preparedFile&, placedFile*);

  namedFile file;
  std::unique_ptr<temporaryFile> replacement;
  std::string name;  // the name namePrepared gave it; empty while it has none
  struct stat written {};
  bool isPlaced = false;
  bool expecting = false;
  fileStateStamp expected;
};

// The first half of replaceFileSafely: everything up to the rename. The new
// content is written to a new file in the file's folder, which takes over
// the old one's access and is synced; prepared holds it. Where the tail is
// written in place instead, that is done here, and prepared counts as
// placed. Fails as replaceFileSafely does, and the old content stays.
fileOutcome prepareReplacement(const namedFile& file,
                               const std::function<void(blockWriter&)>& writeContent,
                               const appendedTail* tail, preparedFile& prepared,
                               const takeOverRule& mayTakeOver = nullptr);

// Gives the prepared file the name, which must not exist yet, so that a run
// killed before the rename leaves it where it can be found again (by the
// commit record of a draw, say). Fails with notWritten (EEXIST when the name
// is taken). It is not an error to name a file written in place: nothing
// happens.
fileOutcome namePrepared(preparedFile& prepared, const std::string& name);

// The second half of replaceFileSafely: renames the prepared file over the
// file, then syncs the folder. Fails with notWritten, and the old content
// stays, when the close or the rename fails; with changedMeanwhile, and the
// other program's content stays, when the old file is not the one expected
// (preparedFile::expectOldFile); with notDurable, the new content
// being in place, when only the folder's sync fails. placed, when given,
// receives the new file's status.
fileOutcome placePrepared(preparedFile& prepared, placedFile* placed);

// Gives the file at file.target the content that writeContent writes.
//
// The new content goes to a new file in the same folder (see
// temporaryFile.h), which gets the old file's permission bits, extended
// attributes and POSIX ACL, and its owner and group where allowed (a user
// who may not give the file its owner still gives it its group, where a
// member of it), is synced and is renamed over the old one; then the folder
// is synced. A new file gets the
// usual 0666 less the umask. Symbolic links were followed by the caller,
// and stay links: the file at their end, file.target, is the one replaced.
// A hard link to the file is split: the other name keeps the old content.
//
// Where the folder refuses new files (EACCES, EPERM) and tail is given, the
// tail alone is written after the old end of the file, with its separator
// first where the old content would run on into it, and synced, while the
// ending signals are held (heldSignals.h); when that fails the file is cut
// back to its old size. It is not an error if the tail adds nothing:
// nothing is written.
//
// Fails with notOpened, and the file is untouched, when it exists but is not
// a regular file, has no write permission bit at all (whoever runs the
// program), cannot be opened for writing, is one that mayTakeOver refuses
// (asked here, for a file planted since the caller looked), or when no new
// file can be made (and the tail may not be written in place). Fails with notWritten, and the old
// content stays, when a write, a sync, the close, the copy of the ACL, or the rename fails, or when
// the new file could keep neither the owner nor the group and its old owner or group would lose a
// right by it that others do not have (EPERM); and with notDurable when only the folder's sync
// after the rename fails. The outcome's error tells why: EISDIR for a folder, EINVAL for another
// file that is not regular, EACCES for one with no write permission bit or
// that may not be taken over, else what the failed system call said. Its
// name is file.name.
//
// When placed is given and a new file took the old one's place, it tells
// so, with the new file's status, so that a caller can know the file again
// without reading it.
fileOutcome replaceFileSafely(const namedFile& file,
                              const std::function<void(blockWriter&)>& writeContent,
                              const appendedTail* tail = nullptr, placedFile* placed = nullptr,
                              const takeOverRule& mayTakeOver = nullptr);

// The access that a new file is to get: as little as the file it is made
// from (an output from its bag, see outputAccessFor in outputFile.h) gives,
// so that nobody may read it who could not read that file.
struct accessToGive {
  accessToGive() = default;
  // Just these permission bits, for no group in particular.
  accessToGive(mode_t mode) : mode(mode) {}  // NOLINT: a mode is the usual case

  mode_t mode = 0666;  // read and write bits, before the umask
  // The group that the group bits are meant for; (gid_t)-1 for whatever
  // group the new file gets.
  gid_t group = static_cast<gid_t>(-1);
  // An access ACL as the system stores it (system.posix_acl_access), which
  // the new file gets too; empty for none. With one, mode's group bits are
  // its mask.
  std::string accessControlList;
};

// Gives the open file replacement the access of the file fileName (its
// links not followed): owner and group where allowed, permission bits and
// extended attributes, as a replacement of it gets. Where there is no such
// file, 0666 less the umask; where it cannot be read, 0600. Fails with the
// cause when that cannot be given.
stepOutcome takeOverAccessOf(const std::string& fileName, int replacement);

// The access ACL of the file at path, as the system stores it, links not
// followed; empty when it has none or it cannot be read.
std::string accessControlListOf(const std::string& path);

// Gives the open file fd the access asked for, less the umask: the ACL, if
// any, then the permission bits. The file takes the group asked for where
// the user may give it that group; where not, the group bits (the ACL's
// owning-group entry) give nothing, since they would be for another group.
// Where the file system keeps no ACL, the permission bits give the owning
// group only what the ACL gave it, and others what it gave others; named
// users and groups get nothing. Fails with the cause when the bits cannot
// be set.
stepOutcome giveAccess(int fd, const accessToGive& access);

// Creates a new file with the content that writeContent writes and the
// access given (see giveAccess) less the umask, whole or not at all: it is
// written without a name, synced, and only then linked in under firstName,
// or, when that name is taken by any file, folder or link, under the first
// free one of nextNameAfter(firstName),
// nextNameAfter(nextNameAfter(firstName))...; an existing entry is never
// replaced or followed. Its folder is synced too.
// createdAs receives the name, which the outcome carries too. Fails with
// notOpened when the new file cannot be made, with notWritten when a write,
// the sync or the close fails; either way no new name is left. The one
// exception: when only the folder's sync fails, the file is there, whole,
// but notWritten tells that its name may not outlast a crash; a caller then
// keeps the words elsewhere too.
//
// With takenWhole, firstName is the only name tried: when any entry holds
// it, the outcome is notWritten with EEXIST, and no new name is left.
fileOutcome createFileWhole(const std::string& firstName, const accessToGive& access,
                            const std::function<void(blockWriter&)>& writeContent,
                            std::string& createdAs, bool takenWhole = false);

// Syncs the folder, so that the names made or removed in it last. Done where
// the file system cannot sync a folder: it has nothing to sync. Fails with
// the cause when the folder cannot be opened (too many open files, say) or
// its sync fails.
stepOutcome syncFolder(const std::string& folder);
// The same for a folder open as folderFd.
stepOutcome syncOpenFolder(int folderFd);

// Renames from, in the open folder folderFd, to the first free one of
// firstName, nextNameAfter(firstName)..., never over an entry. Fails with
// the cause; named then holds the name tried last.
stepOutcome renameToFreeName(int folderFd, const std::string& from, const std::string& firstName,
                             std::string& named);

// The name that follows name when it is taken: "a.txt" gives "a-2.txt",
// "a-2.txt" gives "a-3.txt", and a name without extension "a" gives "a-2".
std::string nextNameAfter(const std::string& name);

#endif
