#include "progressLine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

namespace {

constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();

// Straight to the descriptor: the line is drawn from deep inside the reading
// and writing, where no stream is at hand, and standard error's stream is
// unbuffered anyway, so the two cannot overtake each other.
void showOnStandardError(const char* bytes, std::size_t count) {
  std::size_t sent = 0;
  while (sent < count) {
    const ssize_t put = ::write(STDERR_FILENO, bytes + sent, count - sent);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // a line that cannot be shown is no loss
    sent += static_cast<std::size_t>(put);
  }
}

}  // namespace

progressScreen progressScreen::standardError() {
  progressScreen screen;
  screen.isTerminal = ::isatty(STDERR_FILENO) == 1;
  screen.now = [] { return std::chrono::steady_clock::now(); };
  screen.show = showOnStandardError;
  return screen;
}

// cppcheck-suppress uninitMemberVar ; a buffer, written before each time it is shown
progressLine::progressLine(const char* doing, progressUnit unit, std::uint64_t stepSize,
                           progressScreen screen)
    : doing(doing),
      stepSize(stepSize),
      stride(unit == progressUnit::bytesRead ? bytesBetweenLooks : wordsBetweenLooks),
      shownOn(std::move(screen)),
      nextLook(shownOn.isTerminal && stepSize > 0 ? stride : never) {
  if (nextLook != never) started = shownOn.now();
}

progressLine::~progressLine() {
  if (shown < 0) return;
  text[0] = '\r';
  std::memset(text + 1, ' ', shownWidth);
  text[shownWidth + 1] = '\r';
  shownOn.show(text, shownWidth + 2);
}

void progressLine::look() {
  nextLook = done + stride;
  const auto now = shownOn.now();
  const bool sizeKnown = stepSize != unknownSize;
  if (shown < 0) {
    // A step about to end is not worth a line that vanishes at once.
    if (now - started < quietFor || (sizeKnown && done >= stepSize)) return;
  } else if (now - lastDrawn < redrawEvery) {
    return;
  }
  const std::uint64_t value = !sizeKnown         ? done / bytesInAMegabyte
                              : done >= stepSize ? 100
                                                 : done * 100 / stepSize;
  if (static_cast<long long>(value) == shown) return;
  lastDrawn = now;
  draw(value);
}

void progressLine::draw(std::uint64_t value) {
  // Room enough: "lextumbler: ", a short word and "100%", or a count of
  // megabytes of up to 20 digits (the clearing's closing "\r" included).
  const unsigned long long shownValue = value;
  const int printed =
      stepSize != unknownSize
          ? std::snprintf(text, sizeof text - 1, "\rlextumbler: %s %llu%%", doing, shownValue)
          : std::snprintf(text, sizeof text - 1, "\rlextumbler: %s %llu MB", doing, shownValue);
  if (printed <= 0 || static_cast<std::size_t>(printed) >= sizeof text - 1) return;
  std::size_t width = static_cast<std::size_t>(printed) - 1;
  // Blanks over what a longer line before left behind.
  if (width < shownWidth) {
    std::memset(text + 1 + width, ' ', shownWidth - width);
    width = shownWidth;
  }
  shownOn.show(text, width + 1);
  shown = static_cast<long long>(value);
  shownWidth = width;
}

std::uint64_t sizeToReadOf(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}
