// The built lextumbler run as a user runs it: in a scratch folder, with
// scripted standard input and a frozen clock (faketime, TZ=UTC), so that the
// random seed and the output file's name are known. Standard output, standard
// error, the exit code and every file left in the folder are compared byte for
// byte with what the dialogue must produce.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "dialogueCases.h"
#include "dialogueTexts.h"
#include "drawModel.h"
#include "lextumblerRun.h"
#include "scratchFolder.h"
#include "wordLists.h"

namespace {

// ---- the dialogue ----

TEST(Dialogue, FirstRunWithoutResourceFileAppendsAFileAndCreatesTheResource) {
  scratchFolder folder;
  // Blanks, a tab, a carriage return, line feeds, a vertical tab and a form feed part the five
  // words here. The bag file must end up with one blank after each word, and the comma must stay
  // part of "gamma,".
  const std::string appended = "  alpha\tbeta\r\n\n gamma,  delta\v\fepsilon";
  folder.write("words.txt", appended);

  runSettings settings;
  // A mask of 027 takes the group's write bit and all bits of others from 0666, so the newly made
  // bag file must have mode 0640, as checked at the end.
  settings.fileCreationMask = 027;
  // The small "a" must work as the menu's A does. After the append, "y" asks for another pass,
  // whose head shows the new word count; "x" is no menu option, and "n" ends the run.
  auto outcome = runLextumbler(folder, "a\nwords.txt\ny\nx\nn\n", settings);

  expectRun(outcome, appendThenLookOutput(0, 5), cannotLoad(resourceName));
  EXPECT_EQ(
      snapshot(folder.path()),
      (folderEntries{{resourceName, "alpha beta gamma, delta epsilon "}, {"words.txt", appended}}));
  EXPECT_EQ(permissionBits(folder / resourceName), 0640u);
}

TEST(Dialogue, ShippedSampleFillsAnEmptyBag) {
  scratchFolder folder;
  ASSERT_TRUE(std::filesystem::copy_file(LEXTUMBLER_SAMPLE, folder / "sample.txt"))
      << "the sample the quick start appends is missing: " << LEXTUMBLER_SAMPLE;
  const std::string sample = readFile(folder / "sample.txt");
  const wordList sampleWords = splitAtWhiteSpace(sample);
  // A sample without words would let the run below pass while appending nothing, since the
  // expected count and the expected bag are both derived from the sample itself.
  ASSERT_FALSE(sampleWords.empty());

  auto outcome = runLextumbler(folder, appendThenLookInput("sample.txt"));

  expectRun(outcome, appendThenLookOutput(0, sampleWords.size()), cannotLoad(resourceName));
  EXPECT_EQ(snapshot(folder.path()),
            (folderEntries{{resourceName, plain(sampleWords)}, {"sample.txt", sample}}));
}

TEST(Dialogue, GenerationsDrawSeededWordsIntoTimeNamedFilesAndTheNextRunStartsFromWhatIsLeft) {
  // Pairs an answer to the formatting question with the function that lays out the expected file,
  // so that one loop body covers both layouts.
  struct outputLayout {
    const char* answer;
    std::string (*layout)(const wordList&);
  };
  for (const outputLayout& layout : {outputLayout{"N", plain}, outputLayout{"y", formatted}}) {
    SCOPED_TRACE(std::string("formatting answer ") + layout.answer);
    scratchFolder folder;
    // Fourteen words are enough for three unequal draws: 11 leave 3, then 1 leaves 2, and the new
    // run asks for 5 of those 2. Eleven is also one more than the ten words of a formatted line,
    // so the formatted file needs a second line.
    const wordList bag = numberedWords("word", 14);
    folder.write(resourceName, plain(bag));
    // The mode is set before the run and checked after it, because writing the bag back must not
    // change its permissions.
    chmod((folder / resourceName).c_str(), 0640);

    // Two generations in one run: the second continues the same random
    // sequence and, in the same second, must not replace the first file.
    drawModel replay(bag, defaultClockTime);
    drawOutcome first = replay.drawGeneration(11);
    // Must be read between the two draws: the second one shrinks replay.words, while the expected
    // output needs the size after each.
    size_t afterFirst = replay.words.size();
    drawOutcome second = replay.drawGeneration(1);
    // The second generation's answers stand on one line, parted by blanks, and must be taken just
    // as answers on lines of their own.
    auto outcome =
        runLextumbler(folder, std::string("N\n11\n") + layout.answer + "\ny\nN 1 n\nn\n");

    expectRun(outcome,
              banner() + passHead(14) + countQuestion + formatQuestion + first.trace +
                  sizeLine(afterFirst) + continueQuestion + passHead(afterFirst) + countQuestion +
                  formatQuestion + second.trace + sizeLine(replay.words.size()) + continueQuestion +
                  goodbye,
              "");
    // The second file is plain in both rounds of the loop, since its answer is "n" whatever the
    // first generation's layout was.
    EXPECT_EQ(snapshot(folder.path()),
              (folderEntries{{resourceName, plain(replay.words)},
                             {defaultOutputName, layout.layout(first.drawn)},
                             {"TueMar051407092013LT-2.txt", plain(second.drawn)}}));
    EXPECT_EQ(permissionBits(folder / resourceName), 0640u);

    // A new run loads the rest; asking for more than is left empties the bag.
    drawModel restart(replay.words, defaultClockTime);
    const size_t left = restart.words.size();
    drawOutcome last = restart.drawGeneration(5);
    folderEntries expected = snapshot(folder.path());
    // An emptied bag leaves an empty resource file behind, not a removed one. The output gets the
    // suffix -3 because the first run's two files still lie in the folder and the clock has not
    // moved.
    expected[resourceName] = "";
    expected["TueMar051407092013LT-3.txt"] = plain(last.drawn);

    outcome = runLextumbler(folder, "n\n5\nn\nn\n");

    expectRun(outcome,
              banner() + passHead(left) + countQuestion + formatQuestion + last.trace +
                  sizeLine(0) + continueQuestion + goodbye,
              "");
    EXPECT_EQ(snapshot(folder.path()), expected);
  }
}

TEST(Dialogue, OutputFileIsNamedFromTheLocalTimeWithATwoDigitDay) {
  // The name is weekday, month, day, time, year and "LT": 2013-03-05 14:07:09 gives Tue Mar 05
  // 140709 2013. The first clock needs the day filled up with a zero, the last one has a leap day
  // and a time of all zeros.
  const std::vector<std::pair<std::string, std::string>> clocks = {
      {"2013-03-05 14:07:09", "TueMar051407092013LT.txt"},
      {"2013-12-27 23:59:01", "FriDec272359012013LT.txt"},
      {"2024-02-29 00:00:00", "ThuFeb290000002024LT.txt"},
  };
  for (const auto& [clock, name] : clocks) {
    SCOPED_TRACE(clock);
    scratchFolder folder;
    folder.write(resourceName, "ant bee ");

    runSettings settings;
    settings.clock = clock;
    // A draw of 0 words still makes its output file, an empty one, which is enough to check the
    // name while the bag keeps its bytes.
    auto outcome = runLextumbler(folder, "N\n0\nn\nn\n", settings);

    expectRun(outcome,
              banner() + passHead(2) + countQuestion + formatQuestion + sizeLine(2) +
                  continueQuestion + goodbye,
              "");
    EXPECT_EQ(snapshot(folder.path()), (folderEntries{{resourceName, "ant bee "}, {name, ""}}));
  }
}

TEST(Dialogue, OutputFileNeverReplacesAnExistingEntry) {
  struct testCase {
    const char* existing;
    // Puts the obstacle in place before the snapshot below is taken, so the comparison also shows
    // that the obstacle itself is unchanged.
    void (*prepare)(const scratchFolder&);
    const char* expectedName;
  };
  const testCase cases[] = {
      {"an earlier output file",
       [](const scratchFolder& f) { f.write("TueMar051407092013LT.txt", "earlier words "); },
       "TueMar051407092013LT-2.txt"},
      {"a folder",
       [](const scratchFolder& f) {
         std::filesystem::create_directory(f / "TueMar051407092013LT.txt");
       },
       "TueMar051407092013LT-2.txt"},
      {"a dangling symbolic link",
       [](const scratchFolder& f) {
         // A check that follows links would find nothing under this name and take it as free, and
         // a write through the link would make the file "nowhere". The link itself must count as
         // an entry.
         std::filesystem::create_symlink("nowhere", f / "TueMar051407092013LT.txt");
       },
       "TueMar051407092013LT-2.txt"},
      {"the first two names",
       [](const scratchFolder& f) {
         f.write("TueMar051407092013LT.txt", "one ");
         f.write("TueMar051407092013LT-2.txt", "two ");
       },
       "TueMar051407092013LT-3.txt"},
      {"the first and third names",
       [](const scratchFolder& f) {
         // The gap at -2 must be filled: the name is the first free one, not the one after the
         // highest number in use.
         f.write("TueMar051407092013LT.txt", "one ");
         f.write("TueMar051407092013LT-3.txt", "three ");
       },
       "TueMar051407092013LT-2.txt"},
  };
  const wordList bag = {"ant", "bee", "cat"};
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.existing);
    scratchFolder folder;
    folder.write(resourceName, plain(bag));
    c.prepare(folder);
    // Starts from the folder as prepared, then changes just two entries: the bag loses the drawn
    // words, and the output appears under the expected name. Any other difference after the run is
    // a failure.
    folderEntries expected = snapshot(folder.path());
    drawModel replay(bag, defaultClockTime);
    drawOutcome generation = replay.drawGeneration(2);
    expected[resourceName] = plain(replay.words);
    expected[c.expectedName] = formatted(generation.drawn);

