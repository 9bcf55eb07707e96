// Open file descriptors that close themselves.
#ifndef LEXTUMBLER_FILE_DESCRIPTOR_H
#define LEXTUMBLER_FILE_DESCRIPTOR_H

#include <sys/stat.h>

#include "stepOutcome.h"

// An open file descriptor, owned: it is closed when the owner goes away. One
// that holds nothing (get() is -1) carries why: the reason of the call that
// failed to open it. A default-made or moved-from fileDescriptor holds
// nothing, for no reason (EBADF).
class fileDescriptor {
 public:
  fileDescriptor() = default;
  // Takes the result of the system call that opened fd, right after it: a
  // -1 brings that call's reason (errno) along.
  explicit fileDescriptor(int fd)
      : fd(fd), notOpenBecause(fd >= 0 ? stepOutcome() : stepOutcome::ofFailedCall()) {}
  // Holds nothing, for the reason given (a file refused, say).
  static fileDescriptor notOpened(const stepOutcome& why) {
    fileDescriptor none;
    none.notOpenBecause = why;
    return none;
  }
  fileDescriptor(fileDescriptor&& other) noexcept;
  fileDescriptor& operator=(fileDescriptor&& other) noexcept;
  fileDescriptor(const fileDescriptor&) = delete;
  fileDescriptor& operator=(const fileDescriptor&) = delete;
  ~fileDescriptor();

  int get() const { return fd; }
  bool isOpen() const { return fd >= 0; }
  // Why it holds nothing: done while it is open, or once it was closed.
  stepOutcome whyNotOpen() const { return notOpenBecause; }

  // Closes now and tells how the close went: a write that the system had
  // delayed can still fail here. It is not an error to close a descriptor
  // that holds nothing.
  stepOutcome close();

 private:
  int fd = -1;
  stepOutcome notOpenBecause = stepOutcome::failedWith(EBADF);
};

// Which files openForReading opens.
enum class whichFiles {
  anyButFolders,  // FIFOs and devices too: a word file may come from a pipe
  regularOnly     // the bag: a FIFO or a device there would hold an action up
};

// How an open meets a FIFO that no writer has opened yet.
enum class fifoOpening {
  neverWaits,     // it opens at once, and reads as empty while no writer comes
  waitsAsCatDoes  // it waits until a writer opens it, for as long as that takes
};

// Opens a file for reading, with any further open flags (O_NOFOLLOW, say).
// The open itself never waits (a FIFO without a writer, a device), unless
// fifo says it waits for a FIFO's writer; the reads then wait as they
// usually do. A folder counts as a file that cannot
// be opened, although the system would open it, and so does any file that
// is not regular when accepted is regularOnly. On failure the result holds
// nothing and tells why (whyNotOpen: EISDIR for a folder, EINVAL for another
// file refused, else what the failed call said).
fileDescriptor openForReading(const char* name, int furtherFlags = 0,
                              whichFiles accepted = whichFiles::anyButFolders,
                              fifoOpening fifo = fifoOpening::neverWaits);

#endif
