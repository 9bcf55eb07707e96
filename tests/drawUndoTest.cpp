// lextumbler undo, run as a user runs it: every kind of draw, then undo,
// which gives the bag its earlier bytes (after the dialogue's menu N, its
// earlier words in order) and removes the output; the same seed then draws
// the same words again. And each refusal, with its message, exit status 1,
// and nothing changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "dialogueTexts.h"
#include "lextumblerRun.h"
#include "programRun.h"
#include "scratchFolder.h"
#include "wordLists.h"

namespace {

using arguments = std::vector<std::string>;

// What the draws keep for undo beside the bag, by name, which snapshot
// leaves out.
folderEntries keptForUndo(const scratchFolder& folder) {
  folderEntries kept;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    if (isKeptForUndo(name)) kept[name] = readFile(entry.path());
  }
  return kept;
}

// A draw as a command (its arguments) or as the dialogue (its answers),
// started by runner when one is given.
struct drawRun {
  arguments given;
  std::string answers = {};
  std::vector<std::string> runner = {};
};

runOutcome runDraw(const scratchFolder& folder, const drawRun& draw) {
  runSettings settings;
  settings.runner = draw.runner;
  return draw.given.empty() ? runLextumbler(folder, draw.answers, settings)
                            : runWithArguments(folder, draw.given, settings);
}

std::string shown(const drawRun& draw) {
  if (draw.given.empty()) return "the dialogue, answering " + printable(draw.answers);
  std::string line = "lextumbler";
  for (const std::string& argument : draw.given) line += " '" + argument + "'";
  return line;
}

const std::string numberedBag = plain(numberedWords("word", 40));
// Blanks, tabs, line ends and the rarer white space, before the first word,
// between two and after the last, and a last word with nothing after it.
const std::string mixedBag =
    "\n\t  ant bee\tcat\r\ndog  \v eel\n\nfox\f gnu hen\t\t ibis jay \n kiwi lark\tmole";