    auto outcome = runLextumbler(folder, "N\n2\nY\nn\n");

    expectRun(outcome,
              banner() + passHead(3) + countQuestion + formatQuestion + generation.trace +
                  sizeLine(1) + continueQuestion + goodbye,
              "");
    EXPECT_EQ(snapshot(folder.path()), expected);
  }
}

// Runs each case in a folder of its own.
void expectCases(const std::vector<dialogueCase>& cases) {
  for (const dialogueCase& run : cases) {
    SCOPED_TRACE("input " + printable(run.input));
    scratchFolder folder;
    prepareFolder(folder, run);

    auto outcome = runLextumbler(folder, run.input);

    expectRun(outcome, run.standardOutput, run.standardError);
    // Compares the whole folder, so a stray file left by a half-done action fails the case as much
    // as a wrong one.
    EXPECT_EQ(snapshot(folder.path()), run.entriesAfter);
  }
}

TEST(Dialogue, AnswersAreTakenFromTheInputAsFormattedReadsTakeThem) { expectCases(answerCases()); }

TEST(Dialogue, DrawFromAnEmptyBagWritesOneEmptyWord) {
  scratchFolder folder;
  folder.write(resourceName, "");

  // Two words are asked for, but the draw stops at the first failure: the message comes once, and
  // the file holds a single blank, which is an empty word and its separator. A draw of 0 words
  // differs, as it leaves a file of no bytes.
  auto outcome = runLextumbler(folder, "N\n2\nn\nn\n");

  expectRun(outcome,
            banner() + passHead(0) + countQuestion + formatQuestion +
                " there are no more words in the bag! \n" + bagRanEmpty + sizeLine(0) +
                continueQuestion + goodbye,
            "");
  EXPECT_EQ(snapshot(folder.path()), (folderEntries{{resourceName, ""}, {defaultOutputName, " "}}));
}

