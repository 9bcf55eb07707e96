// The built lextumbler run as a user runs it: in a scratch folder, with
// scripted standard input and a frozen clock (faketime, TZ=UTC), so that the
// random seed and the output file's name are known. Standard output, standard
// error, the exit code and every file left in the folder are compared byte for
// byte with what the dialogue must produce.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dialogueTexts.h"
#include "programRun.h"

namespace {

using namespace lextumblerRun;
using programRun::ScratchFolder;

// ---- file layouts ----

std::string formatted(const Words& words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) text += words[i] + (i % 10 == 9 ? "\n" : " ");
  return text;
}

// ---- the clock and the draw ----

unsigned epochOf(const std::string& clock) {
  std::tm broken{};
  if (strptime(clock.c_str(), "%Y-%m-%d %H:%M:%S", &broken) == nullptr) std::abort();
  return static_cast<unsigned>(timegm(&broken));
}

struct Generation {
  std::string trace;  // what the draw prints, including the empty-bag lines
  Words drawn;
};

// Replays the program's draws: the generator is seeded once per run with the
// frozen clock, and every draw from a non-empty bag uses one rand() value.
class DrawReplay {
 public:
  DrawReplay(Words startingBag, const std::string& clock) : bag(std::move(startingBag)) {
    std::srand(epochOf(clock));
  }

  Generation draw(long long wanted) {
    Generation generation;
    for (long long i = 0; i < wanted; ++i) {
      if (bag.empty()) {
        generation.trace += " there are no more words in the bag! \n";
        generation.drawn.push_back("");
      } else {
        int size = static_cast<int>(bag.size());
        int index = std::rand() % size;
        generation.trace += "number of available words = " + std::to_string(size) + "\n" +
                            "index = " + std::to_string(index) + "\n";
        generation.drawn.push_back(bag[index]);
        bag.erase(bag.begin() + index);
      }
      if (bag.empty()) {
        generation.trace += bagRanEmpty;
        break;
      }
    }
    return generation;
  }

  Words bag;
};

// ---- the dialogue ----

TEST(Dialogue, FirstRunWithoutResourceFileAppendsAFileAndCreatesTheResource) {
  ScratchFolder folder;
  const std::string appended = "  alpha\tbeta\r\n\n gamma,  delta\v\fepsilon";
  folder.write("words.txt", appended);

  RunSettings settings;
  settings.fileCreationMask = 027;
  auto outcome = runLextumbler(folder, "a\nwords.txt\ny\nx\nn\n", settings);

  expectRun(outcome, appendThenLookOutput(0, 5), cannotLoad(resourceName));
  EXPECT_EQ(programRun::snapshot(folder.path()),
            (Folder{{resourceName, "alpha beta gamma, delta epsilon "}, {"words.txt", appended}}));
  EXPECT_EQ(programRun::permissionBits(folder / resourceName), 0640u);
}

TEST(Dialogue, ShippedSampleFillsAnEmptyBag) {
  ScratchFolder folder;
  ASSERT_TRUE(std::filesystem::copy_file(LEXTUMBLER_SAMPLE, folder / "sample.txt"))
      << "the sample the quick start appends is missing: " << LEXTUMBLER_SAMPLE;
  const std::string sample = programRun::readFile(folder / "sample.txt");
  Words sampleWords;
  std::istringstream reader(sample);
  for (std::string word; reader >> word;) sampleWords.push_back(word);
  ASSERT_FALSE(sampleWords.empty());

  auto outcome = runLextumbler(folder, appendThenLookInput("sample.txt"));

  expectRun(outcome, appendThenLookOutput(0, sampleWords.size()), cannotLoad(resourceName));
  EXPECT_EQ(programRun::snapshot(folder.path()),
            (Folder{{resourceName, plain(sampleWords)}, {"sample.txt", sample}}));
}

