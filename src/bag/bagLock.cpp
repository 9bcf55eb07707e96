#include "bagLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "fileIdentity.h"

namespace {

// Who holds a lock on the open file, from /proc/locks and /proc/<id>/comm;
// no one in particular where they do not tell.
lockHolder lockHolderOf(int fd);

// Never through a link planted at the last part, and never an open that
// waits: a FIFO or a device put at the bag's name opens at once, and is
// refused after a look at what it is.
constexpr int openFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// How long a lock is waited for before the wait is shown: tries a pause
// apart, counted rather than timed, since a clock may stand still (faketime).
constexpr int quietTries = 50;
constexpr auto retryPause = std::chrono::milliseconds(20);

// The bag file opened for use: for writing to change it, for reading to read
// it; where this user may not open it so, the other way, which still locks.
fileDescriptor openToLock(const std::string& target, bagUse use) {
  const int preferred = use == bagUse::changing ? O_WRONLY : O_RDONLY;
  fileDescriptor file(::open(target.c_str(), preferred | openFlags));
  // ENXIO: a FIFO without a reader, or a socket, refused later as such.
  const int why = file.whyNotOpen().error();
  const bool otherWayMayDo =
      why == EACCES || why == EPERM || why == EROFS || why == ETXTBSY || why == ENXIO;
  if (file.isOpen() || !otherWayMayDo) return file;
  return fileDescriptor(
      ::open(target.c_str(), (preferred == O_WRONLY ? O_RDONLY : O_WRONLY) | openFlags));
}

// Takes the lock of kind on fd, telling waiting of the wait once (waitShown)
// when it is not free soon. Fails with the cause when the lock call fails
// otherwise.
stepOutcome waitForLock(int fd, int kind, const lockWaitShown& waiting, bool& waitShown) {
  for (int tries = 0; !waitShown; ++tries) {
    if (::flock(fd, kind | LOCK_NB) == 0) return stepOutcome::done();
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return stepOutcome::ofFailedCall();
    if (tries >= quietTries) {
      if (waiting) waiting(lockHolderOf(fd));
      waitShown = true;
    } else {
      std::this_thread::sleep_for(retryPause);
    }
  }
  while (::flock(fd, kind) != 0) {
    if (errno != EINTR) return stepOutcome::ofFailedCall();
  }
  return stepOutcome::done();
}

}  // namespace

bagLock::bagLock(const bagPath& bag, bagUse use, lockWaitShown waiting)
    : bag(bag), use(use), waiting(std::move(waiting)), taken(fileOutcome::success(bag.name)) {
  // Behind a refused link nothing is read or written, so nothing need be held.
  if (!bag.linksFollowed()) return;
  lockTheFileAtTarget();
}

void bagLock::lockTheFileAtTarget() {
  // A write-back that replaced the file while this one waited leaves the
  // lock on a file that no longer is the bag: then once more, on the new one.
  for (;;) {
    const tryOutcome tried = lockFileAtTarget();
    if (tried == tryOutcome::failed || tried == tryOutcome::nothingToLock) return;
    if (tried == tryOutcome::madeMeanwhile) continue;
    if (holdsTheFileAtTarget()) return;
    if (!taken.succeeded()) return;
    locked = fileDescriptor();  // closing lets go of the lock
  }
}

bool bagLock::holdsTheFileAtTarget() {
  struct stat lockedStatus {};
  struct stat named {};
  if (::fstat(locked.get(), &lockedStatus) != 0) {
    taken = fileOutcome::failed(fileFailure::notOpened, bag.name, stepOutcome::ofFailedCall());
    locked = fileDescriptor();
    return false;
  }
  return ::lstat(bag.target.c_str(), &named) == 0 &&
         fileIdentity::of(named) == fileIdentity::of(lockedStatus);
}

void bagLock::followReplacement() {
  if (!locked.isOpen() || holdsTheFileAtTarget() || !taken.succeeded()) return;
  // The old file stays locked until the new one is: whoever waits for it
  // then finds the name moved on, and follows.
  const fileDescriptor replaced = std::move(locked);
  lockTheFileAtTarget();
  madeHere = false;
}

void bagLock::holdForChanging() {
  if (use == bagUse::changing || !locked.isOpen()) return;
  use = bagUse::changing;
  const stepOutcome held = waitForLock(locked.get(), LOCK_EX, waiting, waitShown);
  if (held) return;
  taken = fileOutcome::failed(fileFailure::notOpened, bag.name, held);
  locked = fileDescriptor();
}

