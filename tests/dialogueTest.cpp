/*
 * Runs the dialogue on string streams with a fixed clock, then compares whole transcripts and the
 * files left behind. A test writes its files by bare name into a scratch folder, hands typed input
 * to runWith, and builds the expected output from the shared texts and drawTrace, which repeats
 * the random draws from the same seed. The last two tests check the time stamp and the choice of a
 * free output name directly.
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
#include "dialogueTexts.h"
#include "testSupport.h"

namespace {

// Tuesday 5 March 2013, 14:07:09 UTC.
constexpr std::time_t tuesdayAfternoon = 1362492429;
const std::string tuesdayOutput = "TueMar051407092013LT.txt";

// Local time is UTC for every test here, so that names do not depend on the
// machine.
class DialogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  scratchFolder here;
};

struct transcript {
  std::string out;
  std::string err;
};

transcript runWith(const std::string& input, std::time_t now = tuesdayAfternoon) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  // The clock stands still, so both the output's name and the seed of the draws are known
  // beforehand.
  console io{in, out, err, [now] { return now; }};
  EXPECT_EQ(runDialogue(io), 0);
  return {out.str(), err.str()};
}

// The trace of count draws from a bag of size words, seeded as the dialogue
// seeds it, with the empty-bag line where the bag runs out.
std::string drawTrace(int size, int count, std::time_t seed = tuesdayAfternoon) {
  // Seeding afresh on each call makes a trace start at the first random number, so two traces
  // within one expected string do not depend on the order they are evaluated in.
  std::srand(static_cast<unsigned>(seed));
  std::string trace;
  for (int draw = 0; draw < count; ++draw) {
    if (size == 0) {
      trace += " there are no more words in the bag! \n";
    } else {
      trace += "number of available words = " + std::to_string(size) +
               "\nindex = " + std::to_string(std::rand() % size) + "\n";
      --size;
    }
    // The trace ends with the draw that takes the last word: drawTrace(3, 12) holds three draws
    // and the empty-bag line, and the other nine add nothing. The branch for size 0 above is
    // therefore reached only when the caller passes 0.
    if (size == 0) return trace + bagRanEmpty;
  }
  return trace;
}

}  // namespace

TEST_F(DialogueTest, FirstRunGrowsTheBagFromAFileAndCreatesTheResourceFile) {
  writeFile("words.txt", "one two\n\tthree,\n");
  const transcript run = runWith("A\nwords.txt\nn\n");
  EXPECT_EQ(run.out, banner() + passHead(0) + appendQuestion + continueQuestion + goodbye);
  EXPECT_EQ(run.err, "for some reason the file thing3.txt cannot be opened for loading \n");
  EXPECT_EQ(readFile("thing3.txt"), "one two three, ");

  // The second run loads what the first one saved, three words, the comma being part of the last.
  const transcript next = runWith("x n");
  EXPECT_EQ(next.out, banner() + passHead(3) + noMenuOption + continueQuestion + goodbye);
  EXPECT_EQ(next.err, "");
}

TEST_F(DialogueTest, GenerationMovesDrawnWordsFromTheBagToATimeNamedFile) {
  writeFile("thing3.txt", "w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 ");
  const transcript run = runWith("N\n11\ny\ny\nN 1 n\nn\n");
  EXPECT_EQ(run.out, banner() + passHead(12) + countQuestion + formatQuestion + drawTrace(12, 11) +
                         sizeLine(1) + continueQuestion + passHead(1) + countQuestion +
                         formatQuestion + drawTrace(1, 1, tuesdayAfternoon) + sizeLine(0) +
                         continueQuestion + goodbye);
  EXPECT_EQ(run.err, "");

  // Replay the draws on a model of the bag to know which words went where.
  std::vector<std::string> bag;
  for (int word = 0; word < 12; ++word) bag.push_back("w" + std::to_string(word));
  std::srand(static_cast<unsigned>(tuesdayAfternoon));
  std::string formatted;
  for (int draw = 0; draw < 11; ++draw) {
    const std::size_t index = static_cast<std::size_t>(std::rand()) % bag.size();
    // draw counts from 0, so 9 is the tenth word, which ends its line; the eleventh is followed by
    // a blank.
    formatted += bag[index] + (draw == 9 ? "\n" : " ");
    // Erasing keeps the order of the words left, which the later indexes depend on. After 11 draws
    // from 12 words, bag[0] is the one word left for the second generation.
    bag.erase(bag.begin() + static_cast<long>(index));
  }
  EXPECT_EQ(readFile(tuesdayOutput), formatted);
  // Same second: the second generation must not replace the first.
  EXPECT_EQ(readFile("TueMar051407092013LT-2.txt"), bag[0] + " ");
  EXPECT_EQ(readFile("thing3.txt"), "");
}

TEST_F(DialogueTest, AnswersAreReadWordByWordLikeTypedInput) {
  // out holds what follows the banner and the first passHead. Menu, formatting and continue
  // answers take one letter each and leave the rest to the next question: after x, the word yes
  // continues with y, gives e to the menu and s to the next continue question. In 12abc the number
  // is 12 and a is the formatting answer. A file name stops at a blank, so my is tried and the w
  // of words.txt ends the dialogue.
  const struct {
    const char* input;
    std::string out;
    const char* err;
  } cases[] = {
      {"yes\n", noMenuOption + continueQuestion + goodbye, ""},
      {"x\nyes\n",
       noMenuOption + continueQuestion + passHead(3) + noMenuOption + continueQuestion + goodbye,
       ""},
      {"\n\n  n\nNine\n0\nn\n\nn\n",
       countQuestion + badEntry + formatQuestion + sizeLine(3) + continueQuestion + goodbye, ""},
      {"N 12abc\n",
       countQuestion + formatQuestion + notAFormatChoice + drawTrace(3, 12) + sizeLine(0) +
           continueQuestion + goodbye,
       ""},
      {"N\nabc\nx\n99999999999\n-99999999999\n+1 n n\n",
       countQuestion + badEntry + badEntry + badEntry + badEntry + formatQuestion +
           drawTrace(3, 1) + sizeLine(2) + continueQuestion + goodbye,
       ""},
      {"n 001 no",
       countQuestion + formatQuestion + drawTrace(3, 1) + sizeLine(2) + continueQuestion + goodbye,
       ""},
      {"N -4 Y n", countQuestion + formatQuestion + sizeLine(3) + continueQuestion + goodbye, ""},
      {"a my words.txt\n", appendQuestion + continueQuestion + goodbye,
       "for some reason the file my cannot be opened to append \n"},
  };
  for (const auto& test : cases) {
    scratchFolder folder;
    writeFile("thing3.txt", "alpha beta gamma ");
    const transcript run = runWith(test.input);
    EXPECT_EQ(run.out, banner() + passHead(3) + test.out) << "input: " << test.input;
    EXPECT_EQ(run.err, test.err) << "input: " << test.input;
  }
}

TEST_F(DialogueTest, EndOfInputAtAnyQuestionSaysGoodbyeAndLeavesTheActionUndone) {
  // With N 2 the count is read but the formatting answer is missing, so nothing may be drawn yet.
  // A lone + is a bad entry, like x.
  const struct {
    const char* input;
    std::string out;
  } cases[] = {
      {"", ""},
      {"  \n\n", ""},
      {"A", appendQuestion},
      {"N", countQuestion},
      {"N\nx", countQuestion + badEntry},
      {"N\n+", countQuestion + badEntry},
      {"N 2", countQuestion + formatQuestion},
      {"q", noMenuOption + continueQuestion},
  };
  for (const auto& test : cases) {
    scratchFolder folder;
    writeFile("thing3.txt", "alpha beta gamma ");
    const transcript run = runWith(test.input);
    EXPECT_EQ(run.out, banner() + passHead(3) + test.out + goodbye) << "input: " << test.input;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"thing3.txt"}) << "input: " << test.input;
    EXPECT_EQ(readFile("thing3.txt"), "alpha beta gamma ");
  }
}

TEST_F(DialogueTest, LongFileNamesForAppendingWork) {
  const std::string longName = std::string(120, 'n') + ".txt";
  writeFile(longName, "far away");
  const transcript run = runWith("A " + longName + " n");
  EXPECT_EQ(run.err, "for some reason the file thing3.txt cannot be opened for loading \n");
  EXPECT_EQ(readFile("thing3.txt"), "far away ");
}

TEST_F(DialogueTest, OutputThatCannotBeWrittenPutsTheDrawnWordsBack) {
  std::string words;
  for (int word = 0; word < 100; ++word) words += "word" + std::to_string(word) + " ";
  writeFile("thing3.txt", words);
  const std::string result = inChildProcess({false, 200}, [] {
    const transcript run = runWith("N 60 n n");
    return run.out + "|" + run.err;
  });
  // The 60 draws are traced as usual, yet the size is 100 again because the words went back into
  // the bag. Saving the bag fails as well, hence two messages.
  EXPECT_EQ(result, banner() + passHead(100) + countQuestion + formatQuestion + drawTrace(100, 60) +
                        sizeLine(100) + continueQuestion + goodbye + "|" +
                        "for some reason the file " + tuesdayOutput + " cannot be written " +
                        "for some reason the file thing3.txt cannot be written ");
  EXPECT_EQ(readFile("thing3.txt"), words);
  EXPECT_EQ(here.names(), std::vector<std::string>{"thing3.txt"});
}

TEST(OutputFileNames, StampIsWeekdayMonthDayTimeAndYear) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // Day, hour, minute and second take two digits each, with no separators: 05 14 07 09 and then
  // 2013 in the first case. The last case is a leap day.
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

TEST(OutputFileNames, TakenNamesAreSkippedNeverReplaced) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  scratchFolder here;
  EXPECT_EQ(outputFileNameFor(tuesdayAfternoon), tuesdayOutput);
  writeFile(tuesdayOutput, "earlier");
  EXPECT_EQ(outputFileNameFor(tuesdayAfternoon), "TueMar051407092013LT-2.txt");
  ::symlink("nowhere", "TueMar051407092013LT-2.txt");
  ::mkdir("TueMar051407092013LT-3.txt", 0755);
  // A symbolic link that leads nowhere and a folder count as taken just as a file does, so 2 and 3
  // are passed over.
  EXPECT_EQ(outputFileNameFor(tuesdayAfternoon), "TueMar051407092013LT-4.txt");
}
