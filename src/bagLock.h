// The lock that serialises actions on one bag file across processes: while a
// bagLock lives, no other lextumbler acts on the same bag. Only the action
// path (bagAction.h) takes it.
#ifndef LEXTUMBLER_BAG_LOCK_H
#define LEXTUMBLER_BAG_LOCK_H

#include "bagPath.h"
#include "fileDescriptor.h"

class bagLock {
 public:
  // Waits, printing nothing, until no other lextumbler holds the lock of the
  // bag file at bag.target, and takes it. The lock is the kernel's (flock)
  // on the folder of that file, so it dies with its process and leaves no
  // file behind; it works where that folder refuses new files. It is not an
  // error if the bag file does not exist yet. A process must not take a
  // second bagLock while it holds one.
  explicit bagLock(const bagPath& bag);
  bagLock(const bagLock&) = delete;
  bagLock& operator=(const bagLock&) = delete;
  ~bagLock();

 private:
  fileDescriptor locked;
};

#endif