bagLock::tryOutcome bagLock::lockFileAtTarget() {
  const std::string& target = bag.target;
  madeHere = false;
  locked = openToLock(target, use);
  if (!locked.isOpen() && locked.whyNotOpen().error() == ENOENT) {
    if (use == bagUse::reading) return tryOutcome::nothingToLock;
    // O_EXCL: a file that another lextumbler made meanwhile is not taken
    // over, but opened on the next round.
    locked = fileDescriptor(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | openFlags, 0666));
    if (!locked.isOpen() && locked.whyNotOpen().error() == EEXIST) return tryOutcome::madeMeanwhile;
    madeHere = locked.isOpen();
  }
  struct stat status {};
  if (locked.isOpen() && ::fstat(locked.get(), &status) == 0 && !S_ISREG(status.st_mode)) {
    locked = fileDescriptor::notOpened(
        stepOutcome::failedWith(S_ISDIR(status.st_mode) ? EISDIR : EINVAL));
  }
  const stepOutcome lockTaken =
      locked.isOpen() ? waitForLock(locked.get(), use == bagUse::changing ? LOCK_EX : LOCK_SH,
                                    waiting, waitShown)
                      : locked.whyNotOpen();
  if (lockTaken) return tryOutcome::locked;
  taken = fileOutcome::failed(fileFailure::notOpened, bag.name, lockTaken);
  locked = fileDescriptor();
  return tryOutcome::failed;
}

bagLock::~bagLock() {
  if (!locked.isOpen()) return;
  // A bag made only to be locked, which the action did not write: gone
  // again, as if the action had never run.
  struct stat lockedStatus {};
  struct stat named {};
  if (madeHere && ::fstat(locked.get(), &lockedStatus) == 0 && lockedStatus.st_size == 0 &&
      ::lstat(bag.target.c_str(), &named) == 0 &&
      fileIdentity::of(named) == fileIdentity::of(lockedStatus)) {
    ::unlink(bag.target.c_str());
  }
  // Let go before the descriptor closes, so that the lock is released even
  // should the close fail.
  ::flock(locked.get(), LOCK_UN);
}

namespace {

// Whether the process id has the file of status open, by one of its
// descriptors (/proc/<id>/fd): only for processes whose descriptors this
// user may look at.
bool hasOpen(const std::string& id, const struct stat& status) {
  const std::string folder = "/proc/" + id + "/fd";
  DIR* const descriptors = ::opendir(folder.c_str());
  if (descriptors == nullptr) return false;
  bool found = false;
  for (const dirent* entry; !found && (entry = ::readdir(descriptors)) != nullptr;) {
    struct stat opened {};
    found = entry->d_name[0] != '.' &&
            ::stat((folder + "/" + entry->d_name).c_str(), &opened) == 0 &&
            fileIdentity::of(opened) == fileIdentity::of(status);
  }
  ::closedir(descriptors);
  return found;
}

// The id of the process that holds a lock on the file of status, from
// /proc/locks; empty where it does not tell.
std::string lockHolderIdOf(const struct stat& status) {
  std::ifstream locks("/proc/locks");
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has
  // "->" after the number.
  char device[32];
  std::snprintf(device, sizeof device, "%02x:%02x", major(status.st_dev), minor(status.st_dev));
  const std::string inode = std::to_string(status.st_ino);
  const std::string self = std::to_string(::getpid());
  // A btrfs subvolume's files show stat a device of the subvolume's own
  // (0:2a), but /proc/locks the file system's (00:29): a holder of the same
  // inode elsewhere is this file's when it has this file open.
  std::vector<std::string> sameInode;
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, holder, file;
    fields >> number >> kind;
    if (kind == "->") continue;
    fields >> advisory >> mode >> holder >> file;
    const std::string::size_type inodeAt = file.rfind(':');
    if (holder == self || inodeAt == std::string::npos || file.substr(inodeAt + 1) != inode) {
      continue;
    }
    if (file.compare(0, inodeAt, device) == 0) return holder;
    sameInode.push_back(holder);
  }
  for (const std::string& holder : sameInode) {
    if (hasOpen(holder, status)) return holder;
  }
  return std::string();
}

lockHolder lockHolderOf(int fd) {
  struct stat status {};
  const std::string holder = ::fstat(fd, &status) == 0 ? lockHolderIdOf(status) : std::string();
  if (holder.empty()) return lockHolder{};
  // Any user may give a process any name (prctl), escape codes and line
  // ends included: only the line end that closes the file goes.
  std::ifstream commandName("/proc/" + holder + "/comm");
  std::string program((std::istreambuf_iterator<char>(commandName)),
                      std::istreambuf_iterator<char>());
  if (!program.empty() && program.back() == '\n') program.pop_back();
  return lockHolder{holder, program};
}

}  // namespace
