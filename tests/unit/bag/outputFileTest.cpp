// Output files' names: the time stamp, and a taken name skipped, never
// replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "dialogueTexts.h"
#include "lextumbler.h"
#include "outputFile.h"
#include "scratchFolder.h"

// UTC is forced so that the expected stamps don't depend on the machine's zone. The cases cover
// zero padding (5 March gives "05"), the epoch itself and a leap day.
TEST(outputFileNames, StampIsWeekdayMonthDayTimeAndYear) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const struct {
    std::time_t now;
    const char* stamp;
  } cases[] = {
      {1362492429, "TueMar051407092013"},
      {1388188741, "FriDec272359012013"},
      {0, "ThuJan010000001970"},
      {951782400, "TueFeb290000002000"},
  };
  for (const auto& test : cases) EXPECT_EQ(timeStamp(test.now), test.stamp);
}

TEST(outputFileNames, TakenNamesAreSkippedNeverReplaced) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  scratchFolder here(scratchFolder::entered);
  // The name an output is made under, at the frozen clock.
  const auto outputMadeUnder = [] {
    // Each call starts with a new object, so only the files left in the folder can influence the
    // next name.
    lextumbler drawn;
    std::string savedAs;
    drawn.saveWords(outputFileNameFor(defaultClockTime).c_str(), &savedAs);
    return savedAs;
  };
  EXPECT_EQ(outputMadeUnder(), defaultOutputName);
  EXPECT_EQ(outputMadeUnder(), "TueMar051407092013LT-2.txt");
  ::symlink("nowhere", "TueMar051407092013LT-3.txt");
  ::mkdir("TueMar051407092013LT-4.txt", 0755);
  // A dangling link holds number 3 and a folder number 4, so both count as taken although neither
  // is a readable file, and 5 is the first free one.
  EXPECT_EQ(outputMadeUnder(), "TueMar051407092013LT-5.txt");
}
