// The way from the root to a folder, one name at a time: what a record keeps
// to find a folder again later, in another process. Walked with openat, one
// name after the other, it has no length limit, however deep the folder,
// and it names no device, so it holds across a remount or a reboot.
#ifndef LEXTUMBLER_FOLDER_WAY_H
#define LEXTUMBLER_FOLDER_WAY_H

#include <string>
#include <vector>

#include "fileDescriptor.h"

// The names from the root down to the open folder folderFd, none of them a
// link. Fails with the cause when the way cannot be told (a folder on the
// way that cannot be read; ENOENT for a folder removed meanwhile).
stepOutcome folderWayOf(int folderFd, std::vector<std::string>& way);

// Opens the folder at the end of way, read only, following no link on the
// way. Holds nothing when a folder on the way is missing or cannot be
// passed, and tells why (whyNotOpen).
fileDescriptor openFolderByWay(const std::vector<std::string>& way);

// The names in the open folder folderFd, "." and ".." left out; none when
// it cannot be read.
std::vector<std::string> entriesOf(int folderFd);
// The same, only the names that begin with a dot, as every marked file and
// temporary of ours does (markedFiles.h, temporaryFile.h): a folder of many
// outputs then costs a look at each name, not a copy of each.
std::vector<std::string> hiddenEntriesOf(int folderFd);

#endif
