// The files lextumbler keeps beside a bag, and beside an output, while a draw
// is committed: the commit's record, the new bag and the output before it is
// decided. They carry marked names that nobody can take in advance, and only
// files that pass the ownership rule below are ever used: a file that another
// user planted under such a name is never renamed, read or removed, and never
// holds a draw up.
#ifndef LEXTUMBLER_MARKED_FILES_H
#define LEXTUMBLER_MARKED_FILES_H

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "fileDescriptor.h"

// count random letters and digits, from the system's random source.
std::string randomLettersAndDigits(std::size_t count);

// Whether text is count letters and digits.
bool isLettersAndDigits(const std::string& text, std::size_t count);

// A hash of text, as sixteen hexadecimal digits (64-bit FNV-1a): what tells
// two long names apart once shortened, and a torn record from a whole one.
// Not a secret, and no proof of who wrote anything: ownership is.
std::string hashOfText(const std::string& text);
// The same hash over bytes that come in pieces, and how many came: what
// tells an output that was edited since its draw from the one it made.
struct runningHash {
  void add(const char* bytes, std::size_t count);
  std::string digits() const;
  std::uint64_t value = 14695981039346656037ULL;
  std::uint64_t length = 0;
};

// A new marked name for a file of this kind (say "commit") that belongs to
// the file named baseName: "." + baseName + ".lextumbler-" + kind + "-" and
// eight random letters and digits. Where that would not fit in one name,
// baseName is shortened and a hash of it put after, so that two long names
// alike at their start still get names of their own.
std::string randomMarkedName(const std::string& baseName, const std::string& kind);

// Whether entry is a name that randomMarkedName makes for baseName and kind.
bool isMarkedNameOf(const std::string& entry, const std::string& baseName, const std::string& kind);

// Who may have made a marked file beside a bag: its owner, or a user who can
// write both the bag and its folder (by permission bits and groups; a user
// named only in an ACL does not count). Where there is no bag file, the
// folder's owner and the user running lextumbler.
struct ownershipRule {
  bool bagExists = false;
  struct stat bag {};
  struct stat folder {};
};

// The rule for the bag file named bagBaseName in the open folder folderFd.
ownershipRule ownershipRuleFor(int folderFd, const std::string& bagBaseName);

// Whether a file looked at without following a link is ours: a regular file
// with one link, made by a user the rule accepts.
bool isOursByStatus(const ownershipRule& rule, const struct stat& file);

// Opens the marked file name in folderFd when it is ours: looked at without
// following a link, checked, opened with O_NOFOLLOW and flags, and looked at
// again through the descriptor, which must show the same file. Holds nothing
// when it is not ours (EPERM), or is missing (ENOENT), or cannot be opened
// (whyNotOpen tells why; status then holds what the first look saw, and
// lookedAtOurs tells whether that look found a file of ours).
fileDescriptor openIfOurs(int folderFd, const std::string& name, const ownershipRule& rule,
                          int flags, struct stat& status, bool& lookedAtOurs);

// The name of the user uid, or the number where it has none.
std::string userNameOf(uid_t uid);

// Whether this process may remove or rename file in the folder: always,
// unless the folder is sticky and neither the file nor the folder is the
// user's own (root may all the same).
bool mayRemoveFrom(const struct stat& folder, const struct stat& file);

#endif
