// When a file's status may be trusted to show every later change: only where
// its modification time is older than the moment it was seen, by more than
// the file system's granularity.
#include <gtest/gtest.h>

#include <string>

#include "modificationTimes.h"

TEST(modificationTimesStatusShowsEveryLaterChange,
     OnlyWhereTheTimeIsOlderThanTheLookByItsGranularity) {
  constexpr long millisecond = 1000000;
  const struct {
    const char* what;
    timespec modified;
    timespec seenAt;
    bool trusted;
  } cases[] = {
      {"whole seconds, looked at in the same second", {100, 0}, {100, 900 * millisecond}, false},
      {"whole seconds, looked at a second later (FAT keeps two)",
       {100, 0},
       {101, 500 * millisecond},
       false},
      {"whole seconds, looked at three seconds later", {100, 0}, {103, 0}, true},
      {"hundredths, looked at within them",
       {100, 10 * millisecond},
       {100, 15 * millisecond},
       false},
      {"hundredths, looked at a tenth later",
       {100, 10 * millisecond},
       {100, 110 * millisecond},
       true},
      {"nanoseconds, looked at a little later", {100, 123456789}, {100, 124000000}, true},
      {"nanoseconds, looked at that very moment", {100, 123456789}, {100, 123456789}, false},
      // The one nanosecond of granularity has passed: no later edit can
      // keep the time.
      {"nanoseconds, looked at one nanosecond later", {100, 123456789}, {100, 123456790}, true},
      {"a time from the future", {200, 123456789}, {100, 0}, false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(statusShowsEveryLaterChange(test.modified, test.seenAt), test.trusted) << test.what;
  }
}
