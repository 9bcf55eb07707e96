/*
 * Keeps one owner for each descriptor, with -1 marking an owner that holds nothing, and opens
 * files for reading. A failed open returns such an owner and leaves its cause in errno.
 */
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
  // Closing may change errno, so it is put back: the EISDIR set in openForReading outlives the
  // closing of file on return.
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

fileDescriptor openForReading(const char* name, int furtherFlags) {
  fileDescriptor file(::open(name, O_RDONLY | O_CLOEXEC | furtherFlags));
  if (!file.isOpen()) return file;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return fileDescriptor();
  if (S_ISDIR(status.st_mode)) {
    errno = EISDIR;
    return fileDescriptor();
  }
  return file;
}
