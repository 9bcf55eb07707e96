/*
 * Makes and recognises the names of files kept beside another file, and decides by owner and
 * permission bits which of them may be used. Making a name and checking one go through the same
 * prefix function, so the two agree even for shortened names. For access, a caller first takes a
 * rule from the open folder, which holds the status of folder and bag as they were then. It hands
 * that rule to the status check, or to the opening function, which runs the check both before and
 * after opening.
 */
#include "markedFiles.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fileIdentity.h"

namespace {

constexpr std::size_t randomPartLength = 8;
constexpr std::size_t hashLength = 16;

// Everything of the marked name before its random part.
std::string markedPrefix(const std::string& baseName, const std::string& kind) {
  const std::string marker = ".lextumbler-" + kind + "-";
  // For the kind "append" the marker takes 19 bytes, so 255 - 1 - 19 - 8 leaves 227 for the base
  // name. A longer one keeps its first 210 bytes, then "~" and 16 digits: 227 again.
  const std::size_t room = NAME_MAX - 1 - marker.size() - randomPartLength;
  if (baseName.size() <= room) return "." + baseName + marker;
  return "." + baseName.substr(0, room - hashLength - 1) + "~" + hashOfText(baseName) + marker;
}

bool isMemberOf(uid_t uid, gid_t group) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return false;
  }
  if (entry.pw_gid == group) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // A negative result means the array was too small; count then holds the number needed, so the
  // second call gets room for it.
  if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) return false;
  }
  for (int at = 0; at < count; ++at) {
    if (groups[static_cast<std::size_t>(at)] == group) return true;
  }
  return false;
}

// Whether the user uid may write the file or folder of that status, by its
// permission bits.
bool mayWrite(uid_t uid, const struct stat& file) {
  if (uid == 0) return true;
  // The first class that fits decides alone: with mode 0464 the owner may not write, even as a
  // member of the group that may.
  if (uid == file.st_uid) return (file.st_mode & S_IWUSR) != 0;
  if (isMemberOf(uid, file.st_gid)) return (file.st_mode & S_IWGRP) != 0;
  return (file.st_mode & S_IWOTH) != 0;
}

}  // namespace

void runningHash::add(const char* bytes, std::size_t count) {
  for (std::size_t at = 0; at < count; ++at) {
    // Without the cast, a byte above 127 would be sign-extended where char is signed, and change
    // the upper bits of the hash too.
    value ^= static_cast<unsigned char>(bytes[at]);
    value *= 1099511628211ULL;
  }
  length += count;
}

std::string runningHash::digits() const {
  char hex[hashLength + 1];
  // Zero-padded, since markedPrefix counts on exactly hashLength digits.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(value));
  return hex;
}

std::string hashOfText(const std::string& text) {
  runningHash hash;
  hash.add(text.data(), text.size());
  return hash.digits();
}

std::string randomLettersAndDigits(std::size_t count) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<unsigned char> bytes(count);
  if (::getrandom(bytes.data(), count, 0) != static_cast<ssize_t>(count)) {
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(std::rand());
  }
  std::string part;
  // sizeof counts the closing zero byte as well, so one less leaves 62 characters: byte 62 gives
  // "A" again.
  for (const unsigned char byte : bytes) part += letters[byte % (sizeof letters - 1)];
  return part;
}

bool isLettersAndDigits(const std::string& text, std::size_t count) {
  if (text.size() != count) return false;
  for (const char c : text) {
    if (!(('A' <= c && c <= 'Z') || ('a' <= c && c <= 'z') || ('0' <= c && c <= '9'))) return false;
  }
  return true;
}

std::string randomMarkedName(const std::string& baseName, const std::string& kind) {
  return markedPrefix(baseName, kind) + randomLettersAndDigits(randomPartLength);
}

bool isMarkedNameOf(const std::string& entry, const std::string& baseName,
                    const std::string& kind) {
  const std::string prefix = markedPrefix(baseName, kind);
  // The size is compared first, so that substr below starts within entry.
  return entry.size() == prefix.size() + randomPartLength &&
         entry.compare(0, prefix.size(), prefix) == 0 &&
         isLettersAndDigits(entry.substr(prefix.size()), randomPartLength);
}

ownershipRule ownershipRuleFor(int folderFd, const std::string& bagBaseName) {
  ownershipRule rule;
  (void)::fstat(folderFd, &rule.folder);
  // A symbolic link under the bag's name counts as no bag, since it is not followed.
  rule.bagExists = ::fstatat(folderFd, bagBaseName.c_str(), &rule.bag, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISREG(rule.bag.st_mode);
  return rule;
}

bool isOursByStatus(const ownershipRule& rule, const struct stat& file) {
  // A second link could be another user's name for a file the owner made elsewhere, and st_uid
  // would still show the owner.
  if (!S_ISREG(file.st_mode) || file.st_nlink != 1) return false;
  const uid_t maker = file.st_uid;
  if (!rule.bagExists) return maker == rule.folder.st_uid || maker == ::geteuid();
  return maker == rule.bag.st_uid || (mayWrite(maker, rule.bag) && mayWrite(maker, rule.folder));
}

fileDescriptor openIfOurs(int folderFd, const std::string& name, const ownershipRule& rule,
                          int flags, struct stat& status, bool& lookedAtOurs) {
  lookedAtOurs = false;
  if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return fileDescriptor::notOpened(stepOutcome::ofFailedCall());
  }
  if (!isOursByStatus(rule, status))
    return fileDescriptor::notOpened(stepOutcome::failedWith(EPERM));
  lookedAtOurs = true;
  // Not held up by a FIFO put in its place since the look.
  fileDescriptor opened(
      ::openat(folderFd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // lookedAtOurs stays true here, which lets settleInterruptedAppend report a record it cannot
  // read instead of passing over it.
  if (!opened.isOpen()) return opened;
  struct stat now {};
  // The name may have come to stand for another file between look and open; the rule is asked
  // again because owner or link count may have changed too.
  if (::fstat(opened.get(), &now) != 0 || fileIdentity::of(now) != fileIdentity::of(status) ||
      !isOursByStatus(rule, now)) {
    lookedAtOurs = false;
    return fileDescriptor::notOpened(stepOutcome::failedWith(EPERM));
  }
  status = now;
  return opened;
}

std::string userNameOf(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return entry.pw_name;
  }
  return std::to_string(uid);
}

bool mayRemoveFrom(const struct stat& folder, const struct stat& file) {
  const uid_t user = ::geteuid();
  return (folder.st_mode & S_ISVTX) == 0 || user == 0 || user == file.st_uid ||
         user == folder.st_uid;
}
