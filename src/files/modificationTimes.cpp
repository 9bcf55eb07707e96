/*
 * Estimates from a modification time how coarsely it was stored, and adds that to it to decide
 * whether a status was taken late enough.
 */
#include "modificationTimes.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr long long nanosecondsPerSecond = 1000000000LL;

long long nanosecondsOf(const timespec& moment) {
  return static_cast<long long>(moment.tv_sec) * nanosecondsPerSecond + moment.tv_nsec;
}

long long granularityOf(const timespec& modified) {
  if (modified.tv_nsec == 0) return 2 * nanosecondsPerSecond;
  long long granularity = 1;
  // A tv_nsec of 120000000 divides by 10000000 but not by 100000000, so it counts as 10 ms.
  while (granularity < nanosecondsPerSecond && modified.tv_nsec % (granularity * 10) == 0) {
    granularity *= 10;
  }
  return granularity;
}

long long clockTick() {
  timespec resolution{};
  if (::clock_getres(CLOCK_REALTIME_COARSE, &resolution) != 0) return nanosecondsPerSecond / 100;
  return nanosecondsOf(resolution);
}

}  // namespace

timespec momentOfLooking() {
  timespec now{};
  ::syscall(SYS_clock_gettime, CLOCK_REALTIME, &now);
  return now;
}

bool statusShowsEveryLaterChange(const timespec& modified, const timespec& seenAt) {
  static const long long tick = clockTick();
  const long long granularity = granularityOf(modified);
  // With a 4 ms tick, a time coarse to 10 ms needs 14 ms of age, one fine to 1 ns just 1 ns.
  const long long allowance = granularity >= tick ? granularity + tick : granularity;
  return nanosecondsOf(modified) + allowance <= nanosecondsOf(seenAt);
}
