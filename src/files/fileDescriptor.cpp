#include "fileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

fileDescriptor::fileDescriptor(fileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}

fileDescriptor& fileDescriptor::operator=(fileDescriptor&& other) noexcept {
  if (this != &other) {
    close();
    fd = std::exchange(other.fd, -1);
  }
  return *this;
}

fileDescriptor::~fileDescriptor() {
  const int why = errno;
  close();
  errno = why;
}

bool fileDescriptor::close() {
  if (fd < 0) return true;
  // Linux releases the descriptor even when close reports an error, so it
  // must not be closed a second time.
  const int closed = ::close(std::exchange(fd, -1));
  return closed == 0 || errno == EINTR;
}

fileDescriptor openForReading(const char* name, int furtherFlags, whichFiles accepted,
                              fifoOpening fifo) {
  // A FIFO without a writer would hold the open up for good; a device might.
  const int waiting = fifo == fifoOpening::waitsAsCatDoes ? 0 : O_NONBLOCK;
  fileDescriptor file(::open(name, O_RDONLY | waiting | O_NOCTTY | O_CLOEXEC | furtherFlags));
  if (!file.isOpen()) return file;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return fileDescriptor();
  if (S_ISDIR(status.st_mode)) {
    errno = EISDIR;
    return fileDescriptor();
  }
  if (accepted == whichFiles::regularOnly && !S_ISREG(status.st_mode)) {
    errno = EINVAL;
    return fileDescriptor();
  }
  // Reads wait for what a pipe's writer sends, as reads of a file do.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fileDescriptor();
  return file;
}
