#include "safeFileReplacement.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "fileDescriptor.h"
#include "heldSignals.h"
#include "pathNames.h"
#include "temporaryFile.h"

namespace {

constexpr const char* accessControlList = "system.posix_acl_access";

mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Attributes that the system's security modules set and guard themselves.
bool isManagedBySystem(const std::string& attribute) {
  return attribute.compare(0, 9, "security.") == 0 || attribute.compare(0, 8, "trusted.") == 0;
}

// Reads a list or a value whose size may change between asking and reading.
template <typename reader>
stepOutcome readSized(std::vector<char>& into, reader&& read) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ssize_t size = read(nullptr, 0);
    if (size < 0) return stepOutcome::ofFailedCall();
    into.resize(static_cast<std::size_t>(size));
    const ssize_t got = read(into.data(), into.size());
    if (got >= 0) {
      into.resize(static_cast<std::size_t>(got));
      return stepOutcome::done();
    }
    if (errno != ERANGE) return stepOutcome::ofFailedCall();
  }
  return stepOutcome::failedWith(ERANGE);
}

// Gives the new file the old one's extended attributes, its ACL among them,
// so that nobody gains access by the replacement. An ACL that the new file
// inherited from its folder, and that the old one lacked, goes.
stepOutcome copyExtendedAttributes(int from, int to) {
  std::vector<char> names;
  const stepOutcome listed = readSized(
      names, [&](char* list, std::size_t size) { return ::flistxattr(from, list, size); });
  if (!listed) return listed.error() == ENOTSUP ? stepOutcome::done() : listed;
  bool hadAccessControlList = false;
  for (std::size_t at = 0; at < names.size();) {
    const std::string attribute(&names[at]);
    at += attribute.size() + 1;
    std::vector<char> value;
    stepOutcome copied = readSized(value, [&](char* bytes, std::size_t size) {
      return ::fgetxattr(from, attribute.c_str(), bytes, size);
    });
    if (copied && ::fsetxattr(to, attribute.c_str(), value.data(), value.size(), 0) != 0) {
      copied = stepOutcome::ofFailedCall();
    }
    if (!copied && !isManagedBySystem(attribute)) return copied;
    hadAccessControlList = hadAccessControlList || attribute == accessControlList;
  }
  if (hadAccessControlList || ::fremovexattr(to, accessControlList) == 0 || errno == ENODATA ||
      errno == ENOTSUP) {
    return stepOutcome::done();
  }
  return stepOutcome::ofFailedCall();
}

// Whether a file with these permission bits, given to another owner and
// another group, would take from its old owner or its old group a right
// (read or write) that everyone else does not have anyway.
bool wouldShutOutOwnerOrGroup(mode_t mode) {
  const mode_t everyone = mode & 06;
  return (((mode >> 6) | (mode >> 3)) & 06 & ~everyone) != 0;
}

// Gives the replacement what the old file had: owner, group, permission bits
// and extended attributes. Only root may give a file away, and only to a
// group of the giver's own; so a user who shares the bag through its group
// keeps at least the group. Fails with EPERM where neither can be kept and
// the old owner or group would lose a right by it.
stepOutcome takeOverAccess(int oldFile, const struct stat& old, int replacement) {
  struct stat made {};
  if (::fstat(replacement, &made) != 0) return stepOutcome::ofFailedCall();
  bool ownerKept = made.st_uid == old.st_uid;
  bool groupKept = made.st_gid == old.st_gid;
  if ((!ownerKept || !groupKept) && ::fchown(replacement, old.st_uid, old.st_gid) == 0) {
    ownerKept = groupKept = true;
  }
  if (!groupKept) groupKept = ::fchown(replacement, static_cast<uid_t>(-1), old.st_gid) == 0;
  if (!ownerKept && !groupKept && wouldShutOutOwnerOrGroup(old.st_mode)) {
    return stepOutcome::failedWith(EPERM);
  }
  if (::fchmod(replacement, old.st_mode & 07777) != 0) return stepOutcome::ofFailedCall();
  return copyExtendedAttributes(oldFile, replacement);
}

// An access ACL as the system stores it: a 4-byte version, then entries of
// a 2-byte tag, 2-byte permissions and a 4-byte id, all little-endian.
constexpr std::size_t listHeaderSize = 4;
constexpr std::size_t listEntrySize = 8;
constexpr std::uint16_t owningGroupEntry = 0x04;
constexpr std::uint16_t maskEntry = 0x10;

