// The lock that serialises actions on one bag file across processes: while a
// bagLock is held, no other lextumbler acts on the same bag. Only the action
// path (bagAction.h) takes it.
//
// What is locked is the bag file itself (the kernel's flock), so only those
// who may open the bag can hold it up: a bag that others may not read cannot
// be held by them at all, and two bags in one folder never wait for each
// other. Lextumblers that reach one bag through different links meet at the
// file at the links' end. The lock dies with its process and leaves no file
// behind.
#ifndef LEXTUMBLER_BAG_LOCK_H
#define LEXTUMBLER_BAG_LOCK_H

#include <functional>
#include <string>

#include "bagPath.h"
#include "fileDescriptor.h"
#include "fileOutcome.h"

// What an action does with the bag file.
enum class bagUse {
  reading,  // only reads it: a shared lock, on the file opened for reading
  changing  // may write it back: an exclusive lock, on the file opened for writing
            // where it may be (NFS grants an exclusive lock on no other)
};

// Who holds a lock that is waited for, as far as the system tells.
struct lockHolder {
  std::string processId;  // empty: the system does not tell who
  std::string program;    // its name, as the process gave it itself; may be empty
};

// Told once, when a lock has not come free within about a second, who
// holds it; the caller words the wait for its user.
using lockWaitShown = std::function<void(const lockHolder& holder)>;

class bagLock {
 public:
  // Takes the lock of the bag file at bag.target, for use.
  //
  // Success: the lock is held on the file that bag.target names at this
  // moment. A write-back that replaced the file while the lock was waited
  // for is noticed (the name no longer leads to the locked file, by device
  // and inode), and the lock taken again on the file now there.
  //
  // Edges: when the file does not exist and use is changing, it is made
  // (empty, 0666 less the umask, never through a link or over another
  // file), so that there is something to lock; should the action not write
  // it, it goes again when the lock is let go. When it does not exist and
  // use is reading, nothing is locked, and that is no failure. It is not an
  // error if the links were refused (bag.refusal): nothing of the file is
  // then read or written, so nothing is locked either.
  //
  // Waiting: when the lock is not free within about a second, waiting, where
  // given, is told once who holds it, or that the system does not tell (on
  // a btrfs subvolume, whose device /proc/locks gives otherwise than stat,
  // the holder is the one with the same inode that has the bag open). It
  // then waits for as long as it takes; a signal that ends the program ends
  // the wait. It prints nothing itself.
  //
  // Failure (isHeld() false, outcome() notOpened with the cause, nothing
  // changed): the file cannot be opened or made, is not a regular file
  // (EISDIR for a folder, EINVAL for a FIFO, device or socket; the open
  // never blocks on one), or the lock call fails for any reason but a wait
  // or a signal (ENOLCK say). The action must then not touch the bag.
  //
  // bag must outlive the lock. A process must not take a second bagLock
  // while it holds one.
  bagLock(const bagPath& bag, bagUse use, lockWaitShown waiting = nullptr);
  bagLock(const bagLock&) = delete;
  bagLock& operator=(const bagLock&) = delete;
  // Lets go of the lock; first removes a file it made that no action wrote.
  ~bagLock();

  // After the holder itself put a new file in the bag's place (the recovery
  // that finishes an interrupted commit does), takes the lock on that file,
  // waiting as the first taking does, and then lets go of the old one:
  // otherwise a newcomer could lock the new file while this holder still
  // acts on it. It is not an error if the name still leads to the file
  // held: nothing happens. When the new lock cannot be had, isHeld() turns
  // false, with the outcome telling why.
  void followReplacement();

  // Turns a lock for reading into one for changing, on the same file, for a
  // reader that finds something it must settle first (an add in place cut
  // short). The kernel lets go of the shared lock before it grants the
  // exclusive one, so another lextumbler may act in between: the caller
  // looks again at what it found. Waits, and tells who holds it, as the
  // first taking does. Nothing happens where nothing is locked, or the lock
  // is for changing already. When the lock cannot be had, isHeld() turns
  // false, with the outcome telling why.
  void holdForChanging();

  // True when the action may go on: the lock is held, or there was nothing
  // to lock.
  bool isHeld() const { return taken.succeeded(); }
  const fileOutcome& outcome() const { return taken; }

 private:
  // One try: opens (or makes) the file and locks it.
  enum class tryOutcome {
    locked,         // locked holds the file, locked; the name may lead elsewhere by now
    nothingToLock,  // no file, and the action only reads
    madeMeanwhile,  // another process made the file: try again
    failed          // taken tells why
  };
  tryOutcome lockFileAtTarget();
  // Tries until the file locked is the one the name leads to, or it fails.
  void lockTheFileAtTarget();
  // Whether the file held is the one the name leads to now; false, with
  // taken failed, when the file held cannot be looked at.
  bool holdsTheFileAtTarget();

  const bagPath& bag;
  bagUse use;
  const lockWaitShown waiting;
  fileDescriptor locked;
  bool madeHere = false;  // the locked file was made by this lock
  bool waitShown = false;
  fileOutcome taken;
};

#endif