TEST(Dialogue, GenerationsDrawSeededWordsIntoTimeNamedFilesAndTheNextRunStartsFromWhatIsLeft) {
  struct Layout {
    const char* answer;
    std::string (*layout)(const Words&);
  };
  for (const Layout& layout : {Layout{"N", plain}, Layout{"y", formatted}}) {
    SCOPED_TRACE(std::string("formatting answer ") + layout.answer);
    ScratchFolder folder;
    const Words bag = wordsOf("word", 14);
    folder.write(resourceName, plain(bag));
    chmod((folder / resourceName).c_str(), 0640);

    // Two generations in one run: the second continues the same random
    // sequence and, in the same second, must not replace the first file.
    DrawReplay replay(bag, defaultClock);
    Generation first = replay.draw(11);
    size_t afterFirst = replay.bag.size();
    Generation second = replay.draw(1);
    auto outcome =
        runLextumbler(folder, std::string("N\n11\n") + layout.answer + "\ny\nN 1 n\nn\n");

    expectRun(outcome,
              banner() + passHead(14) + countQuestion + formatQuestion + first.trace +
                  sizeLine(afterFirst) + continueQuestion + passHead(afterFirst) + countQuestion +
                  formatQuestion + second.trace + sizeLine(replay.bag.size()) + continueQuestion +
                  goodbye,
              "");
    EXPECT_EQ(programRun::snapshot(folder.path()),
              (Folder{{resourceName, plain(replay.bag)},
                      {defaultOutputName, layout.layout(first.drawn)},
                      {"TueMar051407092013LT-2.txt", plain(second.drawn)}}));
    EXPECT_EQ(programRun::permissionBits(folder / resourceName), 0640u);

    // A new run loads the rest; asking for more than is left empties the bag.
    DrawReplay restart(replay.bag, defaultClock);
    const size_t left = restart.bag.size();
    Generation last = restart.draw(5);
    Folder expected = programRun::snapshot(folder.path());
    expected[resourceName] = "";
    expected["TueMar051407092013LT-3.txt"] = plain(last.drawn);

    outcome = runLextumbler(folder, "n\n5\nn\nn\n");

    expectRun(outcome,
              banner() + passHead(left) + countQuestion + formatQuestion + last.trace +
                  sizeLine(0) + continueQuestion + goodbye,
              "");
    EXPECT_EQ(programRun::snapshot(folder.path()), expected);
  }
}

TEST(Dialogue, OutputFileIsNamedFromTheLocalTimeWithATwoDigitDay) {
  const std::vector<std::pair<std::string, std::string>> clocks = {
      {"2013-03-05 14:07:09", "TueMar051407092013LT.txt"},
      {"2013-12-27 23:59:01", "FriDec272359012013LT.txt"},
      {"2024-02-29 00:00:00", "ThuFeb290000002024LT.txt"},
  };
  for (const auto& [clock, name] : clocks) {
    SCOPED_TRACE(clock);
    ScratchFolder folder;
    folder.write(resourceName, "ant bee ");

    RunSettings settings;
    settings.clock = clock;
    auto outcome = runLextumbler(folder, "N\n0\nn\nn\n", settings);

    expectRun(outcome,
              banner() + passHead(2) + countQuestion + formatQuestion + sizeLine(2) +
                  continueQuestion + goodbye,
              "");
    EXPECT_EQ(programRun::snapshot(folder.path()),
              (Folder{{resourceName, "ant bee "}, {name, ""}}));
  }
}

