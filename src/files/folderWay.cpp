#include "folderWay.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fileIdentity.h"

namespace {

std::vector<std::string> namesOf(const std::string& path) {
  std::vector<std::string> names;
  std::string::size_type at = 0;
  while (at < path.size()) {
    const std::string::size_type slash = path.find('/', at);
    const std::string::size_type end = slash == std::string::npos ? path.size() : slash;
    if (end > at) names.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// The way as the system tells it through /proc: quick, but only for a way
// shorter than a page, and only where /proc is there.
bool wayThroughProc(int folderFd, std::vector<std::string>& way) {
  const std::string self = "/proc/self/fd/" + std::to_string(folderFd);
  std::string path(PATH_MAX, '\0');
  const ssize_t length = ::readlink(self.c_str(), &path[0], path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return false;
  path.resize(static_cast<std::size_t>(length));
  if (path.front() != '/') return false;
  way = namesOf(path);
  return true;
}

// The way found by climbing: in each parent, the entry that is the folder
// below it. Slower, but with no limit on the way's length.
stepOutcome wayByClimbing(int folderFd, std::vector<std::string>& way) {
  way.clear();
  fileDescriptor here(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
  for (;;) {
    struct stat below {};
    if (!here.isOpen()) return here.whyNotOpen();
    if (::fstat(here.get(), &below) != 0) return stepOutcome::ofFailedCall();
    fileDescriptor parent(::openat(here.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (!parent.isOpen()) return parent.whyNotOpen();
    if (::fstat(parent.get(), &above) != 0) return stepOutcome::ofFailedCall();
    if (fileIdentity::of(above) == fileIdentity::of(below)) break;  // the root
    bool found = false;
    for (const std::string& name : entriesOf(parent.get())) {
      struct stat status {};
      if (::fstatat(parent.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          fileIdentity::of(status) == fileIdentity::of(below)) {
        way.push_back(name);
        found = true;
        break;
      }
    }
    if (!found) return stepOutcome::failedWith(ENOENT);
    here = std::move(parent);
  }
  std::reverse(way.begin(), way.end());
  return stepOutcome::done();
}

}  // namespace

namespace {

std::vector<std::string> namesIn(int folderFd, bool hiddenOnly) {
  std::vector<std::string> names;
  const int listed = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  DIR* const folder = listed < 0 ? nullptr : ::fdopendir(listed);
  if (folder == nullptr) {
    if (listed >= 0) ::close(listed);
    return names;
  }
  // The copy shares its position with folderFd, which an earlier listing
  // through it left at the end: without going back to the start, a second
  // listing (settling looks for a record, then for files no record
  // vouches for) would find the folder empty.
  ::rewinddir(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const char* const name = entry->d_name;
    if (hiddenOnly && name[0] != '.') continue;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) names.emplace_back(name);
  }
  ::closedir(folder);
  return names;
}

}  // namespace

std::vector<std::string> entriesOf(int folderFd) { return namesIn(folderFd, false); }

std::vector<std::string> hiddenEntriesOf(int folderFd) { return namesIn(folderFd, true); }

fileDescriptor openFolderByWay(const std::vector<std::string>& way) {
  fileDescriptor here(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (const std::string& name : way) {
    if (!here.isOpen()) return here;
    here = fileDescriptor(
        ::openat(here.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!here.isOpen()) return here;
  return fileDescriptor(::openat(here.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

stepOutcome folderWayOf(int folderFd, std::vector<std::string>& way) {
  struct stat folder {};
  if (::fstat(folderFd, &folder) != 0) return stepOutcome::ofFailedCall();
  // The way must lead back to this very folder: a name on it that is a link,
  // or a folder renamed meanwhile, would lead elsewhere.
  const auto leadsHere = [&folder](const std::vector<std::string>& candidate) {
    const fileDescriptor reached = openFolderByWay(candidate);
    struct stat status {};
    return reached.isOpen() && ::fstat(reached.get(), &status) == 0 &&
           fileIdentity::of(status) == fileIdentity::of(folder);
  };
  if (wayThroughProc(folderFd, way) && leadsHere(way)) return stepOutcome::done();
  const stepOutcome climbed = wayByClimbing(folderFd, way);
  if (!climbed) return climbed;
  // Found, but it leads elsewhere now: the folder was moved meanwhile.
  return leadsHere(way) ? stepOutcome::done() : stepOutcome::failedWith(ENOENT);
}