TEST(Dialogue, EndOfInputAtAnyQuestionSaysGoodbyeWithoutAHalfDoneAction) {
  expectCases(endOfInputCases());
}

// ---- menu A ----

// Output to regular files is not held back while the bag is locked, since
// nobody reads it slowly: the bytes are the same as through pipes.
TEST(Dialogue, PrintsTheSameBytesToFilesAsToPipes) {
  // The bag grows from 300 to 303 words, a formatted draw of 12 leaves 291, and the request for
  // 400 then empties it, so the run covers an append and both layouts and prints a long trace.
  const std::string answers = "A\nmore.txt\ny\nN\n12\ny\ny\nN\n400\nn\nn\n";
  // Both runs need equal folders: with the same frozen clock they draw the same words, so their
  // output can differ just through where it is sent.
  const auto prepare = [](const scratchFolder& folder) {
    folder.write(resourceName, plain(numberedWords("word", 300)));
    folder.write("more.txt", "alpha beta\ngamma");
  };
  scratchFolder piped;
  prepare(piped);
  const runOutcome throughPipes = runLextumbler(piped, answers);
  scratchFolder toFiles;
  prepare(toFiles);
  runSettings settings;
  // The last "sh" becomes $0 of the script, so "$@" holds the whole program call. With exec the
  // program takes the shell's place, and the exit code checked below is its own.
  settings.runner = {"sh", "-c", "exec \"$@\" >out.txt 2>err.txt", "sh"};
  const runOutcome intoFiles = runLextumbler(toFiles, answers, settings);
  EXPECT_EQ(intoFiles.exitCode, 0);
  // EXPECT_TRUE on a comparison reports a mismatch without printing both long outputs, as
  // EXPECT_EQ would.
  EXPECT_TRUE(readFile(toFiles / "out.txt") == throughPipes.standardOutput);
  EXPECT_EQ(readFile(toFiles / "err.txt"), throughPipes.standardError);
  EXPECT_EQ(readFile(toFiles / resourceName), readFile(piped / resourceName));
}

