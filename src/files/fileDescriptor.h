// Open file descriptors that close themselves.
#ifndef LEXTUMBLER_FILE_DESCRIPTOR_H
#define LEXTUMBLER_FILE_DESCRIPTOR_H

#include <sys/stat.h>

// An open file descriptor, owned: it is closed when the owner goes away,
// which leaves errno as it was, so that a caller returning on a failure can
// still tell why. A default-made or moved-from fileDescriptor holds nothing
// (get() is -1).
class fileDescriptor {
 public:
  fileDescriptor() = default;
  explicit fileDescriptor(int fd) : fd(fd) {}
  fileDescriptor(fileDescriptor&& other) noexcept;
  fileDescriptor& operator=(fileDescriptor&& other) noexcept;
  fileDescriptor(const fileDescriptor&) = delete;
  fileDescriptor& operator=(const fileDescriptor&) = delete;
  ~fileDescriptor();

  int get() const { return fd; }
  bool isOpen() const { return fd >= 0; }

  // Closes now and tells whether the close succeeded: a write that the
  // system had delayed can still fail here. It is not an error to close a
  // descriptor that holds nothing.
  bool close();

 private:
  int fd = -1;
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
// nothing and errno tells why (EISDIR for a folder, EINVAL for another file
// refused).
fileDescriptor openForReading(const char* name, int furtherFlags = 0,
                              whichFiles accepted = whichFiles::anyButFolders,
                              fifoOpening fifo = fifoOpening::neverWaits);

#endif
