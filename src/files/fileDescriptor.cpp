#include "fileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {
const stepOutcome movedAway = stepOutcome::failedWith(EBADF);
}  // namespace

fileDescriptor::fileDescriptor(fileDescriptor&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      notOpenBecause(std::exchange(other.notOpenBecause, movedAway)) {}

fileDescriptor& fileDescriptor::operator=(fileDescriptor&& other) noexcept {
  if (this != &other) {
    close();
    fd = std::exchange(other.fd, -1);
    notOpenBecause = std::exchange(other.notOpenBecause, movedAway);
  }
  return *this;
}

fileDescriptor::~fileDescriptor() { close(); }

stepOutcome fileDescriptor::close() {
  if (fd < 0) return stepOutcome::done();
  notOpenBecause = movedAway;
  // Linux releases the descriptor even when close reports an error, so it
  // must not be closed a second time.
  if (::close(std::exchange(fd, -1)) == 0 || errno == EINTR) return stepOutcome::done();
  return stepOutcome::ofFailedCall();
}

fileDescriptor openForReading(const char* name, int furtherFlags, whichFiles accepted,
                              fifoOpening fifo) {
  // A FIFO without a writer would hold the open up for good; a device might.
  const int waiting = fifo == fifoOpening::waitsAsCatDoes ? 0 : O_NONBLOCK;
  fileDescriptor file(::open(name, O_RDONLY | waiting | O_NOCTTY | O_CLOEXEC | furtherFlags));
  if (!file.isOpen()) return file;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0)
    return fileDescriptor::notOpened(stepOutcome::ofFailedCall());
  if (S_ISDIR(status.st_mode)) return fileDescriptor::notOpened(stepOutcome::failedWith(EISDIR));
  if (accepted == whichFiles::regularOnly && !S_ISREG(status.st_mode)) {
    return fileDescriptor::notOpened(stepOutcome::failedWith(EINVAL));
  }
  // Reads wait for what a pipe's writer sends, as reads of a file do.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fileDescriptor::notOpened(stepOutcome::ofFailedCall());
  }
  return file;
}
