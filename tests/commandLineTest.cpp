// lextumbler run with arguments: the options, the one-shot commands and their
// exit statuses, each checked against its standard output, standard error and
// every file left in the scratch folder.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "blockWriter.h"
#include "commandLine.h"
#include "dialogueTexts.h"
#include "lextumblerRun.h"
#include "programRun.h"
#include "runningProgram.h"
#include "scratchFolder.h"
#include "wordLists.h"

namespace {

using arguments = std::vector<std::string>;

const std::string tryHelp = "Try 'lextumbler --help' for more information.\n";

std::string joinedForTrace(const arguments& given) {
  std::string line = "lextumbler";
  for (const std::string& argument : given) line += " '" + argument + "'";
  return line;
}

wordList sortedWordsOf(const std::string& text) {
  wordList words;
  std::istringstream reader(text);
  for (std::string word; reader >> word;) words.push_back(word);
  std::sort(words.begin(), words.end());
  return words;
}

std::string seedOf(const std::string& clock) {
  std::tm broken{};
  if (strptime(clock.c_str(), "%Y-%m-%d %H:%M:%S", &broken) == nullptr) std::abort();
  return std::to_string(static_cast<unsigned>(timegm(&broken)));
}

TEST(CommandLine, EachArgumentLineGivesItsExitStatusOutputAndFiles) {
  const folderEntries before = {
      {resourceName, "one two three "}, {"a.txt", "alpha beta"},
      {"b.txt", "\tgamma\n"},           {"solo.txt", "lonely "},
      {"my bag.txt", "only "},          {"long.txt", std::string(150, 'o') + " "},
      {"blank.txt", " \n\t"},           {"bin.dat", std::string("x\0y z", 5)}};
  folderEntries added = before;
  added[resourceName] = "one two three alpha beta gamma ";
  folderEntries binaryAdded = before;
  binaryAdded[resourceName] = "one two three " + std::string("x\0y z ", 6);
  folderEntries standardInputAdded = before;
  standardInputAdded[resourceName] = "one two three from pipe ";
  folderEntries soloDrawnToFile = before;
  soloDrawnToFile["solo.txt"] = "";
  soloDrawnToFile[defaultOutputName] = "lonely ";
  folderEntries soloDrawnToOutput = before;
  soloDrawnToOutput["solo.txt"] = "";
  folderEntries myBagDrawn = before;
  myBagDrawn["my bag.txt"] = "";
  // A draw that takes every word says so.
  const std::string soloEmptied = "lextumbler: solo.txt: drew all 1 words; the bag is empty\n";

  struct argumentCase {
    arguments given;
    int exitCode;
    std::string standardOutput;
    std::string standardError;
    folderEntries after;
    std::optional<rlim_t> fileSizeLimit = std::nullopt;
    std::string standardInput = "";
  };
  const std::string binaryFile = ": binary file; use --text to add it anyway\n";
  const std::string version = std::string("lextumbler ") + LEXTUMBLER_VERSION +
                              "\n"
                              "Copyright (C) 2026 the lextumbler developers.\n"
                              "License MIT: MIT License <https://opensource.org/licenses/MIT>.\n"
                              "This is free software: you are free to change and redistribute it.\n"
                              "There is NO WARRANTY, to the extent permitted by law.\n";
  const argumentCase cases[] = {
      {{"--version"}, 0, version, "", before},
      {{"-V"}, 0, version, "", before},
      {{"count"}, 0, "3\n", "", before},
      {{"--bag", "nothing-yet.txt", "count"}, 0, "0\n", "", before},
      {{"draw", "0"}, 0, "", "", before},
      {{"--bag", "solo.txt", "draw", "1", "--lines"},
       0,
       defaultOutputName + "\n",
       soloEmptied,
       soloDrawnToFile},
      // Options after the command, as anywhere.
      {{"draw", "--lines", "1", "--bag", "solo.txt"},
       0,
       defaultOutputName + "\n",
       soloEmptied,
       soloDrawnToFile},
      {{"count", "--bag", "a.txt"}, 0, "2\n", "", before},
      // No draw of this bag yet: nothing to undo, nothing touched.
      {{"undo"}, 1, "", "lextumbler: thing3.txt: nothing to undo\n", before},
      {{"--bag", "my bag.txt", "undo"},
       1,
       "",
       "lextumbler: 'my bag.txt': nothing to undo\n",
       before},
      {{"--bag", "solo.txt", "draw", "--stdout", "99999999999999999999999"},
       0,
       "lonely \n",
       soloEmptied,
       soloDrawnToOutput},
      {{"--bag", "my bag.txt", "draw", "--stdout", "5", "--per-line=2"},
       0,
       "only\n",
       "lextumbler: 'my bag.txt': drew all 1 words; the bag is empty\n",
       myBagDrawn},
      {{"add", "a.txt", "b.txt"}, 0, "", "", added},
      // A file that cannot be read is reported; the others are added all the same.
      {{"add", "a.txt", "missing.txt", "b.txt"},
       1,
       "",
       "lextumbler: missing.txt: No such file or directory\n",
       added},
      {{"add", "missing.txt", "."},
       1,
       "",
       "lextumbler: missing.txt: No such file or directory\nlextumbler: .: Is a directory\n",
       before},
      {{"--bag", ".", "count"}, 1, "", "lextumbler: .: Is a directory\n", before},
      // Names are shown as coreutils shows them: no byte of one reaches the
      // terminal as an escape code, and a colon cannot end one early.
      {{"add", "evil\x1b]2;PWNED\a.txt"},
       1,
       "",
       "lextumbler: 'evil'$'\\033'']2;PWNED'$'\\a''.txt': No such file or directory\n",
       before},
      {{"add", "a:b"}, 1, "", "lextumbler: 'a:b': No such file or directory\n", before},
      {{"--bag", "new\x1b[2J", "draw", "2"},
       1,
       "",
       "lextumbler: 'new'$'\\033''[2J': the bag is empty\n",
       before},
      {{"--bag", "nothing-yet.txt", "draw", "2"},
       1,
       "",
       "lextumbler: nothing-yet.txt: the bag is empty\n",
       before},
      {{"--bag", "blank.txt", "count"}, 0, "0\n", "", before},
      {{"--bag", "blank.txt", "draw", "2"},
       1,
       "",
       "lextumbler: blank.txt: the bag is empty\n",
       before},
      // The output does not fit under the limit: nothing changes. The bag
      // file, its drawn word back in place, is as it was, so it is not
      // written again.
      {{"--bag", "long.txt", "draw", "1"},
       1,
       "",
       "lextumbler: " + defaultOutputName + ": File too large\n",
       before,
       rlim_t{100}},
      {{"add", "long.txt"}, 1, "", "lextumbler: thing3.txt: File too large\n", before, rlim_t{100}},
      // A file that holds a NUL byte anywhere is no text: left out whole,
      // the others added, unless --text adds it too. An endless one ends at
      // once.
      {{"add", "a.txt", "bin.dat", "b.txt"}, 1, "", "lextumbler: bin.dat" + binaryFile, added},
      {{"add", "--text", "bin.dat"}, 0, "", "", binaryAdded},
      {{"add", "/dev/zero"}, 1, "", "lextumbler: /dev/zero" + binaryFile, before},
      {{"add", "-", "bin.dat"},
       1,
       "",
       "lextumbler: -" + binaryFile + "lextumbler: bin.dat" + binaryFile,
       before,
       std::nullopt,
       std::string("from\0pipe", 9)},
      {{"add", "-"}, 0, "", "", standardInputAdded, std::nullopt, "from pipe"},
      // Usage errors touch nothing.
      {{"--x"}, 2, "", "lextumbler: unrecognized option '--x'\n" + tryHelp, before},
      {{"-x"}, 2, "", "lextumbler: invalid option -- 'x'\n" + tryHelp, before},
      {{"--bag"}, 2, "", "lextumbler: option '--bag' requires an argument\n" + tryHelp, before},
      {{"--bag", "", "count"}, 2, "", "lextumbler: empty bag file name\n" + tryHelp, before},
      {{"count", "--lines"},
       2,
       "",
       "lextumbler: option '--lines' goes with draw only\n" + tryHelp,
       before},
      {{"draw", "1", "--text"},
       2,
       "",
       "lextumbler: option '--text' goes with add only\n" + tryHelp,
       before},
      {{"shuffle"}, 2, "", "lextumbler: unknown command 'shuffle'\n" + tryHelp, before},
      {{"add"}, 2, "", "lextumbler: missing file operand\n" + tryHelp, before},
      {{"count", "a.txt"}, 2, "", "lextumbler: extra operand 'a.txt'\n" + tryHelp, before},
      {{"draw"}, 2, "", "lextumbler: missing count operand\n" + tryHelp, before},
      {{"draw", "--lines"}, 2, "", "lextumbler: missing count operand\n" + tryHelp, before},
      {{"draw", "3", "4"}, 2, "", "lextumbler: extra operand '4'\n" + tryHelp, before},
      {{"draw", "3", "--x"}, 2, "", "lextumbler: unrecognized option '--x'\n" + tryHelp, before},
      {{"draw", "3", "--per-line=2", "--sentences"},
       2,
       "",
       "lextumbler: options '--per-line' and '--sentences' cannot be used together\n" + tryHelp,
       before},
      {{"draw", "3", "--sentences=9-3"},
       2,
       "",
       "lextumbler: option '--sentences' takes MIN-MAX or N, with 1 <= MIN <= MAX <= 1000000, not "
       "'9-3'\n" +
           tryHelp,
       before},
      {{"draw", "-1"}, 2, "", "lextumbler: invalid count '-1'\n" + tryHelp, before},
      {{"draw", "+1"}, 2, "", "lextumbler: invalid count '+1'\n" + tryHelp, before},
      {{"draw", "1.5"}, 2, "", "lextumbler: invalid count '1.5'\n" + tryHelp, before},
      {{"draw", "two"}, 2, "", "lextumbler: invalid count 'two'\n" + tryHelp, before},
      {{"draw", ""}, 2, "", "lextumbler: invalid count ''\n" + tryHelp, before},
      {{"--seed", "4294967296", "draw", "1"},
       2,
       "",
       "lextumbler: invalid seed '4294967296'\n" + tryHelp,
       before},
      {{"--seed", "-1", "draw", "1"}, 2, "", "lextumbler: invalid seed '-1'\n" + tryHelp, before},
      // An argument echoed in a usage error is escaped as a name is.
      {{"sh\x1b[2J"}, 2, "", "lextumbler: unknown command 'sh'$'\\033''[2J'\n" + tryHelp, before},
      {{"count", "\x1b]2;x\a"},
       2,
       "",
       "lextumbler: extra operand ''$'\\033'']2;x'$'\\a'\n" + tryHelp,
       before},
      {{"draw", "1", "\x1b"}, 2, "", "lextumbler: extra operand ''$'\\033'\n" + tryHelp, before},
      {{"draw", "1\x1b"}, 2, "", "lextumbler: invalid count '1'$'\\033'\n" + tryHelp, before},
      {{"--seed", "\x1b", "count"},
       2,
       "",
       "lextumbler: invalid seed ''$'\\033'\n" + tryHelp,
       before},
      {{"--x\x1b"}, 2, "", "lextumbler: unrecognized option '--x'$'\\033'\n" + tryHelp, before},
      {{"-\x1b"}, 2, "", "lextumbler: invalid option -- ''$'\\033'\n" + tryHelp, before},
      {{"--s=\x1b"},
       2,
       "",
       "lextumbler: option '--s='$'\\033' is ambiguous; possibilities: '--seed' '--stdout' "
       "'--stanza' '--sentences'\n" +
           tryHelp,
       before},
  };
  for (const argumentCase& c : cases) {
    SCOPED_TRACE(joinedForTrace(c.given));
    scratchFolder folder;
    for (const auto& [name, bytes] : before) folder.write(name, bytes);
    runSettings settings;
    settings.fileSizeLimit = c.fileSizeLimit;

    const auto outcome = runWithArguments(folder, c.given, settings, c.standardInput);

    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(outcome.standardOutput, c.standardOutput);
    EXPECT_EQ(outcome.standardError, c.standardError);
    EXPECT_EQ(snapshot(folder.path()), c.after);
  }
}

TEST(CommandLine, HelpListsEveryCommandAndOptionAndTouchesNothing) {
  for (const char* asked : {"--help", "-h"}) {
    SCOPED_TRACE(asked);
    scratchFolder folder;
    folder.write(resourceName, "one ");

    const auto outcome = runWithArguments(folder, {asked});

    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.standardError, "");
    for (const char* listed :
         {"Usage: lextumbler", "add [--text] FILE...", "draw N", "count", "undo", "--bag FILE",
          "--seed N", "--text", "--lines", "--per-line=N", "--stanza=M", "--sentences[=MIN-MAX]",
          "--paragraphs[=MIN-MAX]", "-o, --output=FILE", "--stdout", "--keep", "-h, --help",
          "-V, --version", "Exit status"}) {
      EXPECT_NE(outcome.standardOutput.find(listed), std::string::npos) << listed;
    }
    EXPECT_EQ(snapshot(folder.path()), (folderEntries{{resourceName, "one "}}));
  }
}

