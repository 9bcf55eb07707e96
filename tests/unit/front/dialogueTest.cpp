/*
 * Runs the whole dialogue in this process, with typed input, both output streams and the clock
 * replaced, and compares every word it prints and the files it leaves. The expected text is put
 * together from shared pieces such as banner and passHead. Since the draws depend on the clock, a
 * fixed time makes them repeatable, and drawModel replays them on a copy of the bag to tell which
 * words must appear where. Runs under a limit on file size take place in a child process and
 * return their output as one string.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "dialogue.h"
#include "dialogueCases.h"
#include "dialogueTexts.h"
#include "drawModel.h"
#include "lextumbler.h"
#include "programRun.h"
#include "scratchFolder.h"
#include "wordLists.h"

namespace {

// Local time is UTC for every test here, so that names do not depend on the
// machine.
class dialogueRuns : public ::testing::Test {
 protected:
  // tzset makes the C library take up the changed TZ. The scratch folder below is a member, so it
  // is already entered when this runs.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  scratchFolder here{scratchFolder::entered};
};

struct transcript {
  std::string out;
  std::string err;
};

transcript runWith(const std::string& input, std::time_t now = defaultClockTime) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  // The clock stands still for the whole run, so two outputs of one run ask for the same
  // time-based name.
  console io{in, out, err, [now] { return now; }};
  EXPECT_EQ(runDialogue(io), 0);
  return {out.str(), err.str()};
}

// Runs each case in a folder of its own, which is the working folder for
// the run.
void expectCases(const std::vector<dialogueCase>& cases) {
  for (const dialogueCase& run : cases) {
    SCOPED_TRACE("input " + printable(run.input));
    scratchFolder folder(scratchFolder::entered);
    prepareFolder(folder, run);
    const transcript result = runWith(run.input);
    EXPECT_EQ(result.out, run.standardOutput);
    EXPECT_EQ(result.err, run.standardError);
    EXPECT_EQ(snapshot(folder.path()), run.entriesAfter);
  }
}

// Tuesday 5 March 2013, 14:07:09 UTC.
constexpr std::time_t tuesdayAfternoon = 1362492429;

}  // namespace

// Any run of blanks, tabs or line ends separates words, and the bag is stored with one blank after
// each word; the comma stays part of "three,". The second run finds the file, so it counts 3 words
// and has no complaint about loading.
TEST_F(dialogueRuns, FirstRunGrowsTheBagFromAFileAndCreatesTheResourceFile) {
  writeFile("words.txt", "one two\n\tthree,\n");
  const transcript run = runWith("A\nwords.txt\nn\n");
  EXPECT_EQ(run.out, banner() + passHead(0) + appendQuestion + continueQuestion + goodbye);
  EXPECT_EQ(run.err, "for some reason the file thing3.txt cannot be opened for loading \n");
  EXPECT_EQ(readFile("thing3.txt"), "one two three, ");

  const transcript next = runWith("x n");
  EXPECT_EQ(next.out, banner() + passHead(3) + noMenuOption + continueQuestion + goodbye);
  EXPECT_EQ(next.err, "");
}

TEST_F(dialogueRuns, GenerationMovesDrawnWordsFromTheBagToATimeNamedFile) {
  wordList bag;
  for (int word = 0; word < 12; ++word) bag.push_back("w" + std::to_string(word));
  writeFile("thing3.txt", plain(bag));
  // Replay the draws on a model of the bag to know which words went where.
  drawModel replay(bag, defaultClockTime);
  // The two draws must be replayed in this order on the same model, since the second starts from
  // the bag and the random state that the first left behind.
  const drawOutcome first = replay.drawGeneration(11);
  const drawOutcome second = replay.drawGeneration(1);
  // First 11 words, formatted, and go on; then 1 word, not formatted, and stop. Together they take
  // all 12, so the bag file ends up empty.
  const transcript run = runWith("N\n11\ny\ny\nN 1 n\nn\n");
  EXPECT_EQ(run.out, banner() + passHead(12) + countQuestion + formatQuestion + first.trace +
                         sizeLine(1) + continueQuestion + passHead(1) + countQuestion +
                         formatQuestion + second.trace + sizeLine(0) + continueQuestion + goodbye);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readFile(defaultOutputName), formatted(first.drawn));
  // Same second: the second generation must not replace the first.
  EXPECT_EQ(readFile("TueMar051407092013LT-2.txt"), plain(second.drawn));
  EXPECT_EQ(readFile("thing3.txt"), "");
}

TEST_F(dialogueRuns, AnswersAreReadWordByWordLikeTypedInput) { expectCases(answerCases()); }

TEST_F(dialogueRuns, EndOfInputAtAnyQuestionSaysGoodbyeAndLeavesTheActionUndone) {
  expectCases(endOfInputCases());
}

TEST_F(dialogueRuns, LongFileNamesForAppendingWork) {
  const std::string longName = std::string(120, 'n') + ".txt";
  writeFile(longName, "far away");
  const transcript run = runWith("A " + longName + " n");
  EXPECT_EQ(run.err, "for some reason the file thing3.txt cannot be opened for loading \n");
  EXPECT_EQ(readFile("thing3.txt"), "far away ");
}

TEST_F(dialogueRuns, OutputThatCannotBeWrittenPutsTheDrawnWordsBack) {
  wordList bag;
  for (int word = 0; word < 100; ++word) bag.push_back("word" + std::to_string(word));
  const std::string words = plain(bag);
  writeFile("thing3.txt", words);
  const std::string drawTrace = drawModel(bag, defaultClockTime).drawGeneration(60).trace;
  // Sixty words with their blanks take at least 410 bytes, and the full bag takes 690, so under a
  // limit of 200 neither the output nor the bag can be written. That is why two messages are
  // expected, a size line of 100, and a bag file with its old content.
  const std::string result = inChildProcess({false, 200}, [] {
    const transcript run = runWith("N 60 n n");
    return run.out + "|" + run.err;
  });
  EXPECT_EQ(result, banner() + passHead(100) + countQuestion + formatQuestion + drawTrace +
                        sizeLine(100) + continueQuestion + goodbye + "|" +
                        "for some reason the file " + defaultOutputName + " cannot be written " +
                        "for some reason the file thing3.txt cannot be written ");
  EXPECT_EQ(readFile("thing3.txt"), words);
  EXPECT_EQ(here.names(), std::vector<std::string>{"thing3.txt"});
}

TEST(dialogueOutputFileNameLine, FollowsTheSizeLineOnlyWhenTheOutputWasWritten) {
  const std::string stamp = "TueMar051407092013";
  // With a single word in the bag the only possible index is 0, so the trace is known without a
  // model.
  const std::string oneDraw = "number of available words = 1\nindex = 0\n" + bagRanEmpty;
  const struct {
    std::string answers;
    std::string takenName;  // an output file already there, or ""
    long fileSizeLimit;     // 0: no limit
    std::string nameLine;   // expected after the size line
  } cases[] = {
      {"N 1 n n", "", 0, "the words are in " + stamp + "LT.txt\n"},
      {"N 1 y n", stamp + "LT.txt", 0, "the words are in " + stamp + "LT-2.txt\n"},
      // Too long for the limit: the output is not written, the word stays.
      {"N 1 n n", "", 3, ""},
  };
  for (const auto& test : cases) {
    scratchFolder here(scratchFolder::entered);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Fourteen letters and a blank make 15 bytes, well over the limit of 3 in the last case.
    writeFile("thing3.txt", "sesquipedalian ");
    if (!test.takenName.empty()) writeFile(test.takenName, "earlier");
    const std::string out = inChildProcess({false, test.fileSizeLimit}, [&] {
      std::istringstream in(test.answers);
      std::ostringstream out;
      std::ostringstream err;
      // The last value switches on the line that names the output file; runWith leaves it out, and
      // the tests above expect no such line.
      console io{in, out, err, [] { return tuesdayAfternoon; }, true};
      runDialogue(io);
      return out.str();
    });
    // An empty nameLine also marks the case in which writing failed: the word went back, so the
    // bag counts 1 instead of 0.
    const std::size_t sizeAfter = test.nameLine.empty() ? 1 : 0;
    EXPECT_EQ(out, banner() + passHead(1) + countQuestion + formatQuestion + oneDraw +
                       sizeLine(sizeAfter) + test.nameLine + continueQuestion + goodbye)
        << test.answers << " with " << test.takenName;
  }
}