TEST(Dialogue, OutputFileNeverReplacesAnExistingEntry) {
  struct Case {
    const char* existing;
    void (*prepare)(const ScratchFolder&);
    const char* expectedName;
  };
  const Case cases[] = {
      {"an earlier output file",
       [](const ScratchFolder& f) { f.write("TueMar051407092013LT.txt", "earlier words "); },
       "TueMar051407092013LT-2.txt"},
      {"a folder",
       [](const ScratchFolder& f) {
         std::filesystem::create_directory(f / "TueMar051407092013LT.txt");
       },
       "TueMar051407092013LT-2.txt"},
      {"a dangling symbolic link",
       [](const ScratchFolder& f) {
         std::filesystem::create_symlink("nowhere", f / "TueMar051407092013LT.txt");
       },
       "TueMar051407092013LT-2.txt"},
      {"the first two names",
       [](const ScratchFolder& f) {
         f.write("TueMar051407092013LT.txt", "one ");
         f.write("TueMar051407092013LT-2.txt", "two ");
       },
       "TueMar051407092013LT-3.txt"},
      {"the first and third names",
       [](const ScratchFolder& f) {
         f.write("TueMar051407092013LT.txt", "one ");
         f.write("TueMar051407092013LT-3.txt", "three ");
       },
       "TueMar051407092013LT-2.txt"},
  };
  const Words bag = {"ant", "bee", "cat"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing);
    ScratchFolder folder;
    folder.write(resourceName, plain(bag));
    c.prepare(folder);
    Folder expected = programRun::snapshot(folder.path());
    DrawReplay replay(bag, defaultClock);
    Generation generation = replay.draw(2);
    expected[resourceName] = plain(replay.bag);
    expected[c.expectedName] = formatted(generation.drawn);

    auto outcome = runLextumbler(folder, "N\n2\nY\nn\n");

    expectRun(outcome,
              banner() + passHead(3) + countQuestion + formatQuestion + generation.trace +
                  sizeLine(1) + continueQuestion + goodbye,
              "");
    EXPECT_EQ(programRun::snapshot(folder.path()), expected);
  }
}

TEST(Dialogue, AnswersAreTakenFromTheInputAsFormattedReadsTakeThem) {
  struct Case {
    std::string input;
    std::string beforeDraw;           // printed after the first pass head
    std::optional<long long> wanted;  // the count of a generation, if one happens
    bool formattedOutput;
    std::string afterGeneration;  // printed after the size line (or after beforeDraw)
  };
  const std::string toDraw = countQuestion + formatQuestion;
  const std::string ending = continueQuestion + goodbye;
  const std::vector<Case> cases = {
      {"yes\n", noMenuOption + continueQuestion, {}, false, goodbye},
      {"x\nyes\n",
       noMenuOption + continueQuestion + passHead(12) + noMenuOption + continueQuestion,
       {},
       false,
       goodbye},
      {"\n \t\nx\n\n\n  \nn\n", noMenuOption + continueQuestion, {}, false, goodbye},
      {"Nine\n3\nn\nn\n", countQuestion + badEntry + formatQuestion, 3, false, ending},
      {"N 5 y\nn\n", toDraw, 5, true, ending},
      {"n\n12abc\n", toDraw + notAFormatChoice, 12, false, ending},
      {"N\n+7\nyes\n", toDraw, 7, true, ending},
      {"N\n007\nno\n", toDraw, 7, false, ending},
      {"N\nabc\nx\n7\nN\nn\n", countQuestion + badEntry + badEntry + formatQuestion, 7, false,
       ending},
      {"N\n2147483648\n-2147483649\n1\nn\nn\n",
       countQuestion + badEntry + badEntry + formatQuestion, 1, false, ending},
      {"N\n2147483647\nn\nn\n", toDraw, 2147483647, false, ending},
      {"N\n0\nn\nn\n", toDraw, 0, false, ending},
      {"N\n-4\ny\nn\n", toDraw, -4, true, ending},
  };
  const Words bag = wordsOf("w", 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.input));
    ScratchFolder folder;
    folder.write(resourceName, plain(bag));
    DrawReplay replay(bag, defaultClock);
    std::string expectedOutput = banner() + passHead(12) + c.beforeDraw;
    Folder expectedFiles{{resourceName, plain(bag)}};
    if (c.wanted) {
      Generation generation = replay.draw(*c.wanted);
      expectedOutput += generation.trace + sizeLine(replay.bag.size());
      expectedFiles[resourceName] = plain(replay.bag);
      expectedFiles[defaultOutputName] =
          c.formattedOutput ? formatted(generation.drawn) : plain(generation.drawn);
    }
    expectedOutput += c.afterGeneration;

    auto outcome = runLextumbler(folder, c.input);

    expectRun(outcome, expectedOutput, "");
    EXPECT_EQ(programRun::snapshot(folder.path()), expectedFiles);
  }
}