TEST(Append, AddsTheNamedFilesWordsAndAlwaysWritesTheBagBack) {
  const std::string longName = "a-file-name-of-forty-characters-long.txt";
  ASSERT_EQ(longName.size(), 40u);
  struct testCase {
    std::string input;
    std::string afterHead;
    std::string standardError;
    std::string resourceAfter;
  };
  // In the second case the file name ends at the blank, so "my" is appended and "words.txt"
  // becomes the answer to the next question, which ends the run. Naming the bag's own file doubles
  // its words, so it must be read in full before it is replaced. A missing file or a folder gives
  // a message and adds nothing.
  const std::vector<testCase> cases = {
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
  for (const testCase& c : cases) {
    SCOPED_TRACE(printable(c.input));
    scratchFolder folder;
    // The line feed and the tab reveal the write-back: even where the append fails, the file must
    // turn into "ant bee cat ", with single blanks.
    folder.write(resourceName, "ant\nbee\tcat");
    folder.write("my", "dog,\n\neel\n");
    folder.write(longName, "fox");
    std::filesystem::create_directory(folder / "sub");
    folderEntries expected = snapshot(folder.path());
    expected[resourceName] = c.resourceAfter;

    auto outcome = runLextumbler(folder, c.input);

    expectRun(outcome, banner() + passHead(3) + c.afterHead, c.standardError);
    EXPECT_EQ(snapshot(folder.path()), expected);
  }
}

// ---- the output file ----

TEST(OutputFile, ThatFailsWhileWritingIsRemovedAndTheDrawnWordsStayInTheBag) {
  // Under a 100-byte file size limit the output of four long words cannot
  // be written; nor can the bag, so the old resource file must survive too.
  scratchFolder folder;
  // The prefix alone has 36 characters, so four words need at least 144 bytes and all five at
  // least 180; both the output and the bag go past the limit of 100.
  const wordList bag = numberedWords("a-rather-long-word-to-fill-the-file-", 5);
  // The line feeds around the words would be lost in any rewrite by the program, so they show that
  // the old file survived byte for byte.
  const std::string resource = "\n" + plain(bag) + "\n";
  folder.write(resourceName, resource);
  drawModel replay(bag, defaultClockTime);
  drawOutcome generation = replay.drawGeneration(4);

  runSettings settings;
  settings.fileSizeLimit = 100;
  auto outcome = runLextumbler(folder, "N\n4\ny\ny\nx\nn\n", settings);

  // The draws are traced before the output fails, so the trace is expected in full; the size line
  // then says 5, not 1, because the four words are back. Each failed write has its own message,
  // the output's before the bag's.
  expectRun(outcome,
            banner() + passHead(5) + countQuestion + formatQuestion + generation.trace +
                sizeLine(5) + continueQuestion + passHead(5) + noMenuOption + continueQuestion +
                goodbye,
            cannotWrite(defaultOutputName) + cannotWrite(resourceName));
  EXPECT_EQ(snapshot(folder.path()), (folderEntries{{resourceName, resource}}));
}

TEST(OutputFile, InAFolderThatRefusesNewFilesTheDrawnWordsStayAndTheBagFileIsUntouched) {
  // The case rests on permissions, which do not hold root back, so it needs a run as another user.
  if (auto reason = whyNobodyCannotRun()) GTEST_SKIP() << *reason;
  scratchFolder tools;
  runSettings asNobody;
  asNobody.program = programCopyFor(tools);
  asNobody.user = nobody;
  scratchFolder folder;
  chmod(folder.path().c_str(), 0755);  // root's folder: nobody may read it but not add to it
  const wordList bag = {"ant", "bee", "cat", "dog", "eel"};
  folder.write(resourceName, "ant\nbee cat dog eel");
  // The user nobody may write the bag file itself, so what stops the draw is the folder refusing
  // the output. The line feed after "ant" would become a blank if the bag were rewritten.
  own(folder / resourceName, nobody, 0640);
  drawModel replay(bag, defaultClockTime);
  drawOutcome generation = replay.drawGeneration(3);

  auto outcome = runLextumbler(folder, "N\n3\nn\ny\nx\nn\n", asNobody);

  // One message is expected, about the output; the bag has all five words again, and no complaint
  // about its file may follow.
  expectRun(outcome,
            banner() + passHead(5) + countQuestion + formatQuestion + generation.trace +
                sizeLine(5) + continueQuestion + passHead(5) + noMenuOption + continueQuestion +
                goodbye,
            cannotSave(defaultOutputName));
  EXPECT_EQ(snapshot(folder.path()), (folderEntries{{resourceName, "ant\nbee cat dog eel"}}));
  EXPECT_EQ(permissionBits(folder / resourceName), 0640u);
}

// ---- the resource file ----

TEST(ResourceFile, WriteFailureKeepsTheOldFileAndTheBagReturnsToItsWords) {
  scratchFolder folder;
  const std::string resource = "ant\nbee\ncat";
  // Thirty words of more than nine characters each need over 270 bytes, well past the 100 allowed
  // below.
  const std::string many = plain(numberedWords("appended-", 30));
  folder.write(resourceName, resource);
  folder.write("many.txt", many);

  runSettings settings;
  settings.fileSizeLimit = 100;
  auto outcome = runLextumbler(folder, appendThenLookInput("many.txt"), settings);

  // The second pass must show 3 words, not 33: after the failed write the bag in memory goes back
  // to what the file still holds.
  expectRun(outcome, appendThenLookOutput(3, 3), cannotWrite(resourceName));
  EXPECT_EQ(snapshot(folder.path()), (folderEntries{{resourceName, resource}, {"many.txt", many}}));
}

TEST(ResourceFile, WithoutAnyWriteBitIsNotReplacedEvenForRoot) {
  scratchFolder folder;
  const std::string resource = "ant\nbee\ncat";
  folder.write(resourceName, resource);
  // Root may open a file for writing whatever its mode, so trying to open it would not reveal the
  // refusal; the mode bits themselves have to be looked at.
  chmod((folder / resourceName).c_str(), 0444);
  folder.write("words.txt", "dog eel");

  auto outcome = runLextumbler(folder, appendThenLookInput("words.txt"));

  expectRun(outcome, appendThenLookOutput(3, 3), resourceNotWritable);
  EXPECT_EQ(snapshot(folder.path()),
            (folderEntries{{resourceName, resource}, {"words.txt", "dog eel"}}));
  EXPECT_EQ(permissionBits(folder / resourceName), 0444u);
}

TEST(ResourceFile, SymbolicLinkStaysALinkAndItsTargetGetsTheBag) {
  scratchFolder folder;
  std::filesystem::create_directory(folder / "store");
  folder.write("store/bag.txt", "ant\nbee");
  chmod((folder / "store/bag.txt").c_str(), 0600);
  // The target is relative to the link's folder. Renaming a new file over the link's own name
  // would turn the link into a regular file and leave the old words in the store.
  std::filesystem::create_symlink("store/bag.txt", folder / resourceName);
  folder.write("words.txt", "cat");

  auto outcome = runLextumbler(folder, "A\nwords.txt\nn\n");

  expectRun(outcome, banner() + passHead(2) + appendQuestion + continueQuestion + goodbye, "");
  EXPECT_EQ(snapshot(folder.path()), (folderEntries{{resourceName, "<link to store/bag.txt>"},
                                                    {"store", "<folder>"},
                                                    {"store/bag.txt", "ant bee cat "},
                                                    {"words.txt", "cat"}}));
  // The mode to keep is that of the target, set to 0600 above, not one given to a newly made file.
  EXPECT_EQ(permissionBits(folder / "store/bag.txt"), 0600u);
}

TEST(ResourceFile, UnreadableAtStartIsNeverOverwrittenAndTheBagIsKept) {
  struct testCase {
    const char* what;
    bool asNobody;
    void (*prepare)(const scratchFolder&);
    // Opened for writing, the file can still be locked; otherwise no action
    // can lock it, and each stops before it changes anything.
    bool lockable;
  };
  const testCase cases[] = {
      {"a folder", false,
       [](const scratchFolder& f) {
         std::filesystem::create_directory(f / resourceName);
         // The file inside lets the snapshot show that the folder was neither emptied nor
         // replaced.
         f.write(resourceName + "/inside", "ant bee ");
       },
       false},
      {"a file without read permission", true,
       [](const scratchFolder& f) {
         f.write(resourceName, "ant bee ");
         // Mode 0200 lets the owner write but not read: the file can be opened and locked, yet its
         // words stay unknown, so writing the bag back would destroy them.
         own(f / resourceName, nobody, 0200);
       },
       true},
      {"a file without any permission", true,
       [](const scratchFolder& f) {
         f.write(resourceName, "ant bee ");
         own(f / resourceName, nobody, 0);
       },
       false},
  };
  auto nobodyProblem = whyNobodyCannotRun();
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.asNobody && nobodyProblem) {
      std::cout << "[ SKIPPED  ] " << c.what << ": " << *nobodyProblem << "\n";
      // Passes over this case alone, so the folder case, which needs no other user, still runs;
      // the skip is reported after the loop.
      continue;
    }
    scratchFolder tools;
    runSettings settings;
    scratchFolder folder;
    if (c.asNobody) {
      settings.program = programCopyFor(tools);
      settings.user = nobody;
      own(folder.path(), nobody, 0755);  // nobody could make a new file and rename it over
    }
    c.prepare(folder);
    const mode_t modeBefore = permissionBits(folder / resourceName);
    // Taken while the bag is still as prepared, so its entry must be the same after the run. What
    // the run may add is entered by hand: the words file, and an empty output where the draw of 0
    // words can go ahead.
    folderEntries expected = snapshot(folder.path());
    expected["words.txt"] = "dog eel";
    if (c.lockable) expected[defaultOutputName] = "";
    folder.write("words.txt", "dog eel");

    // The appended words stay in the bag although neither write-back stores
    // them; where the bag cannot be locked, nothing is appended or drawn.
    auto outcome = runLextumbler(folder, "A\nwords.txt\ny\nN\n0\nn\nn\n", settings);

    const std::string drawn = c.lockable ? sizeLine(2) : "";
    // The bag starts with 0 words, as loading fails. If it can be locked, the append brings it to
    // 2 and the draw prints that size; if not, it stays at 0 and no size line follows the draw.
    // Either way the refusal comes twice, once for the append and once for the draw.
    expectRun(outcome,
              banner() + passHead(0) + appendQuestion + continueQuestion +
                  passHead(c.lockable ? 2 : 0) + countQuestion + formatQuestion + drawn +
                  continueQuestion + goodbye,
              cannotLoad(resourceName) + resourceUntouchable + resourceUntouchable);
    EXPECT_EQ(snapshot(folder.path()), expected);
    EXPECT_EQ(permissionBits(folder / resourceName), modeBefore);
  }
  if (nobodyProblem) GTEST_SKIP() << "cases as the user nobody skipped: " << *nobodyProblem;
}

}  // namespace