// The dialogue at second S, and then the same draw asked for at another
// second with --seed S: as a command to a file and to standard output, and
// as the dialogue. Same words in the same order, same bag afterwards.
void expectSeededDrawsAsTheDialogues(const std::string& bagText, const std::vector<int>& counts) {
  const wordList bag = splitAtWhiteSpace(bagText);
  const std::string otherClock = "2020-01-01 00:00:00";
  const std::string otherOutputName = "WedJan010000002020LT.txt";
  runSettings atOtherSecond;
  atOtherSecond.clock = otherClock;
  const std::string seed = seedOf(defaultClock);

  for (const int count : counts) {
    for (const bool tenToALine : {false, true}) {
      SCOPED_TRACE(std::to_string(count) + (tenToALine ? " words ten to a line" : " words plain"));
      scratchFolder dialogueFolder;
      dialogueFolder.write(resourceName, bagText);
      const auto dialogue = runWithArguments(
          dialogueFolder, {}, runSettings{},
          "N\n" + std::to_string(count) + "\n" + (tenToALine ? "Y" : "N") + "\nn\n");
      ASSERT_EQ(dialogue.exitCode, 0);
      const std::string drawn = readFile(dialogueFolder / defaultOutputName);
      const std::string bagAfter = readFile(dialogueFolder / resourceName);
      ASSERT_EQ(sortedWordsOf(drawn).size(), std::min<size_t>(count, bag.size()));
      // A count beyond the bag takes it whole, and says so.
      const std::string emptied = static_cast<std::size_t>(count) >= bag.size()
                                      ? "lextumbler: thing3.txt: drew all " +
                                            std::to_string(bag.size()) +
                                            " words; the bag is empty\n"
                                      : "";

      // A command's draw takes the drawn words and the white space after
      // each out of the file, and leaves every other byte.
      const std::string commandBagAfter =
          bagWithoutDrawnWords(bagText, splitAtWhiteSpace(bagAfter));

      arguments draw = {"--seed", seed, "draw", std::to_string(count)};
      if (tenToALine) draw.push_back("--lines");

      scratchFolder toFile;
      toFile.write(resourceName, bagText);
      auto outcome = runWithArguments(toFile, draw, atOtherSecond);
      EXPECT_EQ(outcome.exitCode, 0);
      EXPECT_EQ(outcome.standardOutput, otherOutputName + "\n");
      EXPECT_EQ(outcome.standardError, emptied);
      EXPECT_EQ(snapshot(toFile.path()),
                (folderEntries{{resourceName, commandBagAfter}, {otherOutputName, drawn}}));

      scratchFolder toOutput;
      toOutput.write(resourceName, bagText);
      draw.push_back("--stdout");
      outcome = runWithArguments(toOutput, draw, atOtherSecond);
      EXPECT_EQ(outcome.exitCode, 0);
      EXPECT_EQ(outcome.standardOutput, drawn + "\n");
      EXPECT_EQ(outcome.standardError, emptied);
      EXPECT_EQ(snapshot(toOutput.path()), (folderEntries{{resourceName, commandBagAfter}}));

      scratchFolder seededDialogue;
      seededDialogue.write(resourceName, bagText);
      outcome = runWithArguments(
          seededDialogue, {"--seed", seed}, atOtherSecond,
          "N\n" + std::to_string(count) + "\n" + (tenToALine ? "Y" : "N") + "\nn\n");
      expectRun(outcome, dialogue.standardOutput, "");
      EXPECT_EQ(snapshot(seededDialogue.path()),
                (folderEntries{{resourceName, bagAfter}, {otherOutputName, drawn}}));
    }
  }
}

