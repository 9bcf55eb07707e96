#include "safeFileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "heldSignals.h"
#include "pathNames.h"
#include "temporaryFile.h"
#include "wordReading.h"

namespace {

constexpr const char* accessControlList = "system.posix_acl_access";

mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The new name of a renamed or linked file is only safe on the disk once its
// folder is. A file system that cannot sync a folder has nothing to sync.
bool syncFolder(const std::string& folder) {
  fileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.isOpen()) return true;
  return ::fsync(opened.get()) == 0 || errno == EINVAL || errno == EROFS;
}

// Attributes that the system's security modules set and guard themselves.
bool isManagedBySystem(const std::string& attribute) {
  return attribute.compare(0, 9, "security.") == 0 || attribute.compare(0, 8, "trusted.") == 0;
}

// Reads a list or a value whose size may change between asking and reading.
template <typename reader>
bool readSized(std::vector<char>& into, reader&& read) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ssize_t size = read(nullptr, 0);
    if (size < 0) return false;
    into.resize(static_cast<std::size_t>(size));
    const ssize_t got = read(into.data(), into.size());
    if (got >= 0) {
      into.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

// Gives the new file the old one's extended attributes, its ACL among them,
// so that nobody gains access by the replacement. An ACL that the new file
// inherited from its folder, and that the old one lacked, goes.
bool copyExtendedAttributes(int from, int to) {
  std::vector<char> names;
  if (!readSized(names, [&](char* list, std::size_t size) { return ::flistxattr(from, list, size); })) {
    return errno == ENOTSUP;
  }
  bool hadAccessControlList = false;
  for (std::size_t at = 0; at < names.size();) {
    const std::string attribute(&names[at]);
    at += attribute.size() + 1;
    std::vector<char> value;
    const bool copied =
        readSized(value,
                  [&](char* bytes, std::size_t size) {
                    return ::fgetxattr(from, attribute.c_str(), bytes, size);
                  }) &&
        ::fsetxattr(to, attribute.c_str(), value.data(), value.size(), 0) == 0;
    if (!copied && !isManagedBySystem(attribute)) return false;
    hadAccessControlList = hadAccessControlList || attribute == accessControlList;
  }
  return hadAccessControlList || ::fremovexattr(to, accessControlList) == 0 || errno == ENODATA ||
         errno == ENOTSUP;
}

// Gives the replacement what the old file had: owner, permission bits and
// extended attributes.
bool takeOverAccess(int oldFile, const struct stat& old, int replacement) {
  // Only the owner or root may give a file away; keeping it is a courtesy.
  if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
    (void)::fchown(replacement, old.st_uid, old.st_gid);
  }
  return ::fchmod(replacement, old.st_mode & 07777) == 0 && copyExtendedAttributes(oldFile, replacement);
}

bool endsInWordSpace(const std::string& path, off_t size) {
  if (size == 0) return true;
  const fileDescriptor reader(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  char last = ' ';
  return reader.isOpen() && ::pread(reader.get(), &last, 1, size - 1) == 1 && isWordSpace(last);
}

// The one way a bag file is ever written in place: its new words after its
// old end. A failure cuts it back, so the old words are never touched.
fileOutcome appendInPlace(fileDescriptor& file, const bagPath& path, const appendedTail& tail) {
  if (tail.wordsAdded == 0) return fileOutcome::success(path.name);
  const heldSignals held;
  struct stat now {};
  if (::fstat(file.get(), &now) != 0 || now.st_size != tail.oldSize) {
    return fileOutcome::failed(fileFailure::notWritten, path.name);
  }
  const bool blankFirst = !endsInWordSpace(path.target, tail.oldSize);
  const bool written =
      ::lseek(file.get(), 0, SEEK_END) == tail.oldSize &&
      writeAndSync(file.get(), [&](blockWriter& writer) {
        if (blankFirst) writer.write(' ');
        tail.writeTail(writer);
      });
  if (!written) {
    const fileOutcome failed = fileOutcome::failed(fileFailure::notWritten, path.name);
    (void)::ftruncate(file.get(), tail.oldSize);
    (void)::fsync(file.get());
    return failed;
  }
  if (!file.close()) return fileOutcome::failed(fileFailure::notWritten, path.name);
  return fileOutcome::success(path.name);
}

}  // namespace