TEST(Dialogue, DrawFromAnEmptyBagWritesOneEmptyWord) {
  ScratchFolder folder;
  folder.write(resourceName, "");

  auto outcome = runLextumbler(folder, "N\n2\nn\nn\n");

  expectRun(outcome,
            banner() + passHead(0) + countQuestion + formatQuestion +
                " there are no more words in the bag! \n" + bagRanEmpty + sizeLine(0) +
                continueQuestion + goodbye,
            "");
  EXPECT_EQ(programRun::snapshot(folder.path()),
            (Folder{{resourceName, ""}, {defaultOutputName, " "}}));
}

TEST(Dialogue, EndOfInputAtAnyQuestionSaysGoodbyeWithoutAHalfDoneAction) {
  // The resource file is not in the layout the program writes, so any
  // write-back shows in its bytes.
  const std::string resource = "ant\nbee  cat\n\tdog eel fox";
  struct Case {
    std::string input;
    std::string afterHead;
    std::optional<std::string> rewrittenResource;
  };
  const std::vector<Case> cases = {
      {"", goodbye, {}},
      {" \n\n\t", goodbye, {}},
      {"A", appendQuestion + goodbye, {}},
      {"A\n", appendQuestion + goodbye, {}},
      {"N", countQuestion + goodbye, {}},
      {"N\nabc\n", countQuestion + badEntry + goodbye, {}},
      {"N\nabc", countQuestion + badEntry + goodbye, {}},
      {"N\n3\n", countQuestion + formatQuestion + goodbye, {}},
      {"x", noMenuOption + continueQuestion + goodbye, {}},
      {"x\ny\n", noMenuOption + continueQuestion + passHead(6) + goodbye, {}},
      {"A words.txt y", appendQuestion + continueQuestion + passHead(8) + goodbye,
       "ant bee cat dog eel fox gnu hen "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.input));
    ScratchFolder folder;
    folder.write(resourceName, resource);
    folder.write("words.txt", "gnu hen");

    auto outcome = runLextumbler(folder, c.input);

    expectRun(outcome, banner() + passHead(6) + c.afterHead, "");
    EXPECT_EQ(
        programRun::snapshot(folder.path()),
        (Folder{{resourceName, c.rewrittenResource.value_or(resource)}, {"words.txt", "gnu hen"}}));
  }
}

// ---- menu A ----

TEST(Append, AddsTheNamedFilesWordsAndAlwaysWritesTheBagBack) {
  const std::string longName = "a-file-name-of-forty-characters-long.txt";
  ASSERT_EQ(longName.size(), 40u);
  struct Case {
    std::string input;
    std::string afterHead;
    std::string standardError;
    std::string resourceAfter;
  };
  const std::vector<Case> cases = {
      {"A\nmy\nn\n", appendQuestion + continueQuestion + goodbye, "", "ant bee cat dog, eel "},
      {"A my words.txt\n", appendQuestion + continueQuestion + goodbye, "",
       "ant bee cat dog, eel "},
      {"A\n" + longName + "\nn\n", appendQuestion + continueQuestion + goodbye, "",
       "ant bee cat fox "},
      {"A\nthing3.txt\nn\n", appendQuestion + continueQuestion + goodbye, "",
       "ant bee cat ant bee cat "},
      {"A\nmissing.txt\nn\n", appendQuestion + continueQuestion + goodbye,
       cannotAppend("missing.txt"), "ant bee cat "},
      {"A\nsub\nn\n", appendQuestion + continueQuestion + goodbye, cannotAppend("sub"),
       "ant bee cat "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.input));
    ScratchFolder folder;
    folder.write(resourceName, "ant\nbee\tcat");
    folder.write("my", "dog,\n\neel\n");
    folder.write(longName, "fox");
    std::filesystem::create_directory(folder / "sub");
    Folder expected = programRun::snapshot(folder.path());
    expected[resourceName] = c.resourceAfter;

    auto outcome = runLextumbler(folder, c.input);

    expectRun(outcome, banner() + passHead(3) + c.afterHead, c.standardError);
    EXPECT_EQ(programRun::snapshot(folder.path()), expected);
  }
}

