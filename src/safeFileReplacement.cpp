#include "safeFileReplacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// As many links as the system itself follows before it gives up.
constexpr int mostLinksFollowed = 40;

std::string folderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that a name finally stands for once its symbolic links are
// followed, also when that file does not exist yet; replacing it keeps the
// links as they are.
std::string followLinks(std::string path) {
  for (int hops = 0; hops < mostLinksFollowed; ++hops) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
    std::vector<char> target(static_cast<std::size_t>(status.st_size) + 2);
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) break;
    const std::string linked(target.data(), static_cast<std::size_t>(length));
    path = linked.front() == '/' || path.find('/') == std::string::npos
               ? linked
               : folderOf(path) + "/" + linked;
  }
  return path;
}

// Temporary files are called ".<name>.<process id>-<anything>", so that a
// later run can tell whose they are.
std::string temporaryNamePrefix(const std::string& folder, const std::string& baseName) {
  return folder + "/." + baseName + "." + std::to_string(::getpid()) + "-";
}

// A run killed between naming its new file and renaming it over the old one
// leaves that file behind. The next write-back removes such files of runs
// that have ended; a run still going keeps its own.
void removeLeftoversOfEndedRuns(const std::string& folder, const std::string& baseName) {
  DIR* const opened = ::opendir(folder.c_str());
  if (opened == nullptr) return;
  const std::string start = "." + baseName + ".";
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(opened)) {
    const std::string name = entry->d_name;
    if (name.compare(0, start.size(), start) != 0) continue;
    const std::string::size_type dash = name.find('-', start.size());
    if (dash == std::string::npos || dash == start.size() || dash - start.size() > 9) continue;
    const std::string pid = name.substr(start.size(), dash - start.size());
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t owner = static_cast<pid_t>(std::stol(pid));
    if (owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH) leftovers.push_back(name);
  }
  ::closedir(opened);
  for (const std::string& name : leftovers) ::unlink((folder + "/" + name).c_str());
}

mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// A new file in the folder of the file to be replaced. It has no name while
// it is written (where the file system allows), so a kill leaves nothing
// behind; it is removed on every path unless it has been put in place.
class temporaryFile {
 public:
  temporaryFile(const std::string& folder, const std::string& baseName)
      : folder(folder), baseName(baseName) {
#ifdef O_TMPFILE
    file = fileDescriptor(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (file.isOpen()) return;
#endif
    std::string pattern = temporaryNamePrefix(folder, baseName) + "XXXXXX";
    file = fileDescriptor(::mkostemp(&pattern[0], O_CLOEXEC));
    if (file.isOpen()) path = pattern;
  }
  temporaryFile(const temporaryFile&) = delete;
  temporaryFile& operator=(const temporaryFile&) = delete;
  virtual ~temporaryFile() {
    if (!path.empty() && !placed) ::unlink(path.c_str());
  }

  bool isOpen() const { return file.isOpen(); }
  int get() const { return file.get(); }

  // Closes the file and renames it over target.
  bool putInPlaceOf(const std::string& target) {
    if (path.empty() && !giveName()) return false;
    if (!file.close()) return false;
    if (::rename(path.c_str(), target.c_str()) != 0) return false;
    placed = true;
    return true;
  }

 private:
  // A file made without a name gets one only at the last moment, to be
  // renamed at once.
  bool giveName() {
    const std::string self = "/proc/self/fd/" + std::to_string(file.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string candidate = temporaryNamePrefix(folder, baseName) + std::to_string(attempt);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        path = std::move(candidate);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  std::string folder;
  std::string baseName;
  fileDescriptor file;
  std::string path;  // empty while the file has no name
  bool placed = false;
};

// The new name of a renamed file is only safe on the disk once its folder is.
// A file system that cannot sync a folder has nothing to sync.
bool syncFolder(const std::string& folder) {
  fileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.isOpen()) return true;
  return ::fsync(opened.get()) == 0 || errno == EINVAL || errno == EROFS;
}

writeOutcome rewriteInPlace(fileDescriptor& file,
                            const std::function<void(blockWriter&)>& writeContent) {
  if (::ftruncate(file.get(), 0) != 0) return writeOutcome::notWritten;
  const bool written = writeAndSync(file.get(), writeContent);
  return file.close() && written ? writeOutcome::written : writeOutcome::notWritten;
}

}  // namespace

writeOutcome replaceFileSafely(const char* name,
                               const std::function<void(blockWriter&)>& writeContent) {
  const std::string target = followLinks(name);
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  fileDescriptor oldFile;
  if (exists) {
    // A rename would replace a read-only file too; so it must pass for
    // writable on its own first.
    if (!S_ISREG(old.st_mode)) {
      errno = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
      return writeOutcome::notOpened;
    }
    if ((old.st_mode & 0222) == 0) {
      errno = EACCES;
      return writeOutcome::notOpened;
    }
    oldFile = fileDescriptor(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
    if (!oldFile.isOpen()) return writeOutcome::notOpened;
  }

  const std::string folder = folderOf(target);
  removeLeftoversOfEndedRuns(folder, baseNameOf(target));
  temporaryFile replacement(folder, baseNameOf(target));
  if (!replacement.isOpen()) {
    if (!exists) return writeOutcome::notOpened;
    return rewriteInPlace(oldFile, writeContent);
  }
  oldFile.close();

  if (exists) {
    // Only the owner or root may give a file away; keeping it is a courtesy.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      (void)::fchown(replacement.get(), old.st_uid, old.st_gid);
    }
    if (::fchmod(replacement.get(), old.st_mode & 07777) != 0) return writeOutcome::notWritten;
  } else if (::fchmod(replacement.get(), 0666 & ~currentUmask()) != 0) {
    return writeOutcome::notWritten;
  }

  if (!writeAndSync(replacement.get(), writeContent)) return writeOutcome::notWritten;
  if (!replacement.putInPlaceOf(target)) return writeOutcome::notWritten;
  return syncFolder(folder) ? writeOutcome::written : writeOutcome::notWritten;
}