TEST(CommandLine, SeededDrawEqualsTheDialoguesDrawAtThatSecond) {
  expectSeededDrawsAsTheDialogues(plain(numberedWords("word", 25)), {12, 30});
  // The commands read the bag file as it is, the dialogue its words: mixed
  // white space, none at the end, past the index's first block.
  const wordList words = numberedWords("word", 257);
  std::string untidy = "\t" + words.front();
  for (std::size_t at = 1; at < words.size(); ++at) untidy += (at % 3 ? " " : "\r\n") + words[at];
  expectSeededDrawsAsTheDialogues(untidy, {65, 257});
}

// The layout that an option line asks for, as draw takes it with --seed.
wordLayout layoutAskedBy(const arguments& options, unsigned seed) {
  std::vector<std::string> owned{"lextumbler", "draw", "1"};
  owned.insert(owned.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (std::string& argument : owned) argv.push_back(&argument[0]);
  std::ostringstream said;
  commandLineRequest request = readCommandLine(static_cast<int>(argv.size()), argv.data(), said);
  EXPECT_EQ(said.str(), "");
  request.layout.lengthSeed = seed;
  return request.layout;
}

// The words laid out in the layout, as an output file holds them.
std::string laidOut(const wordList& words, const wordLayout& layout) {
  scratchFolder folder;
  const std::string file = (folder / "laid-out.txt").string();
  const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (descriptor < 0) throw std::runtime_error("no file to lay words out in");
  blockWriter writer(descriptor);
  writeInLayout(writer, words, layout);
  const bool written = writer.finish().succeeded();
  ::close(descriptor);
  EXPECT_TRUE(written);
  return readFile(file);
}

// For each layout, one seeded draw gives its bytes, to a file and to
// standard output, and the same words in the same order as the plain draw:
// the layout applied to the plain draw's words gives the same bytes.
TEST(CommandLine, EachLayoutLaysOutTheWordsOfThePlainDraw) {
  const std::string bag =
      "ant bee cat dog eel fox gnu hen ibis jay kiwi lark mole newt owl ?quail ";
  const std::string plainDraw = "fox kiwi dog ?quail hen ibis lark bee ant cat owl gnu newt ";
  const struct {
    arguments options;
    std::string bytes;  // of the output file
  } layouts[] = {
      {{}, plainDraw},
      {{"--lines"}, "fox kiwi dog ?quail hen ibis lark bee ant cat\nowl gnu newt "},
      {{"--per-line=4"}, "fox kiwi dog ?quail\nhen ibis lark bee\nant cat owl gnu\nnewt\n"},
      {{"--per-line=13"}, "fox kiwi dog ?quail hen ibis lark bee ant cat owl gnu newt\n"},
      {{"--per-line=2", "--stanza=2"},
       "fox kiwi\ndog ?quail\n\nhen ibis\nlark bee\n\nant cat\nowl gnu\n\nnewt\n"},
      // After a stanza cut short, no empty line ends the output.
      {{"--per-line=3", "--stanza=2"},
       "fox kiwi dog\n?quail hen ibis\n\nlark bee ant\ncat owl gnu\n\nnewt\n"},
      {{"--per-line=1", "--stanza=13"},
       "fox\nkiwi\ndog\n?quail\nhen\nibis\nlark\nbee\nant\ncat\nowl\ngnu\nnewt\n"},
      // Only a to z is made a capital; the last sentence ends short.
      {{"--sentences"}, "Fox kiwi dog ?quail. Hen ibis lark bee ant cat owl gnu. Newt.\n"},
      {{"--sentences=3"}, "Fox kiwi dog. ?quail hen ibis. Lark bee ant. Cat owl gnu. Newt.\n"},
      {{"--sentences=1"},
       "Fox. Kiwi. Dog. ?quail. Hen. Ibis. Lark. Bee. Ant. Cat. Owl. Gnu. Newt.\n"},
      {{"--paragraphs"}, "Fox kiwi dog ?quail hen ibis lark bee. Ant cat owl gnu newt.\n"},
      {{"--sentences=2-4", "--paragraphs=2"},
       "Fox kiwi dog. ?quail hen ibis.\n\nLark bee ant. Cat owl.\n\nGnu newt.\n"},
      {{"--sentences=1", "--paragraphs=1-3"},
       "Fox.\n\nKiwi. Dog.\n\n?quail.\n\nHen. Ibis. Lark.\n\nBee. Ant.\n\nCat. Owl. "
       "Gnu.\n\nNewt.\n"},
  };
  const unsigned seed = 7;
  const wordList plainWords = splitAtWhiteSpace(plainDraw);
  for (const auto& layout : layouts) {
    SCOPED_TRACE(joinedForTrace(layout.options));
    arguments draw = {"--seed", std::to_string(seed), "draw", "13"};
    draw.insert(draw.end(), layout.options.begin(), layout.options.end());
    const wordLayout asked = layoutAskedBy(layout.options, seed);

    scratchFolder toFile;
    toFile.write(resourceName, bag);
    expectRun(runWithArguments(toFile, draw), defaultOutputName + "\n", "");
    EXPECT_EQ(readFile(toFile / defaultOutputName), layout.bytes);
    const std::string bagAfter = readFile(toFile / resourceName);
    EXPECT_EQ(sortedWordsOf(bagAfter + plainDraw), sortedWordsOf(bag));

    scratchFolder toOutput;
    toOutput.write(resourceName, bag);
    draw.push_back("--stdout");
    // Standard output gets a line end of its own after a layout that has none.
    expectRun(runWithArguments(toOutput, draw), layout.bytes + (asked.isShaped() ? "" : "\n"), "");
    EXPECT_EQ(readFile(toOutput / resourceName), bagAfter);

    EXPECT_EQ(laidOut(plainWords, asked), layout.bytes);
    EXPECT_EQ(laidOut({}, asked), "");
  }
}

// draw -o takes the name given whole, or draws nothing: any entry already
// there, a missing folder or one that takes no new file is refused with its
// cause, and a marked name of lextumbler's own is a usage error.
TEST(CommandLine, AnOutputNameGivenIsTakenWholeOrNothingIsDrawn) {
  const auto prepare = [](const scratchFolder& folder) {
    folder.write(resourceName, "solo solo ");
    folder.write("taken.txt", "earlier words ");
    folder.write("a.txt", "alpha");
    std::filesystem::create_directory(folder / "sub");
    std::filesystem::create_directory(folder / "taken");
    std::filesystem::create_symlink("taken.txt", folder / "link");
    std::filesystem::create_symlink("nowhere", folder / "dangling");
  };
  const std::string fileExists = ": File exists\n";
  const struct {
    arguments given;
    int exitCode;
    std::string standardOutput;
    std::string standardError;
    std::string made;  // the output's name, holding "solo" laid out
    std::string bytes;
  } draws[] = {
      {{"-o", "out.txt"}, 0, "out.txt\n", "", "out.txt", "solo "},
      {{"--output=sub/out.txt", "--per-line=1"}, 0, "sub/out.txt\n", "", "sub/out.txt", "solo\n"},
      {{"-o", "./-"}, 0, "./-\n", "", "-", "solo "},
      {{"-o", "-"}, 0, "solo \n", "", "", ""},
      {{"-o", "taken.txt"}, 1, "", "lextumbler: taken.txt" + fileExists, "", ""},
      {{"-o", "taken"}, 1, "", "lextumbler: taken" + fileExists, "", ""},
      {{"-o", "link"}, 1, "", "lextumbler: link" + fileExists, "", ""},
      {{"-o", "dangling"}, 1, "", "lextumbler: dangling" + fileExists, "", ""},
      {{"-o", "missing/out.txt"},
       1,
       "",
       "lextumbler: missing/out.txt: No such file or directory\n",
       "",
       ""},
      {{"-o", "a.txt/out.txt"}, 1, "", "lextumbler: a.txt/out.txt: Not a directory\n", "", ""},
      {{"-o", ".thing3.txt.lextumbler-prepared"},
       2,
       "",
       "lextumbler: output file name '.thing3.txt.lextumbler-prepared' is of the kind lextumbler "
       "keeps for its own files\n" +
           tryHelp,
       "",
       ""},
  };
  for (const auto& draw : draws) {
    SCOPED_TRACE(joinedForTrace(draw.given));
    scratchFolder folder;
    prepare(folder);
    folderEntries expected = snapshot(folder.path());
    arguments given = {"draw", "1"};
    given.insert(given.end(), draw.given.begin(), draw.given.end());

    const auto outcome = runWithArguments(folder, given);

    EXPECT_EQ(outcome.exitCode, draw.exitCode);
    EXPECT_EQ(outcome.standardOutput, draw.standardOutput);
    EXPECT_EQ(outcome.standardError, draw.standardError);
    if (draw.exitCode == 0) expected[resourceName] = "solo ";
    if (!draw.made.empty()) expected[draw.made] = draw.bytes;
    EXPECT_EQ(snapshot(folder.path()), expected);
  }
}

// draw --keep draws the words that the same draw without it takes, to a
// file or to standard output, and leaves the bag file as it was, its times
// included; the copy is as private as the bag.
TEST(CommandLine, DrawKeepCopiesTheDrawsWordsAndLeavesTheBagAsItWas) {
  const std::string bag = plain(numberedWords("word", 30));
  const struct {
    arguments options;
    std::string made;  // the output's name; "" for standard output
  } keeps[] = {
      {{}, defaultOutputName},
      {{"--stdout"}, ""},
      {{"-o", "kept.txt", "--paragraphs"}, "kept.txt"},
      {{"--per-line=3", "-o", "-"}, ""},
  };
  for (const auto& keep : keeps) {
    SCOPED_TRACE(joinedForTrace(keep.options));
    arguments draw = {"--seed", "7", "draw", "12"};
    draw.insert(draw.end(), keep.options.begin(), keep.options.end());
    scratchFolder taking;
    taking.write(resourceName, bag);
    const runOutcome taken = runWithArguments(taking, draw);
    ASSERT_EQ(taken.exitCode, 0) << taken.standardError;
    const std::string words =
        keep.made.empty() ? taken.standardOutput : readFile(taking / keep.made);

    scratchFolder folder;
    writeFile(folder / resourceName, bag, 0640);
    struct stat before {};
    ASSERT_EQ(::stat((folder / resourceName).c_str(), &before), 0);
    draw.push_back("--keep");

    const runOutcome kept = runWithArguments(folder, draw);

    expectRun(kept, keep.made.empty() ? words : keep.made + "\n", "");
    folderEntries expected = {{resourceName, bag}};
    if (!keep.made.empty()) expected[keep.made] = words;
    EXPECT_EQ(snapshot(folder.path()), expected);
    if (!keep.made.empty()) {
      EXPECT_EQ(permissionBits(folder / keep.made), 0640u);
    }
    struct stat after {};
    ASSERT_EQ(::stat((folder / resourceName).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  }
  // A missing bag is empty, and is not made.
  scratchFolder folder;
  const runOutcome none = runWithArguments(folder, {"draw", "3", "--keep"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.standardError, "lextumbler: thing3.txt: the bag is empty\n");
  EXPECT_EQ(snapshot(folder.path()), folderEntries{});
}

TEST(CommandLine, AnOutputIntoAFolderWithoutWriteBitsDrawsNothing) {
  if (auto reason = whyNobodyCannotRun()) GTEST_SKIP() << *reason;
  scratchFolder tools;
  const runSettings asNobody = asNobodyWith(tools);
  scratchFolder folder;
  own(folder.path(), nobody, 0755);
  folder.write(resourceName, "solo solo ");
  own(folder / resourceName, nobody, 0644);
  std::filesystem::create_directory(folder / "shut");
  own(folder / "shut", nobody, 0555);
  const folderEntries before = snapshot(folder.path());

  const auto outcome = runWithArguments(folder, {"draw", "1", "-o", "shut/out.txt"}, asNobody);

  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.standardError, "lextumbler: shut/out.txt: Permission denied\n");
  EXPECT_EQ(snapshot(folder.path()), before);
}

std::string withBagNamed(std::string transcript, const std::string& bagFileName) {
  for (std::string::size_type at = 0; (at = transcript.find(resourceName, at)) != std::string::npos;
       at += bagFileName.size()) {
    transcript.replace(at, resourceName.size(), bagFileName);
  }
  return transcript;
}

TEST(CommandLine, BagOptionPutsTheBagInAnotherFileForTheDialogueAndEveryCommand) {
  scratchFolder folder;
  std::filesystem::create_directory(folder / "poems");
  const std::string bagFileName = "poems/rose.txt";
  folder.write(resourceName, "untouched ");
  folder.write(bagFileName, "rose ");
  folder.write("more.txt", "violet blue");

  auto outcome = runWithArguments(folder, {"--bag", bagFileName}, runSettings{},
                                  appendThenLookInput("more.txt"));
  expectRun(outcome, withBagNamed(appendThenLookOutput(1, 3), bagFileName), "");

  outcome = runWithArguments(folder, {"--bag", bagFileName, "add", "more.txt"});
  expectRun(outcome, "", "");
  EXPECT_EQ(readFile(folder / bagFileName), "rose violet blue violet blue ");

  outcome = runWithArguments(folder, {"--bag", bagFileName, "count"});
  expectRun(outcome, "5\n", "");

  outcome = runWithArguments(folder, {"--bag", bagFileName, "draw", "2"});
  expectRun(outcome, defaultOutputName + "\n", "");
  const std::string drawn = readFile(folder / defaultOutputName);
  const std::string left = readFile(folder / bagFileName);
  EXPECT_EQ(sortedWordsOf(drawn).size(), 2u);
  EXPECT_EQ(sortedWordsOf(drawn + left), sortedWordsOf("rose violet blue violet blue"));

  EXPECT_EQ(snapshot(folder.path()), (folderEntries{{resourceName, "untouched "},
                                                    {"poems", "<folder>"},
                                                    {bagFileName, left},
                                                    {"more.txt", "violet blue"},
                                                    {defaultOutputName, drawn}}));
}

// Runs the program with its standard output a pipe whose reader has already
// gone, and returns its exit code; its standard error goes to errorText.
int runIntoAClosedPipe(const scratchFolder& folder, const arguments& given,
                       std::string& errorText) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) throw std::runtime_error("no pipe");
  close(pipeEnds[0]);
  std::FILE* errors = std::tmpfile();
  if (errors == nullptr) throw std::runtime_error("no temporary file");
  std::vector<char*> argv{const_cast<char*>(programPath.c_str())};
  for (const std::string& argument : given) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (dup2(pipeEnds[1], STDOUT_FILENO) < 0 || dup2(fileno(errors), STDERR_FILENO) < 0 ||
        chdir(folder.path().c_str()) != 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  int status = 0;
  waitpid(child, &status, 0);
  std::rewind(errors);
  errorText.clear();
  for (int c; (c = std::fgetc(errors)) != EOF;) errorText += static_cast<char>(c);
  std::fclose(errors);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(CommandLine, DrawToAClosedPipeKeepsTheBag) {
  scratchFolder folder;
  folder.write(resourceName, plain(numberedWords("word", 40)));
  const folderEntries before = snapshot(folder.path());

  std::string errorText;
  EXPECT_EQ(runIntoAClosedPipe(folder, {"draw", "30", "--stdout"}, errorText), 1);
  EXPECT_EQ(errorText, "lextumbler: standard output: Broken pipe\n");
  EXPECT_EQ(snapshot(folder.path()), before);
}

TEST(CommandLine, HelpBeforeOrAfterACommandShowsThatCommandsOwnUsage) {
  const struct {
    std::string command;
    std::vector<std::string> itsOwn;
    // The other commands' options and reasons for exit status 1.
    std::vector<std::string> othersOwn;
  } commands[] = {
      {"add",
       {"--bag FILE", "--text", "-h, --help", "was\nthe bag itself", "binary"},
       {"--seed", "--lines", "--per-line", "--sentences", "--stdout", "--version",
        "no word to draw"}},
      {"draw",
       {"--bag FILE", "--seed N", "--lines", "--per-line=N", "--stanza=M", "--sentences[=MIN-MAX]",
        "--paragraphs[=MIN-MAX]", "-o, --output=FILE", "--stdout", "--keep", "-h, --help",
        "no word to draw"},
       {"--version", "add [--text]", "--text", "bag itself", "binary"}},
      {"count",
       {"--bag FILE", "-h, --help"},
       {"--seed", "--lines", "--per-line", "--paragraphs", "--stdout", "--text", "--version",
        "no word to draw", "bag itself", "binary", "undo"}},
      {"undo",
       {"--bag FILE", "-h, --help", "no draw to undo", "changed since the draw"},
       {"--seed", "--lines", "--per-line", "--paragraphs", "--stdout", "--keep", "--text",
        "--version", "no word to draw", "bag itself", "binary"}},
  };
  for (const auto& each : commands) {
    SCOPED_TRACE(each.command);
    scratchFolder folder;
    folder.write(resourceName, "one ");
    const auto after = runWithArguments(folder, {each.command, "--help"});
    expectRun(after, after.standardOutput, "");
    EXPECT_EQ(after.standardOutput.rfind("Usage: lextumbler ", 0), 0u) << after.standardOutput;
    const std::string synopsis = after.standardOutput.substr(0, after.standardOutput.find('\n'));
    EXPECT_NE(synopsis.find(" " + each.command), std::string::npos) << synopsis;
    for (const std::string& text : each.itsOwn) {
      EXPECT_NE(after.standardOutput.find(text), std::string::npos) << text;
    }
    for (const std::string& text : each.othersOwn) {
      EXPECT_EQ(after.standardOutput.find(text), std::string::npos) << text;
    }
    // The same wherever it stands, whatever the operands and options: nothing
    // else on the line is looked at but the command's name.
    for (const arguments& given : {arguments{"--help", each.command}, arguments{"-h", each.command},
                                   arguments{each.command, "what", "ever", "-h"},
                                   arguments{"--seed=-1", each.command, "--help"},
                                   arguments{each.command, "--help", "--bag", ""},
                                   arguments{"--help", "--seed", "x", each.command, "--x"}}) {
      SCOPED_TRACE(joinedForTrace(given));
      expectRun(runWithArguments(folder, given), after.standardOutput, "");
    }
    EXPECT_EQ(snapshot(folder.path()), (folderEntries{{resourceName, "one "}}));
  }
}

// A bag file that does not exist yet is an empty bag, but one whose folder
// does not exist can be neither read nor made.
TEST(CommandLine, BagInAMissingFolderFailsEveryCommandWithTheCause) {
  const folderEntries before = {{resourceName, "one two "}, {"a.txt", "alpha beta"}};
  const struct {
    std::string bag;
    std::string cause;
  } bags[] = {
      {"missing/bag.txt", "No such file or directory"},
      {"a.txt/bag.txt", "Not a directory"},
      // A link is followed to where the bag would be.
      {"dangling.txt", "No such file or directory"},
  };
  const arguments commands[] = {{"count"},     {"add", "a.txt"},
                                {"draw", "1"}, {"draw", "1", "--stdout"},
                                {"draw", "0"}, {"undo"}};
  for (const auto& bag : bags) {
    for (const arguments& command : commands) {
      arguments given = {"--bag", bag.bag};
      given.insert(given.end(), command.begin(), command.end());
      SCOPED_TRACE(joinedForTrace(given));
      scratchFolder folder;
      for (const auto& [name, bytes] : before) folder.write(name, bytes);
      std::filesystem::create_symlink("missing/bag.txt", folder / "dangling.txt");
      const folderEntries untouched = snapshot(folder.path());

      const auto outcome = runWithArguments(folder, given);

      EXPECT_EQ(outcome.exitCode, 1);
      EXPECT_EQ(outcome.standardOutput, "");
      EXPECT_EQ(outcome.standardError, "lextumbler: " + bag.bag + ": " + bag.cause + "\n");
      EXPECT_EQ(snapshot(folder.path()), untouched);
    }
  }
}

// However the bag is named among the files of add, it is left out, and
// the other files are added.
TEST(CommandLine, AddLeavesOutTheBagUnderAnyNameAndAddsTheOthers) {
  const runSettings plainRun;
  runSettings bagAsStandardInput;
  bagAsStandardInput.runner = {"sh", "-c", "exec \"$@\" <" + resourceName, "sh"};
  const struct {
    const char* how;
    arguments given;
    std::string leftOut;
    const runSettings& settings;
  } names[] = {
      {"its own name", {"add", resourceName, "a.txt"}, resourceName, plainRun},
      {"another path", {"add", "./" + resourceName, "a.txt"}, "./" + resourceName, plainRun},
      {"a symbolic link", {"add", "a.txt", "link.txt"}, "link.txt", plainRun},
      {"a hard link", {"add", "hard.txt", "a.txt"}, "hard.txt", plainRun},
      {"a bag named by a link",
       {"--bag", "link.txt", "add", resourceName, "a.txt"},
       resourceName,
       plainRun},
      {"standard input", {"add", "-", "a.txt"}, "-", bagAsStandardInput},
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name.how);
    scratchFolder folder;
    folder.write(resourceName, "one two ");
    folder.write("a.txt", "alpha beta");
    std::filesystem::create_symlink(resourceName, folder / "link.txt");
    std::filesystem::create_hard_link(folder / resourceName, folder / "hard.txt");

    const auto outcome = runWithArguments(folder, name.given, name.settings);

    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.standardOutput, "");
    EXPECT_EQ(outcome.standardError, "lextumbler: " + name.leftOut + ": input file is the bag\n");
    EXPECT_EQ(readFile(folder / resourceName), "one two alpha beta ");
  }
}

// An output's name with the time in it as "<output>", in what a run
// printed and in the names of the files it left.
std::string withoutTime(const std::string& text) {
  static const std::regex outputName("[A-Z][a-z]{2}[A-Z][a-z]{2}[0-9]{12}LT(-[0-9]+)?\\.txt");
  return std::regex_replace(text, outputName, "<output>");
}
folderEntries withoutTime(const folderEntries& entries) {
  folderEntries renamed;
  for (const auto& [name, bytes] : entries) renamed[withoutTime(name)] = bytes;
  return renamed;
}

// A standard stream closed at start is taken by /dev/null, so that no file
// of the program takes its number: drawn words, the trace or a message
// never go into the bag or its links. Each run is compared with the same
// run with every stream open; a command that must print its result on a
// closed standard output refuses before it draws. (Without faketime, whose
// library would take the closed number itself: a seed in its place, and
// the output's name left out of the comparison.)
TEST(CommandLine, AClosedStandardStreamLeavesTheBagAndItsLinksAsAnOpenOneDoes) {
  const std::string badOutput = "lextumbler: standard output: Bad file descriptor\n";
  const struct {
    arguments given;
    std::string input;
    bool printsItsResult;
  } runs[] = {
      {{"count"}, "", true},
      {{"add", "a.txt"}, "", false},
      {{"add", "-"}, "gamma", false},
      {{"draw", "2"}, "", true},
      {{"draw", "2", "--stdout"}, "", true},
      {{}, "N\n2\nN\ny\nA\na.txt\nn\n", false},
  };
  const char* const closings[] = {"<&-", ">&-", "2>&-"};
  const auto runIn = [](const scratchFolder& folder, const arguments& given,
                        const std::string& input, const std::string& redirection) {
    runRequest request;
    request.command = {"sh", "-c", "exec \"$@\" " + redirection, "sh", programPath, "--seed", "7"};
    request.command.insert(request.command.end(), given.begin(), given.end());
    request.standardInput = input;
    request.workingFolder = folder.path().string();
    request.timeLimit = std::chrono::minutes(2);
    runOutcome outcome = runCommand(request);
    outcome.standardOutput = withoutTime(outcome.standardOutput);
    return outcome;
  };
  const auto freshFolder = [] {
    auto folder = std::make_unique<scratchFolder>();
    folder->write(resourceName, "one two three ");
    folder->write("a.txt", "alpha beta");
    std::filesystem::create_hard_link(*folder / resourceName, *folder / "hard.txt");
    return folder;
  };
  for (int stream = 0; stream < 3; ++stream) {
    for (const auto& run : runs) {
      SCOPED_TRACE(joinedForTrace(run.given) + " " + closings[stream]);
      // With standard input closed, a run reads nothing.
      const std::string input = stream == 0 ? "" : run.input;
      const auto openFolder = freshFolder();
      const auto open = runIn(*openFolder, run.given, input, "");
      const auto closedFolder = freshFolder();
      const folderEntries before = snapshot(closedFolder->path());

      const auto closed = runIn(*closedFolder, run.given, run.input, closings[stream]);

      if (stream == 1 && run.printsItsResult) {
        EXPECT_EQ(closed.exitCode, 1);
        EXPECT_EQ(closed.standardError, badOutput);
        EXPECT_EQ(snapshot(closedFolder->path()), before);
        continue;
      }
      if (stream == 0 && run.given == arguments{"add", "-"}) {
        EXPECT_EQ(closed.exitCode, 1);
        EXPECT_EQ(closed.standardError, "lextumbler: -: Bad file descriptor\n");
      } else {
        EXPECT_EQ(closed.exitCode, open.exitCode);
        if (stream != 2) {
          EXPECT_EQ(closed.standardError, open.standardError);
        }
      }
      if (stream != 1) {
        EXPECT_EQ(closed.standardOutput, open.standardOutput);
      }
      EXPECT_EQ(withoutTime(snapshot(closedFolder->path())),
                withoutTime(snapshot(openFolder->path())));
    }
  }
}

// "-" is standard input, taken whole: its words once, however often it is
// named, in its place among the files.
TEST(CommandLine, AddReadsStandardInputAsTheFileNamedDash) {
  const struct {
    arguments given;
    std::string bag;
  } lines[] = {
      {{"add", "-"}, "one gamma delta "},
      {{"add", "a.txt", "-", "a.txt"}, "one alpha gamma delta alpha "},
      {{"add", "-", "-"}, "one gamma delta "},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(joinedForTrace(line.given));
    scratchFolder folder;
    folder.write(resourceName, "one ");
    folder.write("a.txt", "alpha");

    const auto outcome = runWithArguments(folder, line.given, runSettings{}, "gamma\n\tdelta");

    expectRun(outcome, "", "");
    EXPECT_EQ(snapshot(folder.path()),
              (folderEntries{{resourceName, line.bag}, {"a.txt", "alpha"}}));
  }
}

// While add - waits for a pipe that is slow to end, the bag is not locked:
// another command goes on at once, and the add then finds its words too.
TEST(CommandLine, AddFromASlowPipeKeepsNobodyWaiting) {
  scratchFolder folder;
  folder.write(resourceName, "one two ");
  runningPrograms::runningProgramRequest slowAdd;
  slowAdd.command = {programPath, "add", "-"};
  slowAdd.workingFolder = folder.path().string();
  runningPrograms::runningProgram adding(slowAdd);
  adding.send("gamma ");

  runSettings inAWhile;
  inAWhile.timeLimit = std::chrono::seconds(20);
  expectRun(runWithArguments(folder, {"add", "-"}, inAWhile, "alpha"), "", "");
  expectRun(runWithArguments(folder, {"count"}, inAWhile), "3\n", "");

  adding.send("delta");
  const runOutcome added = adding.finish();
  expectRun(added, "", "");
  EXPECT_EQ(readFile(folder / resourceName), "one two alpha gamma delta ");
}

}  // namespace
