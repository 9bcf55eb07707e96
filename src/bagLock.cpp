#include "bagLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <string>

#include "pathNames.h"

bagLock::bagLock(const bagPath& bag) {
  // The bag file itself is replaced by every write-back, so a lock on it
  // would be lost with it; its folder stays put. Lextumblers that reach one
  // bag through different links meet at the folder of the file at their end.
  const std::string& target = bag.target;
  locked = fileDescriptor(::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that may be searched but not read: the file, where it is.
  if (!locked.isOpen()) {
    locked = fileDescriptor(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  }
  // With nothing to lock, a lone lextumbler still loses nothing.
  if (!locked.isOpen()) return;
  while (::flock(locked.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
}

bagLock::~bagLock() {
  // Let go before the descriptor closes, so that the lock is released even
  // should the close fail.
  if (locked.isOpen()) ::flock(locked.get(), LOCK_UN);
}