// ---- the output file ----

TEST(OutputFile, ThatFailsWhileWritingIsRemovedAndTheDrawnWordsStayInTheBag) {
  // Under a 100-byte file size limit the output of four long words cannot
  // be written; nor can the bag, so the old resource file must survive too.
  ScratchFolder folder;
  const Words bag = wordsOf("a-rather-long-word-to-fill-the-file-", 5);
  const std::string resource = "\n" + plain(bag) + "\n";
  folder.write(resourceName, resource);
  DrawReplay replay(bag, defaultClock);
  Generation generation = replay.draw(4);

  RunSettings settings;
  settings.fileSizeLimit = 100;
  auto outcome = runLextumbler(folder, "N\n4\ny\ny\nx\nn\n", settings);

  expectRun(outcome,
            banner() + passHead(5) + countQuestion + formatQuestion + generation.trace +
                sizeLine(5) + continueQuestion + passHead(5) + noMenuOption + continueQuestion +
                goodbye,
            cannotWrite(defaultOutputName) + cannotWrite(resourceName));
  EXPECT_EQ(programRun::snapshot(folder.path()), (Folder{{resourceName, resource}}));
}

TEST(OutputFile, InAFolderThatRefusesNewFilesTheDrawnWordsStayAndTheBagFileIsUntouched) {
  if (auto reason = whyNobodyCannotRun()) GTEST_SKIP() << *reason;
  ScratchFolder tools;
  RunSettings asNobody;
  asNobody.program = programCopyFor(tools);
  asNobody.user = nobody;
  ScratchFolder folder;
  chmod(folder.path().c_str(), 0755);  // root's folder: nobody may read it but not add to it
  const Words bag = {"ant", "bee", "cat", "dog", "eel"};
  folder.write(resourceName, "ant\nbee cat dog eel");
  own(folder / resourceName, nobody, 0640);
  DrawReplay replay(bag, defaultClock);
  Generation generation = replay.draw(3);

  auto outcome = runLextumbler(folder, "N\n3\nn\ny\nx\nn\n", asNobody);

  expectRun(outcome,
            banner() + passHead(5) + countQuestion + formatQuestion + generation.trace +
                sizeLine(5) + continueQuestion + passHead(5) + noMenuOption + continueQuestion +
                goodbye,
            cannotSave(defaultOutputName));
  EXPECT_EQ(programRun::snapshot(folder.path()), (Folder{{resourceName, "ant\nbee cat dog eel"}}));
  EXPECT_EQ(programRun::permissionBits(folder / resourceName), 0640u);
}

// ---- the resource file ----

TEST(ResourceFile, WriteFailureKeepsTheOldFileAndTheBagReturnsToItsWords) {
  ScratchFolder folder;
  const std::string resource = "ant\nbee\ncat";
  const std::string many = plain(wordsOf("appended-", 30));
  folder.write(resourceName, resource);
  folder.write("many.txt", many);

  RunSettings settings;
  settings.fileSizeLimit = 100;
  auto outcome = runLextumbler(folder, appendThenLookInput("many.txt"), settings);

  expectRun(outcome, appendThenLookOutput(3, 3), cannotWrite(resourceName));
  EXPECT_EQ(programRun::snapshot(folder.path()),
            (Folder{{resourceName, resource}, {"many.txt", many}}));
}

