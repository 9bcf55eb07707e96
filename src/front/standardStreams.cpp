#include "standardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

stepOutcome reserveStandardStreams() {
  // In order: an open takes the lowest free number, which is then the
  // stream's, since the ones below it are open by then.
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (::fcntl(stream, F_GETFD) >= 0 || errno != EBADF) continue;
    const int failingUse = stream == STDIN_FILENO ? O_WRONLY : O_RDONLY;
    if (::open("/dev/null", failingUse | O_NOCTTY) != stream) return stepOutcome::ofFailedCall();
  }
  return stepOutcome::done();
}

bool standardOutputTakesWrites() {
  const int status = ::fcntl(STDOUT_FILENO, F_GETFL);
  return status >= 0 && (status & O_ACCMODE) != O_RDONLY;
}
