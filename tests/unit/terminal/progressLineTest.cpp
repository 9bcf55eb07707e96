// The progress line's decisions, on a screen of the test's own with a clock
// that moves only when the test moves it: when it draws, what, how often it
// reads the clock, and that it clears what it drew.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "progressLine.h"

namespace {

using std::chrono::milliseconds;

constexpr std::uint64_t mebibyte = std::uint64_t{1} << 20;

// A terminal that records what is shown, and a clock the test sets.
struct watchedScreen {
  std::chrono::steady_clock::time_point time{};
  int clockReads = 0;
  std::vector<std::string> shown;

  progressScreen screen(bool isTerminal = true) {
    progressScreen made;
    made.isTerminal = isTerminal;
    made.now = [this] {
      ++clockReads;
      return time;
    };
    made.show = [this](const char* bytes, std::size_t count) { shown.emplace_back(bytes, count); };
    return made;
  }
  void wait(milliseconds span) { time += span; }
};

const std::string clearedReadingLine = "\r" + std::string(23, ' ') + "\r";

TEST(progressLineDecisions, ShowsNothingUntilTheStepHasTakenASecond) {
  watchedScreen watched;
  {
    progressLine line("reading", progressUnit::bytesRead, 100 * mebibyte, watched.screen());
    line.advanceBy(8 * mebibyte);
    watched.wait(milliseconds(999));
    line.advanceBy(8 * mebibyte);
    EXPECT_TRUE(watched.shown.empty());
    watched.wait(milliseconds(1));
    line.advanceBy(9 * mebibyte);
    EXPECT_EQ(watched.shown, std::vector<std::string>{"\rlextumbler: reading 25%"});
  }
  EXPECT_EQ(watched.shown.back(), clearedReadingLine);
}

TEST(progressLineDecisions, RedrawsAFewTimesASecondAndOnlyWhenThePercentageMoves) {
  watchedScreen watched;
  progressLine line("writing", progressUnit::wordsWritten, 100 * progressLine::wordsBetweenLooks,
                    watched.screen());
  watched.wait(milliseconds(1500));
  line.advanceBy(10 * progressLine::wordsBetweenLooks);  // drawn: 10%
  watched.wait(milliseconds(100));
  line.advanceBy(10 * progressLine::wordsBetweenLooks);  // too soon after: 20% waits
  watched.wait(milliseconds(300));
  line.advanceBy(progressLine::wordsBetweenLooks / 2);  // due, but not a look yet
  line.advanceBy(progressLine::wordsBetweenLooks / 2);  // 21%
  watched.wait(milliseconds(300));
  line.advanceBy(progressLine::wordsBetweenLooks / 4);  // still 21%: no look, nothing new
  line.advanceBy(progressLine::wordsBetweenLooks);      // 22%
  watched.wait(milliseconds(300));
  line.advanceBy(200 * progressLine::wordsBetweenLooks);  // past the size: 100%
  EXPECT_EQ(watched.shown,
            (std::vector<std::string>{"\rlextumbler: writing 10%", "\rlextumbler: writing 21%",
                                      "\rlextumbler: writing 22%", "\rlextumbler: writing 100%"}));
}

// A pipe's size is unknown: the line counts the megabytes read, and clears
// the widest it drew.
TEST(progressLineDecisions, AStepOfUnknownSizeShowsTheMegabytesDone) {
  constexpr std::uint64_t megabyte = progressLine::bytesInAMegabyte;
  watchedScreen watched;
  {
    progressLine line("reading", progressUnit::bytesRead, progressLine::unknownSize,
                      watched.screen());
    line.advanceBy(9 * megabyte);
    watched.wait(milliseconds(1000));
    line.advanceBy(5 * megabyte);  // 14 MB
    watched.wait(milliseconds(300));
    line.advanceBy(1234 * megabyte);
    EXPECT_EQ(watched.shown, (std::vector<std::string>{"\rlextumbler: reading 14 MB",
                                                       "\rlextumbler: reading 1248 MB"}));
  }
  EXPECT_EQ(watched.shown.back(),
            "\r" + std::string(sizeof "lextumbler: reading 1248 MB" - 1, ' ') + "\r");
}

TEST(progressLineDecisions, ReadsTheClockOnlyOnceAStrideOfWork) {
  watchedScreen watched;
  progressLine line("reading", progressUnit::bytesRead, 1000 * mebibyte, watched.screen());
  const int readsAtStart = watched.clockReads;
  // 256 KiB blocks, as the word reader reports them.
  for (int block = 0; block < 4 * 64; ++block) line.advanceBy(mebibyte / 4);
  EXPECT_EQ(watched.clockReads - readsAtStart, 64 / 4);
}

TEST(progressLineDecisions, StepsThatAreNeverShown) {
  const struct {
    const char* what;
    bool isTerminal;
    std::uint64_t stepSize;
    std::uint64_t doneWhenLate;  // the work done when the clock is past the quiet second
  } cases[] = {
      {"not a terminal", false, 100 * mebibyte, 50 * mebibyte},
      {"size unknown (a pipe)", true, 0, 50 * mebibyte},
      {"done at the first look that is late enough", true, 100 * mebibyte, 100 * mebibyte},
      {"smaller than a stride", true, mebibyte, mebibyte},
  };
  for (const auto& test : cases) {
    watchedScreen watched;
    {
      progressLine line("reading", progressUnit::bytesRead, test.stepSize,
                        watched.screen(test.isTerminal));
      watched.wait(milliseconds(5000));
      line.advanceBy(test.doneWhenLate);
    }
    EXPECT_TRUE(watched.shown.empty()) << test.what;
    if (!test.isTerminal) {
      EXPECT_EQ(watched.clockReads, 0) << test.what;
    }
  }
}

// A step that reads within a step that writes: each line shows the work
// told to it alone, as a progress handed to the reading and writing code.
TEST(progressLineDecisions, EachLineShowsTheWorkToldToItAlone) {
  watchedScreen outer;
  watchedScreen inner;
  progressLine writing("writing", progressUnit::wordsWritten, 100 * progressLine::wordsBetweenLooks,
                       outer.screen());
  outer.wait(milliseconds(2000));
  {
    progressLine reading("reading", progressUnit::bytesRead, 100 * mebibyte, inner.screen());
    inner.wait(milliseconds(2000));
    progress& toldOfReading = reading;
    toldOfReading.advanceBy(30 * mebibyte);
    EXPECT_EQ(inner.shown, std::vector<std::string>{"\rlextumbler: reading 30%"});
    EXPECT_TRUE(outer.shown.empty());
  }
  progress& toldOfWriting = writing;
  toldOfWriting.advanceBy(40 * progressLine::wordsBetweenLooks);
  EXPECT_EQ(inner.shown.size(), 2u);  // the line and its clearing
  EXPECT_EQ(outer.shown, std::vector<std::string>{"\rlextumbler: writing 40%"});
}

}  // namespace
