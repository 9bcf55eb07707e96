// Hooks that the sanitizers look for, linked into every target of the
// sanitized build only.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Plain system calls and fixed buffers, no allocation: these run while a
// process reports an error, maybe one found inside the allocator, or ends.

void writeAll(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t put = ::write(fd, text, length);
    if (put <= 0) return;
    text += put;
    length -= static_cast<std::size_t>(put);
  }
}

// Whether /proc/self/status names a tracer.
bool isTraced() {
  const int status = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (status < 0) return false;
  char text[4096];
  const ssize_t got = ::read(status, text, sizeof text - 1);
  ::close(status);
  if (got <= 0) return false;
  text[got] = '\0';
  const char* const field = "\nTracerPid:";
  const char* tracer = std::strstr(text, field);
  return tracer != nullptr && std::strtol(tracer + std::strlen(field), nullptr, 10) != 0;
}

// Leaves a note in the folder named by LEXTUMBLER_SANITIZER_REPORTS, when
// set: a report from a program that a test ran in a child process then fails
// the suite even where the test does not look at how that program ended.
void noteTheReport() {
  const char* const folder = std::getenv("LEXTUMBLER_SANITIZER_REPORTS");
  if (folder == nullptr || *folder == '\0') return;
  char note[4096];
  int length = std::snprintf(note, sizeof note, "%s/report.%d", folder, int(::getpid()));
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof note) return;
  const int file = ::open(note, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (file < 0) return;
  char program[1024];
  const ssize_t got = ::readlink("/proc/self/exe", program, sizeof program - 1);
  program[got > 0 ? got : 0] = '\0';
  length = std::snprintf(note, sizeof note, "a sanitizer report ended process %d (%s)\n",
                         int(::getpid()), program);
  if (length > 0) writeAll(file, note, std::min(static_cast<std::size_t>(length), sizeof note - 1));
  ::close(file);
}

// AddressSanitizer and LeakSanitizer end the process through their death
// callbacks once they have printed a report.
const bool noteRegistered = (__sanitizer_set_death_callback(noteTheReport), true);

}  // namespace

// UndefinedBehaviorSanitizer tells every report here; with g++ it has a
// runtime of its own, whose death callbacks the registration above misses.
extern "C" void __ubsan_on_report() { noteTheReport(); }

// The leak checker stops the process by tracing its threads, which it cannot
// do while another tracer holds them: under strace (as in the fault tests
// that fail chosen system calls) it gives up with a fatal error and fails a
// run that leaked nothing. Such a run skips the check at its end; every run
// that nothing traces, over the same code, keeps it. The leak checker asks
// this before every check.
extern "C" int __lsan_is_turned_off() { return isTraced() ? 1 : 0; }
