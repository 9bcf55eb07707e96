// The lock that serialises actions on one bag file across processes: while a
// bagLock lives, no other lextumbler acts on the same bag.
//
// An action holds it from the moment its last answer is read until its
// read-back ends, and brings the bag up to date first
// (lextumbler::reloadIfChanged), so that it always works on the current bag.
#ifndef LEXTUMBLER_BAG_LOCK_H
#define LEXTUMBLER_BAG_LOCK_H

#include "fileAccess.h"

class bagLock {
 public:
  // Waits, printing nothing, until no other lextumbler holds the lock of the
  // bag file bagFileName, and takes it. The lock is the kernel's (flock) on
  // the folder of the file that bagFileName finally names, so it dies with
  // its process and leaves no file behind; it works where that folder
  // refuses new files. It is not an error if the bag file does not exist
  // yet. A process must not take a second bagLock while it holds one.
  explicit bagLock(const char* bagFileName);
  bagLock(const bagLock&) = delete;
  bagLock& operator=(const bagLock&) = delete;
  ~bagLock();

 private:
  fileDescriptor locked;
};

#endif