TEST(Undo, PutsTheLastDrawsWordsBackEachAtItsPlaceAndRemovesItsOutput) {
  const struct {
    const char* what;
    std::string bag;
    drawRun draw;
    // Runs after the draw that take no word: the draw is still the last.
    std::vector<arguments> meanwhile = {};
  } cases[] = {
      {"to a file", numberedBag, {{"draw", "5"}}},
      {"ten to a line", numberedBag, {{"draw", "23", "--lines"}}},
      {"words to a line in stanzas", numberedBag, {{"draw", "13", "--per-line=3", "--stanza=2"}}},
      {"sentences", numberedBag, {{"draw", "17", "--sentences=2-4"}}},
      {"paragraphs", numberedBag, {{"draw", "30", "--paragraphs=2"}}},
      {"to a named file in another folder", numberedBag, {{"draw", "7", "-o", "sub/out.txt"}}},
      {"to standard output", numberedBag, {{"draw", "9", "--stdout"}}},
      {"to standard output as -o -", numberedBag, {{"draw", "9", "-o", "-", "--lines"}}},
      // The pipe takes every word at once, whatever its reader reads.
      {"to standard output that a reader cut short",
       numberedBag,
       {{"draw", "30", "--stdout"}, "", {"sh", "-c", "\"$@\" | head -c 20", "sh"}}},
      {"that empties the bag", numberedBag, {{"draw", "99"}}},
      {"from a bag of mixed white space", mixedBag, {{"draw", "6"}}},
      {"of every word of mixed white space", mixedBag, {{"draw", "13", "--stdout"}}},
      {"of one word from a bag of one word in white space", "\n\tsolo \n", {{"draw", "1"}}},
      {"by the dialogue's menu N", numberedBag, {{}, "N\n6\nn\nn\n"}},
      {"by the dialogue's menu N, ten to a line", mixedBag, {{}, "N\n11\ny\nn\n"}},
      {"by the dialogue's menu N, emptying the bag", mixedBag, {{}, "N\n50\nn\nn\n"}},
      {"followed by draws that take no word",
       numberedBag,
       {{"draw", "5"}},
       {{"draw", "0"},
        {"draw", "3", "--keep", "-o", "kept.txt"},
        {"draw", "2", "--keep", "--stdout"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + shown(c.draw));
    scratchFolder folder;
    folder.write(resourceName, c.bag);
    std::filesystem::create_directory(folder / "sub");
    const folderEntries before = snapshot(folder.path());

    const runOutcome drawn = runDraw(folder, c.draw);
    ASSERT_EQ(drawn.exitCode, 0) << drawn.standardError;
    const folderEntries afterDraw = snapshot(folder.path());
    ASSERT_NE(afterDraw.at(resourceName), c.bag);
    EXPECT_EQ(keptForUndo(folder).size(), 1u);
    for (const arguments& given : c.meanwhile) {
      EXPECT_EQ(runWithArguments(folder, given).exitCode, 0);
    }
    // What the runs meanwhile made stays: only the draw is undone.
    folderEntries expected = before;
    folderEntries expectedAgain = afterDraw;
    for (const auto& [name, bytes] : snapshot(folder.path())) {
      if (afterDraw.count(name) == 0) expected[name] = expectedAgain[name] = bytes;
    }

    expectRun(runWithArguments(folder, {"undo"}), "", "");

    const folderEntries afterUndo = snapshot(folder.path());
    EXPECT_EQ(keptForUndo(folder), folderEntries{});
    if (c.draw.given.empty()) {
      // Menu N writes the bag back whole: the words come back, in order.
      EXPECT_EQ(joined(splitAtWhiteSpace(readFile(folder / resourceName))),
                joined(splitAtWhiteSpace(c.bag)));
      expected.erase(resourceName);
      folderEntries others = afterUndo;
      others.erase(resourceName);
      EXPECT_EQ(others, expected);
    } else {
      EXPECT_EQ(printable(readFile(folder / resourceName)), printable(c.bag));
      EXPECT_EQ(afterUndo, expected);
    }

    // The same seed draws the same words again, into the same files.
    const runOutcome again = runDraw(folder, c.draw);
    EXPECT_EQ(again.exitCode, drawn.exitCode);
    EXPECT_EQ(again.standardOutput, drawn.standardOutput);
    EXPECT_EQ(again.standardError, drawn.standardError);
    EXPECT_EQ(snapshot(folder.path()), expectedAgain);
  }
}

// An outside program's change to the bag or to the output (its path) made
// between the draw and the undo.
using meddling = void (*)(const std::filesystem::path& bag, const std::filesystem::path& output);

void replaceWithACopy(const std::filesystem::path& file) {
  const std::filesystem::path copy = file.string() + ".copy";
  writeFile(copy, readFile(file));
  std::filesystem::rename(copy, file);
}

// An edit that keeps the file's size, its inode and, within a second, its
// modification time.
void capitalizeFirstByte(const std::filesystem::path& file) {
  std::string bytes = readFile(file);
  bytes[0] = 'W';
  writeFile(file, bytes);
}

const std::string nothingToUndo = "lextumbler: thing3.txt: nothing to undo\n";
const std::string bagChanged =
    "lextumbler: thing3.txt: changed since the last draw; nothing undone\n";
// OUTPUT stands for the output's name: as the draw printed it where it lies
// in the working folder, else its path from the root.
const std::string outputChanged =
    "lextumbler: OUTPUT: changed since the draw; add its words back with 'lextumbler add "
    "OUTPUT'\n";

// Runs, an outside program's change, then an undo that must refuse.
struct refusalCase {
  const char* what;
  std::vector<arguments> runs;
  meddling meddle;
  std::string message;
  // The runs before the undo are the user nobody's, in nobody's folder.
  bool runByNobody = false;
};

// The undo says the case's message, exits with 1, and changes nothing: no
// file, and not what the draws keep for undo. tools holds the program that
// nobody runs.
void expectUndoRefused(const refusalCase& c, const scratchFolder& tools) {
  SCOPED_TRACE(c.what);
  // The clock as it runs: whether the bag changed is told by its times too,
  // which a frozen clock would put years before the files' own.
  runSettings realClock;
  realClock.frozenClock = false;
  scratchFolder folder;
  folder.write(resourceName, plain(numberedWords("word", 20)));
  folder.write("more.txt", "alpha beta");
  folder.write("taken.txt", "earlier words ");
  std::filesystem::create_directory(folder / "sub");
  runSettings runsBefore = realClock;
  if (c.runByNobody) {
    runsBefore = asNobodyWith(tools);
    runsBefore.frozenClock = false;
    own(folder.path(), nobody, 0755);
    own(folder / resourceName, nobody, 0644);
  }
  std::string output;
  for (const arguments& given : c.runs) {
    const runOutcome outcome = runWithArguments(folder, given, runsBefore);
    if (given.front() == "draw" && outcome.exitCode == 0 && !outcome.standardOutput.empty()) {
      output = outcome.standardOutput.substr(0, outcome.standardOutput.find('\n'));
    }
  }
  const std::filesystem::path outputFolder = std::filesystem::path(output).parent_path();
  const std::string shownOutput = outputFolder.empty()
                                      ? output
                                      : (std::filesystem::canonical(folder.path() / outputFolder) /
                                         std::filesystem::path(output).filename())
                                            .string();
  if (c.meddle != nullptr) c.meddle(folder / resourceName, folder / output);
  const folderEntries before = snapshot(folder.path());
  const folderEntries keptBefore = keptForUndo(folder);
  std::string message = c.message;
  for (std::size_t at = message.find("OUTPUT"); at != std::string::npos;
       at = message.find("OUTPUT", at)) {
    message.replace(at, 6, shownOutput);
  }

  const runOutcome refused = runWithArguments(folder, {"undo"}, realClock);

  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.standardOutput, "");
  EXPECT_EQ(refused.standardError, message);
  EXPECT_EQ(snapshot(folder.path()), before);
  EXPECT_EQ(keptForUndo(folder), keptBefore);
}

TEST(Undo, RefusesWithItsMessageAndExitStatusOneAndChangesNothing) {
  const refusalCase cases[] = {
      {"no draw yet", {}, nullptr, nothingToUndo},
      {"right after an undo", {{"draw", "3"}, {"undo"}}, nullptr, nothingToUndo},
      {"right after an undo of a draw to standard output",
       {{"draw", "3", "--stdout"}, {"undo"}},
       nullptr,
       nothingToUndo},
      {"after draw 0 alone", {{"draw", "0"}}, nullptr, nothingToUndo},
      {"after a --keep draw alone", {{"draw", "3", "--keep"}}, nullptr, nothingToUndo},
      {"after a draw that failed alone",
       {{"draw", "3", "-o", "taken.txt"}},
       nullptr,
       nothingToUndo},
      {"after an add", {{"draw", "3"}, {"add", "more.txt"}}, nullptr, bagChanged},
      {"after an add that followed a draw to standard output",
       {{"draw", "3", "--stdout"}, {"add", "more.txt"}},
       nullptr,
       bagChanged},
      {"after another program added to the bag",
       {{"draw", "3"}},
       [](const std::filesystem::path& bag, const std::filesystem::path&) {
         writeFile(bag, readFile(bag) + "outsider ");
       },
       bagChanged},
      {"after another program edited the bag, keeping its size",
       {{"draw", "3"}},
       [](const std::filesystem::path& bag, const std::filesystem::path&) {
         capitalizeFirstByte(bag);
       },
       bagChanged},
      {"after another program made the bag anew, with its bytes",
       {{"draw", "3"}},
       [](const std::filesystem::path& bag, const std::filesystem::path&) {
         replaceWithACopy(bag);
       },
       bagChanged},
      {"after the bag was removed",
       {{"draw", "3"}},
       [](const std::filesystem::path& bag, const std::filesystem::path&) {
         std::filesystem::remove(bag);
       },
       bagChanged},
      {"after the output was added to",
       {{"draw", "3"}},
       [](const std::filesystem::path&, const std::filesystem::path& output) {
         writeFile(output, readFile(output) + "more ");
       },
       outputChanged},
      {"after the output was edited, keeping its size",
       {{"draw", "3"}},
       [](const std::filesystem::path&, const std::filesystem::path& output) {
         capitalizeFirstByte(output);
       },
       outputChanged},
      {"after the output was made anew, with its bytes",
       {{"draw", "3"}},
       [](const std::filesystem::path&, const std::filesystem::path& output) {
         replaceWithACopy(output);
       },
       outputChanged},
      {"after the output was removed",
       {{"draw", "3"}},
       [](const std::filesystem::path&, const std::filesystem::path& output) {
         std::filesystem::remove(output);
       },
       outputChanged},
      {"after a named output in another folder was edited",
       {{"draw", "3", "-o", "sub/out.txt"}},
       [](const std::filesystem::path&, const std::filesystem::path& output) {
         capitalizeFirstByte(output);
       },
       outputChanged},
      {"after the output got a second link",
       {{"draw", "3"}},
       [](const std::filesystem::path&, const std::filesystem::path& output) {
         std::filesystem::create_hard_link(output, output.parent_path() / "second.txt");
       },
       "lextumbler: OUTPUT: has more than one link; remove the others, or add its words back with "
       "'lextumbler add OUTPUT'\n"},
      {"after the output was given to another user",
       {{"draw", "3"}},
       [](const std::filesystem::path&, const std::filesystem::path& output) {
         own(output, nobody, 0600);
       },
       "lextumbler: OUTPUT: belongs to nobody; nothing undone\n"},
      {"after a draw of another user",
       {{"draw", "3"}},
       nullptr,
       "lextumbler: thing3.txt: the last draw is nobody's; only nobody can undo it\n",
       true},
  };
  const std::optional<std::string> nobodyProblem = whyNobodyCannotRun();
  scratchFolder tools;
  for (const refusalCase& c : cases) {
    if (c.runByNobody && nobodyProblem) {
      std::cout << "[ SKIPPED  ] " << c.what << ": " << *nobodyProblem << "\n";
      continue;
    }
    expectUndoRefused(c, tools);
  }
}

// An output renamed in its folder is moved: the user keeps it under the new
// name, and undo must not take it away.
TEST(Undo, RefusesWhenTheOutputWasRenamedInItsFolder) {
  scratchFolder tools;
  expectUndoRefused({"after the output was moved in its folder",
                     {{"draw", "3"}},
                     [](const std::filesystem::path&, const std::filesystem::path& output) {
                       std::filesystem::rename(output, output.parent_path() / "moved.txt");
                     },
                     outputChanged},
                    tools);
}

// An output's name is shown as every message shows a name, also in the
// command that the message proposes: no byte of it reaches the terminal as
// an escape code.
TEST(Undo, ShowsAnOutputsNameWithoutItsEscapeCodes) {
  scratchFolder folder;
  folder.write(resourceName, plain(numberedWords("word", 20)));
  const std::string name = "my \x1b[2Jwords.txt";
  ASSERT_EQ(runWithArguments(folder, {"draw", "3", "-o", name}).exitCode, 0);
  writeFile(folder / name, readFile(folder / name) + "more ");
  const folderEntries before = snapshot(folder.path());

  const runOutcome refused = runWithArguments(folder, {"undo"});

  EXPECT_EQ(refused.exitCode, 1);
  const std::string shown = "'my '$'\\033''[2Jwords.txt'";
  EXPECT_EQ(refused.standardError, "lextumbler: " + shown +
                                       ": changed since the draw; add its words back with "
                                       "'lextumbler add " +
                                       shown + "'\n");
  EXPECT_EQ(snapshot(folder.path()), before);
}

}  // namespace