TEST(ResourceFile, WithoutAnyWriteBitIsNotReplacedEvenForRoot) {
  ScratchFolder folder;
  const std::string resource = "ant\nbee\ncat";
  folder.write(resourceName, resource);
  chmod((folder / resourceName).c_str(), 0444);
  folder.write("words.txt", "dog eel");

  auto outcome = runLextumbler(folder, appendThenLookInput("words.txt"));

  expectRun(outcome, appendThenLookOutput(3, 3), resourceNotWritable);
  EXPECT_EQ(programRun::snapshot(folder.path()),
            (Folder{{resourceName, resource}, {"words.txt", "dog eel"}}));
  EXPECT_EQ(programRun::permissionBits(folder / resourceName), 0444u);
}

TEST(ResourceFile, SymbolicLinkStaysALinkAndItsTargetGetsTheBag) {
  ScratchFolder folder;
  std::filesystem::create_directory(folder / "store");
  folder.write("store/bag.txt", "ant\nbee");
  chmod((folder / "store/bag.txt").c_str(), 0600);
  std::filesystem::create_symlink("store/bag.txt", folder / resourceName);
  folder.write("words.txt", "cat");

  auto outcome = runLextumbler(folder, "A\nwords.txt\nn\n");

  expectRun(outcome, banner() + passHead(2) + appendQuestion + continueQuestion + goodbye, "");
  EXPECT_EQ(programRun::snapshot(folder.path()), (Folder{{resourceName, "<link to store/bag.txt>"},
                                                         {"store", "<folder>"},
                                                         {"store/bag.txt", "ant bee cat "},
                                                         {"words.txt", "cat"}}));
  EXPECT_EQ(programRun::permissionBits(folder / "store/bag.txt"), 0600u);
}

TEST(ResourceFile, UnreadableAtStartIsNeverOverwrittenAndTheBagIsKept) {
  struct Case {
    const char* what;
    bool asNobody;
    void (*prepare)(const ScratchFolder&);
  };
  const Case cases[] = {
      {"a folder", false,
       [](const ScratchFolder& f) {
         std::filesystem::create_directory(f / resourceName);
         f.write(resourceName + "/inside", "ant bee ");
       }},
      {"a file without read permission", true,
       [](const ScratchFolder& f) {
         f.write(resourceName, "ant bee ");
         own(f / resourceName, nobody, 0200);
       }},
      {"a file without any permission", true,
       [](const ScratchFolder& f) {
         f.write(resourceName, "ant bee ");
         own(f / resourceName, nobody, 0);
       }},
  };
  auto nobodyProblem = whyNobodyCannotRun();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.asNobody && nobodyProblem) {
      std::cout << "[ SKIPPED  ] " << c.what << ": " << *nobodyProblem << "\n";
      continue;
    }
    ScratchFolder tools;
    RunSettings settings;
    ScratchFolder folder;
    if (c.asNobody) {
      settings.program = programCopyFor(tools);
      settings.user = nobody;
      own(folder.path(), nobody, 0755);  // nobody could make a new file and rename it over
    }
    c.prepare(folder);
    const mode_t modeBefore = programRun::permissionBits(folder / resourceName);
    Folder expected = programRun::snapshot(folder.path());
    expected["words.txt"] = "dog eel";
    expected[defaultOutputName] = "";
    folder.write("words.txt", "dog eel");

    // The appended words stay in the bag although neither write-back stores them.
    auto outcome = runLextumbler(folder, "A\nwords.txt\ny\nN\n0\nn\nn\n", settings);

    expectRun(outcome,
              banner() + passHead(0) + appendQuestion + continueQuestion + passHead(2) +
                  countQuestion + formatQuestion + sizeLine(2) + continueQuestion + goodbye,
              cannotLoad(resourceName) + resourceUntouchable + resourceUntouchable);
    EXPECT_EQ(programRun::snapshot(folder.path()), expected);
    EXPECT_EQ(programRun::permissionBits(folder / resourceName), modeBefore);
  }
  if (nobodyProblem) GTEST_SKIP() << "cases as the user nobody skipped: " << *nobodyProblem;
}

}  // namespace
