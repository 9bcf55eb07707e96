#include "temporaryFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::size_t randomPartLength = 6;  // as mkostemp makes it
constexpr int namingAttempts = 100;

// What sets lextumbler's temporary files apart from the user's own files and
// other programs' (a ".thing3.txt.backup", rsync's ".thing3.txt.W4zvLi"),
// which the sweep must never take for leftovers of ours.
constexpr char ourMarker[] = ".lextumbler-temp-";
constexpr std::size_t markerLength = sizeof ourMarker - 1;

// "." + baseName + marker + random part must fit in one name.
std::string temporaryPrefix(const std::string& baseName) {
  const std::size_t room = NAME_MAX - randomPartLength - markerLength - 1;
  return "." + baseName.substr(0, room) + ourMarker;
}

std::string randomPart() {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[randomPartLength];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(std::rand());
  }
  std::string part;
  for (unsigned char byte : bytes) part += letters[byte % (sizeof letters - 1)];
  return part;
}

bool isRandomPart(const std::string& text) {
  if (text.size() != randomPartLength) return false;
  for (char c : text) {
    if (!(('A' <= c && c <= 'Z') || ('a' <= c && c <= 'z') || ('0' <= c && c <= '9'))) return false;
  }
  return true;
}

// A file made without a name can be given one by root directly, by anyone
// else only through /proc.
bool canNameUnnamedFiles() { return ::geteuid() == 0 || ::access("/proc/self/fd", X_OK) == 0; }

bool linkUnnamed(int fd, const std::string& name) {
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno != ENOENT && errno != EPERM) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Removes the file when nobody holds it: the lock is taken first, so a run
// that holds it keeps it.
void removeIfUnheld(const std::string& path) {
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return;
  const fileDescriptor leftover(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!leftover.isOpen() || ::fstat(leftover.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return;
  }
  if (::flock(leftover.get(), LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
}

}  // namespace

temporaryFile::temporaryFile(const std::string& folder, const std::string& baseName)
    : folder(folder), baseName(baseName) {
#ifdef O_TMPFILE
  if (canNameUnnamedFiles()) {
    file = fileDescriptor(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    // Locked before it can ever have a name, so no sweep can take it.
    if (file.isOpen()) {
      ::flock(file.get(), LOCK_EX);
      return;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return;
  }
#endif
  std::string pattern = folder + "/" + temporaryPrefix(baseName) + "XXXXXX";
  file = fileDescriptor(::mkostemp(&pattern[0], O_CLOEXEC));
  if (!file.isOpen()) return;
  ::flock(file.get(), LOCK_EX);
  path = pattern;
}

temporaryFile::~temporaryFile() {
  if (!path.empty() && !placed) ::unlink(path.c_str());
}

bool temporaryFile::giveRandomName() {
  for (int attempt = 0; attempt < namingAttempts; ++attempt) {
    std::string candidate = folder + "/" + temporaryPrefix(baseName) + randomPart();
    if (linkUnnamed(file.get(), candidate)) {
      path = std::move(candidate);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool temporaryFile::putInPlaceOf(const std::string& target) {
  if (path.empty() && !giveRandomName()) return false;
  // A write that the system had delayed can still fail at the close. Once
  // closed, the file is no longer held; only the bag's lock keeps other
  // lextumblers' sweeps away until the rename.
  if (!file.close()) return false;
  if (::rename(path.c_str(), target.c_str()) != 0) return false;
  placed = true;
  return true;
}

bool temporaryFile::linkAs(const std::string& name) {
  if (path.empty()) return linkUnnamed(file.get(), name);
  if (::link(path.c_str(), name.c_str()) != 0) return false;
  ::unlink(path.c_str());
  path.clear();
  return true;
}

void removeUnheldLeftovers(const std::string& folder, const std::string& baseName) {
  DIR* const opened = ::opendir(folder.c_str());
  if (opened == nullptr) return;
  const std::string prefix = temporaryPrefix(baseName);
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(opened)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0 && isRandomPart(name.substr(prefix.size()))) {
      candidates.push_back(name);
    }
  }
  ::closedir(opened);
  const std::string inFolder = folder + "/";
  for (const std::string& name : candidates) removeIfUnheld(inFolder + name);
}