std::uint16_t littleEndianAt(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// The permissions (0 to 7) of the list's entry tagged tag; 7 when it has
// none (a list without a mask masks nothing).
unsigned permissionsOfEntry(const std::string& list, std::uint16_t tag) {
  for (std::size_t at = listHeaderSize; at + listEntrySize <= list.size(); at += listEntrySize) {
    if (littleEndianAt(list, at) == tag) return littleEndianAt(list, at + 2) & 07u;
  }
  return 07;
}

void takeAwayEntry(std::string& list, std::uint16_t tag) {
  for (std::size_t at = listHeaderSize; at + listEntrySize <= list.size(); at += listEntrySize) {
    if (littleEndianAt(list, at) == tag) list[at + 2] = list[at + 3] = '\0';
  }
}

// Whether the old content of size bytes at path would run on into the tail:
// so where its last byte cannot be read.
bool runsOnIntoTail(const std::string& path, off_t size, const appendedTail& tail) {
  if (size == 0 || !tail.runsOnInto) return false;
  const fileDescriptor reader(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  char last = ' ';
  return !(reader.isOpen() && ::pread(reader.get(), &last, 1, size - 1) == 1) ||
         tail.runsOnInto(last);
}

// The one way a file is ever written in place: its tail after its old end.
// A failure cuts it back, so the old content is never touched.
fileOutcome appendInPlace(fileDescriptor& file, const namedFile& path, const appendedTail& tail,
                          const fileStateStamp* expected) {
  if (tail.addsNothing) return fileOutcome::success(path.name);
  const heldSignals held;
  const auto notWritten = [&path](const stepOutcome& why) {
    return fileOutcome::failed(fileFailure::notWritten, path.name, why);
  };
  struct stat now {};
  if (::fstat(file.get(), &now) != 0) return notWritten(stepOutcome::ofFailedCall());
  if (expected != nullptr && fileStateStamp::of(now) != *expected) {
    return fileOutcome::failed(fileFailure::changedMeanwhile, path.name, ESTALE);
  }
  // Grown or cut since its content was read: what a read of it at the old
  // size now finds is not what was read.
  if (now.st_size != tail.oldSize) return notWritten(stepOutcome::failedWith(ESTALE));
  const bool separatorFirst = runsOnIntoTail(path.target, tail.oldSize, tail);
  const off_t end = ::lseek(file.get(), 0, SEEK_END);
  stepOutcome written = end == tail.oldSize ? stepOutcome::done()
                        : end < 0           ? stepOutcome::ofFailedCall()
                                            : stepOutcome::failedWith(ESTALE);
  if (written) {
    written = writeAndSync(file.get(), [&](blockWriter& writer) {
      if (separatorFirst) writer.write(tail.separator);
      tail.writeTail(writer);
    });
  }
  if (!written) {
    // Nothing more can be done where even the cut fails: the write is
    // reported as failed either way.
    if (::ftruncate(file.get(), tail.oldSize) == 0) (void)::fsync(file.get());
    return notWritten(written);
  }
  const stepOutcome closed = file.close();
  if (!closed) return notWritten(closed);
  return fileOutcome::success(path.name);
}

}  // namespace

preparedFile::preparedFile() = default;

preparedFile::~preparedFile() { discard(); }

void preparedFile::discard() {
  if (!isPlaced && !name.empty()) ::unlink(name.c_str());
  name.clear();
  replacement.reset();
}

bool preparedFile::oldFileIsAsExpected() const {
  return !expecting || fileStateStamp::atName(file.target) == expected;
}

fileOutcome prepareReplacement(const namedFile& file,
                               const std::function<void(blockWriter&)>& writeContent,
                               const appendedTail* tail, preparedFile& prepared,
                               const takeOverRule& mayTakeOver) {
  const auto notOpened = [&file](const stepOutcome& why) {
    return fileOutcome::failed(fileFailure::notOpened, file.name, why);
  };
  const auto notWritten = [&file](const stepOutcome& why) {
    return fileOutcome::failed(fileFailure::notWritten, file.name, why);
  };
  prepared.file = file;
  const std::string& target = file.target;
  struct stat old {};
  const bool exists = ::lstat(target.c_str(), &old) == 0;
  fileDescriptor oldFile;
  if (exists) {
    // A rename would replace a read-only file too; so it must pass for
    // writable on its own first.
    if (!S_ISREG(old.st_mode)) {
      return notOpened(stepOutcome::failedWith(S_ISDIR(old.st_mode) ? EISDIR : EINVAL));
    }
    // Asked again here: a file planted after the caller looked must not be
    // taken over either.
    if ((old.st_mode & 0222) == 0 || (mayTakeOver && !mayTakeOver(old, folderOf(target)))) {
      return notOpened(stepOutcome::failedWith(EACCES));
    }
    // A FIFO put in its place since must not hold the open up.
    oldFile =
        fileDescriptor(::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!oldFile.isOpen()) return notOpened(oldFile.whyNotOpen());
    if (::fstat(oldFile.get(), &old) != 0) return notOpened(stepOutcome::ofFailedCall());
    if (!S_ISREG(old.st_mode)) return notOpened(stepOutcome::failedWith(EINVAL));
  }

  const std::string folder = folderOf(target);
  removeUnheldLeftovers(folder, baseNameOf(target));
  prepared.replacement.reset(new temporaryFile(folder, baseNameOf(target)));
  temporaryFile& replacement = *prepared.replacement;
  if (!replacement.isOpen()) {
    const stepOutcome notMade = replacement.whyNotOpen();
    prepared.replacement.reset();
    // Only a folder that refuses new files may have the file written in
    // place; a full disk or too many open files must not cut it.
    const bool folderRefuses = notMade.error() == EACCES || notMade.error() == EPERM;
    if (folderRefuses && exists && tail != nullptr) {
      fileOutcome appended =
          appendInPlace(oldFile, file, *tail, prepared.expecting ? &prepared.expected : nullptr);
      prepared.isPlaced = appended.succeeded();
      return appended;
    }
    return notOpened(notMade);
  }

  stepOutcome accessTaken =
      exists ? takeOverAccess(oldFile.get(), old, replacement.get()) : stepOutcome::done();
  if (!exists && ::fchmod(replacement.get(), 0666 & ~currentUmask()) != 0) {
    accessTaken = stepOutcome::ofFailedCall();
  }
  if (!accessTaken) return notWritten(accessTaken);
  oldFile.close();
  const stepOutcome written = writeAndSync(replacement.get(), writeContent);
  if (!written) return notWritten(written);
  if (::fstat(replacement.get(), &prepared.written) != 0) {
    return notWritten(stepOutcome::ofFailedCall());
  }
  return fileOutcome::success(file.name);
}

fileOutcome namePrepared(preparedFile& prepared, const std::string& name) {
  if (prepared.replacement == nullptr) return fileOutcome::success(prepared.file.name);
  const stepOutcome linked = prepared.replacement->linkAs(name);
  if (!linked) return fileOutcome::failed(fileFailure::notWritten, prepared.file.name, linked);
  prepared.name = name;
  return fileOutcome::success(prepared.file.name);
}

fileOutcome placePrepared(preparedFile& prepared, placedFile* placed) {
  const namedFile& file = prepared.file;
  if (prepared.replacement == nullptr) return fileOutcome::success(file.name);
  const auto notWritten = [&file](const stepOutcome& why) {
    return fileOutcome::failed(fileFailure::notWritten, file.name, why);
  };
  const std::string& target = file.target;
  // The last look before the old file goes, so that a change another
  // program made without the lock since it was read is not lost: only the
  // rename itself is left in between.
  if (!prepared.oldFileIsAsExpected()) {
    return fileOutcome::failed(fileFailure::changedMeanwhile, file.name, ESTALE);
  }
  if (prepared.name.empty()) {
    const stepOutcome put = prepared.replacement->putInPlaceOf(target);
    if (!put) return notWritten(put);
  } else {
    // A write that the system had delayed can still fail at the close.
    const stepOutcome closed = prepared.replacement->close();
    if (!closed) return notWritten(closed);
    if (::rename(prepared.name.c_str(), target.c_str()) != 0) {
      return notWritten(stepOutcome::ofFailedCall());
    }
  }
  prepared.isPlaced = true;
  // Only a help for the caller: a file not known this way is read again.
  // Its status is taken after the rename, which moves its change time, and
  // only while the name still holds the very file written (the bag's lock
  // keeps other lextumblers away).
  struct stat placedStatus {};
  const bool statusKnown = ::lstat(target.c_str(), &placedStatus) == 0 &&
                           fileIdentity::of(placedStatus) == fileIdentity::of(prepared.written);
  if (placed != nullptr) *placed = placedFile{statusKnown, placedStatus};
  const stepOutcome synced = syncFolder(folderOf(target));
  if (!synced) return fileOutcome::failed(fileFailure::notDurable, file.name, synced);
  return fileOutcome::success(file.name);
}

stepOutcome takeOverAccessOf(const std::string& fileName, int replacement) {
  const fileDescriptor old(
      ::open(fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!old.isOpen() || ::fstat(old.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    // No file to take after: as private as its user's new files are.
    const bool noneThere = old.whyNotOpen().error() == ENOENT;
    if (::fchmod(replacement, (noneThere ? 0666 : 0600) & ~currentUmask()) != 0) {
      return stepOutcome::ofFailedCall();
    }
    return stepOutcome::done();
  }
  return takeOverAccess(old.get(), status, replacement);
}

std::string accessControlListOf(const std::string& path) {
  std::vector<char> list;
  if (!readSized(list, [&](char* bytes, std::size_t size) {
        return ::lgetxattr(path.c_str(), accessControlList, bytes, size);
      })) {
    return std::string();
  }
  return std::string(list.begin(), list.end());
}

stepOutcome giveAccess(int fd, const accessToGive& access) {
  mode_t mode = access.mode & 0666;
  std::string list = access.accessControlList;
  struct stat status {};
  const bool groupKept = access.group == static_cast<gid_t>(-1) ||
                         (::fstat(fd, &status) == 0 && status.st_gid == access.group) ||
                         ::fchown(fd, static_cast<uid_t>(-1), access.group) == 0;
  if (!groupKept) {
    if (list.empty()) mode &= ~mode_t{070};
    takeAwayEntry(list, owningGroupEntry);
  }
  if (!list.empty() && ::fsetxattr(fd, accessControlList, list.data(), list.size(), 0) != 0) {
    const unsigned owningGroup =
        permissionsOfEntry(list, owningGroupEntry) & permissionsOfEntry(list, maskEntry);
    mode = (mode & 0606) | ((owningGroup & 06) << 3);
  }
  if (::fchmod(fd, mode & ~currentUmask()) != 0) return stepOutcome::ofFailedCall();
  return stepOutcome::done();
}

fileOutcome replaceFileSafely(const namedFile& file,
                              const std::function<void(blockWriter&)>& writeContent,
                              const appendedTail* tail, placedFile* placed,
                              const takeOverRule& mayTakeOver) {
  preparedFile prepared;
  fileOutcome outcome = prepareReplacement(file, writeContent, tail, prepared, mayTakeOver);
  if (!outcome.succeeded()) return outcome;
  return placePrepared(prepared, placed);
}

stepOutcome syncFolder(const std::string& folder) {
  fileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot even be opened (too many open files, say) is not
  // synced: its names may not last.
  if (!opened.isOpen()) return opened.whyNotOpen();
  return syncOpenFolder(opened.get());
}

stepOutcome syncOpenFolder(int folderFd) {
  if (::fsync(folderFd) == 0 || errno == EINVAL || errno == EROFS) return stepOutcome::done();
  return stepOutcome::ofFailedCall();
}

fileOutcome createFileWhole(const std::string& firstName, const accessToGive& access,
                            const std::function<void(blockWriter&)>& writeContent,
                            std::string& createdAs, bool takenWhole) {
  const std::string folder = folderOf(firstName);
  temporaryFile created(folder, baseNameOf(firstName));
  if (!created.isOpen()) {
    return fileOutcome::failed(fileFailure::notOpened, firstName, created.whyNotOpen());
  }
  stepOutcome written = giveAccess(created.get(), access);
  if (written) written = writeAndSync(created.get(), writeContent);
  if (!written) return fileOutcome::failed(fileFailure::notWritten, firstName, written);
  std::string name = firstName;
  for (;;) {
    const stepOutcome linked = created.linkAs(name);
    if (linked) break;
    if (linked.error() != EEXIST || takenWhole) {
      return fileOutcome::failed(fileFailure::notWritten, name, linked);
    }
    name = nextNameAfter(name);
  }
  // A write that the system had delayed can still fail at the close; the
  // file must then not pass for whole.
  const stepOutcome closed = created.close();
  if (!closed) {
    ::unlink(name.c_str());
    return fileOutcome::failed(fileFailure::notWritten, name, closed);
  }
  createdAs = name;
  const stepOutcome synced = syncFolder(folder);
  if (!synced) return fileOutcome::failed(fileFailure::notWritten, name, synced);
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

stepOutcome renameToFreeName(int folderFd, const std::string& from, const std::string& firstName,
                             std::string& named) {
  named = firstName;
  for (;;) {
    if (::renameat2(folderFd, from.c_str(), folderFd, named.c_str(), RENAME_NOREPLACE) == 0) {
      return stepOutcome::done();
    }
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system that cannot rename without replacing: a link never
      // replaces, and the old name goes once the new one holds the file.
      if (::linkat(folderFd, from.c_str(), folderFd, named.c_str(), 0) == 0) {
        if (::unlinkat(folderFd, from.c_str(), 0) == 0) return stepOutcome::done();
        return stepOutcome::ofFailedCall();
      }
    }
    if (errno != EEXIST) return stepOutcome::ofFailedCall();
    named = nextNameAfter(named);
  }
}