fileOutcome replaceFileSafely(const bagPath& file,
                              const std::function<void(blockWriter&)>& writeContent,
                              const appendedTail* tail, placedFile* placed) {
  const auto notOpened = [&file](int why) {
    return fileOutcome::failed(fileFailure::notOpened, file.name, why);
  };
  const auto notWritten = [&file] { return fileOutcome::failed(fileFailure::notWritten, file.name); };
  if (!file.linksFollowed()) return notOpened(file.refusal);
  const std::string& target = file.target;
  struct stat old {};
  const bool exists = ::lstat(target.c_str(), &old) == 0;
  fileDescriptor oldFile;
  if (exists) {
    // A rename would replace a read-only file too; so it must pass for
    // writable on its own first.
    if (!S_ISREG(old.st_mode)) return notOpened(S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
    if ((old.st_mode & 0222) == 0) return notOpened(EACCES);
    // A FIFO put in its place since must not hold the open up.
    oldFile =
        fileDescriptor(::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!oldFile.isOpen()) return notOpened(errno);
    if (::fstat(oldFile.get(), &old) != 0) return notOpened(errno);
    if (!S_ISREG(old.st_mode)) return notOpened(EINVAL);
  }

  const std::string folder = folderOf(target);
  removeUnheldLeftovers(folder, baseNameOf(target));
  temporaryFile replacement(folder, baseNameOf(target));
  if (!replacement.isOpen()) {
    // Only a folder that refuses new files may have the file written in
    // place; a full disk or too many open files must not cut it.
    if ((errno == EACCES || errno == EPERM) && exists && tail != nullptr) {
      return appendInPlace(oldFile, file, *tail);
    }
    return notOpened(errno);
  }

  const bool accessTaken = exists ? takeOverAccess(oldFile.get(), old, replacement.get())
                                  : ::fchmod(replacement.get(), 0666 & ~currentUmask()) == 0;
  if (!accessTaken) return notWritten();
  oldFile.close();
  if (!writeAndSync(replacement.get(), writeContent)) return notWritten();
  // Only a help for the caller: a file not known this way is read again.
  // Its status is taken after the rename, which moves its change time, and
  // only while the name still holds the very file written (the bag's lock
  // keeps other lextumblers away).
  struct stat written {};
  const bool writtenKnown = ::fstat(replacement.get(), &written) == 0;
  if (!replacement.putInPlaceOf(target)) return notWritten();
  struct stat placedStatus {};
  const bool statusKnown = writtenKnown && ::lstat(target.c_str(), &placedStatus) == 0 &&
                           placedStatus.st_dev == written.st_dev &&
                           placedStatus.st_ino == written.st_ino;
  if (!syncFolder(folder)) return notWritten();
  if (placed != nullptr) *placed = placedFile{statusKnown, placedStatus};
  return fileOutcome::success(file.name);
}

fileOutcome createFileWhole(const std::string& firstName, mode_t mode,
                            const std::function<void(blockWriter&)>& writeContent,
                            std::string& createdAs) {
  const std::string folder = folderOf(firstName);
  temporaryFile created(folder, baseNameOf(firstName));
  if (!created.isOpen()) return fileOutcome::failed(fileFailure::notOpened, firstName);
  if (::fchmod(created.get(), mode & ~currentUmask()) != 0 ||
      !writeAndSync(created.get(), writeContent)) {
    return fileOutcome::failed(fileFailure::notWritten, firstName);
  }
  std::string name = firstName;
  while (!created.linkAs(name)) {
    if (errno != EEXIST) return fileOutcome::failed(fileFailure::notWritten, name);
    name = nextNameAfter(name);
  }
  // A write that the system had delayed can still fail at the close; the
  // file must then not pass for whole.
  if (!created.close()) {
    const fileOutcome failed = fileOutcome::failed(fileFailure::notWritten, name);
    ::unlink(name.c_str());
    return failed;
  }
  createdAs = name;
  if (!syncFolder(folder)) return fileOutcome::failed(fileFailure::notWritten, name);
  return fileOutcome::success(name);
}

std::string nextNameAfter(const std::string& name) {
  const std::string::size_type slash = name.rfind('/');
  const std::string::size_type baseStart = slash == std::string::npos ? 0 : slash + 1;
  std::string::size_type dot = name.rfind('.');
  if (dot == std::string::npos || dot <= baseStart) dot = name.size();
  const std::string stem = name.substr(0, dot);
  const std::string extension = name.substr(dot);
  const std::string::size_type dash = stem.rfind('-');
  long generation = 1;
  std::string start = stem;
  if (dash != std::string::npos && dash + 1 < stem.size() && dash >= baseStart &&
      stem.find_first_not_of("0123456789", dash + 1) == std::string::npos &&
      stem.size() - dash - 1 < 10) {
    generation = std::stol(stem.substr(dash + 1));
    start = stem.substr(0, dash);
  }
  return start + "-" + std::to_string(generation + 1) + extension;
}
