#include "systemCalls.h"

#include <time.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// "73 0x3 0x2 0x0 ... sp pc" inside a call; "running", or "-1 sp pc", when
// it is in none.
bool isInSystemCall(pid_t process, long number,
                    const std::function<bool(const systemCallArguments&)>& matches,
                    bool& processGone) {
  std::ifstream shown("/proc/" + std::to_string(process) + "/syscall");
  std::string line;
  processGone = !std::getline(shown, line);
  std::istringstream fields(line);
  long seen = -1;
  if (processGone || !(fields >> seen) || seen != number) return false;
  systemCallArguments arguments;
  for (std::string argument; arguments.size() < 6 && fields >> argument;) {
    arguments.push_back(std::stoull(argument, nullptr, 16));
  }
  return !matches || matches(arguments);
}

}  // namespace

bool waitUntilInSystemCall(pid_t process, long number,
                           const std::function<bool(const systemCallArguments&)>& matches,
                           std::chrono::steady_clock::duration patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    bool processGone = false;
    if (isInSystemCall(process, number, matches, processGone)) return true;
    if (processGone || std::chrono::steady_clock::now() >= deadline) return false;
    // A look a millisecond: the wait is for a state, not for a time.
    const struct timespec pause { 0, 1000000 };
    ::nanosleep(&pause, nullptr);
  }
}
