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

#include "fileIdentity.h"
#include "markedFiles.h"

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

// A file made without a name can be given one by root directly, by anyone
// else only through /proc.
bool canNameUnnamedFiles() { return ::geteuid() == 0 || ::access("/proc/self/fd", X_OK) == 0; }

stepOutcome linkUnnamed(int fd, const std::string& name) {
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return stepOutcome::done();
  if (errno != ENOENT && errno != EPERM) return stepOutcome::ofFailedCall();
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return stepOutcome::done();
  }
  return stepOutcome::ofFailedCall();
}

// Removes the file when nobody holds it and it is ours: made by this user
// or by owner (the bag's), a regular file with one link. The lock is taken
// first, so a run that holds it keeps it.
void removeIfUnheld(const std::string& path, uid_t owner) {
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return;
  const fileDescriptor leftover(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!leftover.isOpen() || ::fstat(leftover.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      fileIdentity::of(status) != fileIdentity::of(named) || status.st_nlink != 1 ||
      (status.st_uid != ::geteuid() && status.st_uid != owner)) {
    return;
  }
  if (::flock(leftover.get(), LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
}

// Sweeps the folder's temporary names that pass isLeftover.
template <typename test>
void removeUnheldWhere(const std::string& folder, uid_t owner, test&& isLeftover) {
  DIR* const opened = ::opendir(folder.c_str());
  if (opened == nullptr) return;
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(opened)) {
    // Every leftover's name begins with a dot: the others are not copied.
    if (entry->d_name[0] != '.') continue;
    const std::string name = entry->d_name;
    if (isLeftover(name)) candidates.push_back(name);
  }
  ::closedir(opened);
  const std::string inFolder = folder + "/";
  for (const std::string& name : candidates) removeIfUnheld(inFolder + name, owner);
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
    const int why = file.whyNotOpen().error();
    if (why != EOPNOTSUPP && why != EISDIR && why != EINVAL) return;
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

stepOutcome temporaryFile::giveRandomName() {
  stepOutcome linked = stepOutcome::failedWith(EEXIST);
  for (int attempt = 0; attempt < namingAttempts; ++attempt) {
    std::string candidate =
        folder + "/" + temporaryPrefix(baseName) + randomLettersAndDigits(randomPartLength);
    linked = linkUnnamed(file.get(), candidate);
    if (linked) {
      path = std::move(candidate);
      return linked;
    }
    if (linked.error() != EEXIST) return linked;
  }
  return linked;
}

stepOutcome temporaryFile::putInPlaceOf(const std::string& target) {
  if (path.empty()) {
    const stepOutcome named = giveRandomName();
    if (!named) return named;
  }
  // A write that the system had delayed can still fail at the close. Once
  // closed, the file is no longer held; only the bag's lock keeps other
  // lextumblers' sweeps away until the rename.
  const stepOutcome closed = close();
  if (!closed) return closed;
  if (::rename(path.c_str(), target.c_str()) != 0) return stepOutcome::ofFailedCall();
  placed = true;
  return stepOutcome::done();
}

stepOutcome temporaryFile::close() {
  if (file.isOpen()) ::flock(file.get(), LOCK_UN);
  return file.close();
}

stepOutcome temporaryFile::linkAs(const std::string& name) {
  if (path.empty()) return linkUnnamed(file.get(), name);
  if (::link(path.c_str(), name.c_str()) != 0) return stepOutcome::ofFailedCall();
  ::unlink(path.c_str());
  path.clear();
  return stepOutcome::done();
}

void removeUnheldLeftovers(const std::string& folder, const std::string& baseName) {
  const std::string prefix = temporaryPrefix(baseName);
  struct stat named {};
  const uid_t owner =
      ::lstat((folder + "/" + baseName).c_str(), &named) == 0 ? named.st_uid : ::geteuid();
  removeUnheldWhere(folder, owner, [&prefix](const std::string& name) {
    return name.compare(0, prefix.size(), prefix) == 0 &&
           isLettersAndDigits(name.substr(prefix.size()), randomPartLength);
  });
}

void removeUnheldLeftoversOfAnyName(const std::string& folder) {
  constexpr std::size_t shortest = 1 + markerLength + randomPartLength;
  removeUnheldWhere(folder, ::geteuid(), [](const std::string& name) {
    if (name.size() <= shortest || name.front() != '.') return false;
    const std::string::size_type marker = name.size() - randomPartLength - markerLength;
    return name.compare(marker, markerLength, ourMarker) == 0 &&
           isLettersAndDigits(name.substr(name.size() - randomPartLength), randomPartLength);
  });
}
