// A drawn word ends up in exactly one place, the bag or an output: whatever
// fails, and wherever a kill or an ending signal strikes, once the next
// lextumbler has acted on the bag.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dialogueTexts.h"
#include "lextumblerRun.h"
#include "pausedProgram.h"
#include "programRun.h"
#include "scratchFolder.h"
#include "wordLists.h"
#include "wordTally.h"

namespace {

// A word of an output as it stood in the bag: a sentence layout makes its
// first letter a capital and may end it with a full stop; the bags here
// hold words in small letters and without one.
std::string asInTheBag(std::string word) {
  if (!word.empty() && word.front() >= 'A' && word.front() <= 'Z') word.front() += 'a' - 'A';
  if (!word.empty() && word.back() == '.') word.pop_back();
  return word;
}

// An output named with -o, in a folder other than the bag's.
const std::string otherFolder = "elsewhere";
const std::string namedOutput = otherFolder + "/out.txt";

bool isAnOutput(const std::string& name) {
  return wordTally::isOutputName(name) || name == namedOutput;
}

// Every word that the bag file and the outputs in folder hold.
std::map<std::string, int> wordsLeftIn(const scratchFolder& folder) {
  std::string all;
  for (const auto& [name, bytes] : snapshot(folder.path())) {
    if (name == resourceName) all += bytes + " ";
    if (!isAnOutput(name)) continue;
    for (const std::string& word : splitAtWhiteSpace(bytes)) all += asInTheBag(word) + " ";
  }
  return wordTally::wordCountsOf(all);
}

std::vector<std::string> outputsIn(const scratchFolder& folder) {
  std::vector<std::string> outputs;
  for (const std::string& name : folder.names()) {
    if (isAnOutput(name)) outputs.push_back(name);
  }
  if (std::filesystem::exists(folder / namedOutput)) outputs.push_back(namedOutput);
  return outputs;
}

// The names in folder that are neither the bag nor an output: what a commit
// left for the next lextumbler to finish or undo.
std::vector<std::string> commitLeftovers(const scratchFolder& folder) {
  std::vector<std::string> left;
  for (const std::string& name : folder.names()) {
    if (name != resourceName && !isAnOutput(name) && name != otherFolder) left.push_back(name);
  }
  return left;
}

// Each starting word once in the bag and the outputs together, and nothing
// else in the folder.
void expectEachWordOnceAndNoLeftover(const scratchFolder& folder, const wordList& startingWords) {
  const wordTally::wordBalance balance = wordTally::balanceOf(
      std::set<std::string>(startingWords.begin(), startingWords.end()), wordsLeftIn(folder));
  EXPECT_EQ(balance.lost, 0);
  EXPECT_EQ(balance.doubled, 0);
  EXPECT_EQ(balance.foreign, 0);
  EXPECT_EQ(commitLeftovers(folder), std::vector<std::string>{});
}

std::optional<std::string> whyStraceCannotRun() { return runningPrograms::whyStraceCannotPause(); }

// The program with arguments, run in folder with the clock frozen (so that
// its output's name is known beforehand) and under strace with the given
// options (none: without strace).
runOutcome runTraced(const scratchFolder& folder, const std::vector<std::string>& straceOptions,
                     const std::vector<std::string>& arguments, const std::string& input = "") {
  runSettings settings;
  if (!straceOptions.empty()) {
    settings.runner = {"strace", "-f", "-qq"};
    settings.runner.insert(settings.runner.end(), straceOptions.begin(), straceOptions.end());
  }
  settings.timeLimit = std::chrono::minutes(1);
  return runWithArguments(folder, arguments, settings, input);
}

// The system calls through which a run works on its files, each with its
// ordinal among the calls of its name, as strace -y shows them.
struct tracedCall {
  std::string name;
  int ordinal = 0;
  std::string line;
};

const char* const commitCalls =
    "trace=openat,write,fsync,close,rename,renameat2,link,linkat,unlink,unlinkat,fchmod";

std::vector<tracedCall> callsOf(const scratchFolder& folder,
                                const std::vector<std::string>& arguments,
                                const std::string& input = "") {
  const std::string traceFile = (folder / ".trace").string();
  runTraced(folder, {"-y", "-o", traceFile, "-e", commitCalls}, arguments, input);
  std::ifstream trace(traceFile);
  std::vector<tracedCall> calls;
  std::map<std::string, int> counted;
  for (std::string line; std::getline(trace, line);) {
    const std::size_t start = line.find_first_not_of("0123456789 ");
    const std::size_t parenthesis = line.find('(', start);
    if (start == std::string::npos || parenthesis == std::string::npos) continue;
    tracedCall call;
    call.name = line.substr(start, parenthesis - start);
    call.ordinal = ++counted[call.name];
    call.line = line.substr(start);
    calls.push_back(call);
  }
  std::remove(traceFile.c_str());
  return calls;
}

std::string injected(const tracedCall& call, const std::string& what) {
  return "inject=" + call.name + ":" + what + ":when=" + std::to_string(call.ordinal);
}

// The calls of the commit: from the first write of a file of the folder to
// the end.
bool reachesTheFolder(const tracedCall& call, const scratchFolder& folder) {
  return call.line.find(folder.path().string()) != std::string::npos &&
         call.line.find("/.trace") == std::string::npos;
}

}  // namespace

// A draw that commits, and what the folder holds besides the bag then.
struct commitCase {
  const char* what;
  std::vector<std::string> arguments;  // none: the dialogue
  std::string input;
  std::function<void(const scratchFolder&)> prepare;
  wordList wordsBeside;  // the words of what prepare put there
};

std::vector<commitCase> commitCases() {
  const auto bagAlone = [](const scratchFolder&) {};
  // The draw tries the taken name first: a record then names a file that
  // is not its output, on the same file system.
  const auto firstNameTaken = [](const scratchFolder& folder) {
    folder.write(defaultOutputName, "earlier words ");
  };
  return {
      {"draw, the bag alone", {"draw", "5"}, "", bagAlone, {}},
      // The record names the output by its full path: recovery reaches it
      // in any folder.
      {"draw -o into another folder",
       {"draw", "5", "-o", namedOutput},
       "",
       [](const scratchFolder& folder) { std::filesystem::create_directory(folder / otherFolder); },
       {}},
      {"draw in stanzas, the bag alone",
       {"draw", "5", "--per-line=2", "--stanza=2"},
       "",
       bagAlone,
       {}},
      {"draw in paragraphs, the first output name taken",
       {"draw", "5", "--sentences=2", "--paragraphs=1-2"},
       "",
       firstNameTaken,
       {"earlier", "words"}},
      {"draw, the first output name taken",
       {"draw", "5"},
       "",
       firstNameTaken,
       {"earlier", "words"}},
      // The record keeps the old bag's times: one before 1970 is negative.
      {"draw, a bag last changed before 1970",
       {"draw", "5"},
       "",
       [](const scratchFolder& folder) {
         const struct timespec times[2] = {{-315619200, 0}, {-315619200, 0}};
         ::utimensat(AT_FDCWD, (folder / resourceName).c_str(), times, 0);
       },
       {}},
      {"the dialogue's menu N, the bag alone", {}, "N\n5\nn\nn\n", bagAlone, {}},
      {"the dialogue's menu N, ten to a line, the first output name taken",
       {},
       "N\n5\ny\nn\n",
       firstNameTaken,
       {"earlier", "words"}},
  };
}

// Kills aimed at every call by which the commit works on the folder: the
// moments between the output's name and the bag's replacement among them,
// which a kill at a random moment seldom hits.
TEST(DrawCommit, ACrashAtAnyCallOfTheCommitIsFinishedOrUndoneByTheNextLextumbler) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  const wordList startingWords = numberedWords("word", 12);
  for (const commitCase& c : commitCases()) {
    SCOPED_TRACE(c.what);
    wordList everyWord = startingWords;
    everyWord.insert(everyWord.end(), c.wordsBeside.begin(), c.wordsBeside.end());
    scratchFolder studied;
    studied.write(resourceName, plain(startingWords));
    c.prepare(studied);
    const std::vector<tracedCall> calls = callsOf(studied, c.arguments, c.input);
    int crashes = 0;
    for (const tracedCall& call : calls) {
      if (!reachesTheFolder(call, studied)) continue;
      SCOPED_TRACE(call.name + " #" + std::to_string(call.ordinal) + ": " + call.line);
      scratchFolder folder;
      folder.write(resourceName, plain(startingWords));
      c.prepare(folder);
      const runOutcome crashed = runTraced(
          folder,
          {"-o", "/dev/null", "-e", "trace=" + call.name, "-e", injected(call, "signal=KILL")},
          c.arguments, c.input);
      ASSERT_FALSE(crashed.timedOut);
      crashes += crashed.killedBySignal != 0 || crashed.exitCode != 0;
      const runOutcome settled = runTraced(folder, {}, {"count"});
      EXPECT_EQ(settled.exitCode, 0) << settled.standardError;
      expectEachWordOnceAndNoLeftover(folder, everyWord);
    }
    EXPECT_GT(crashes, 10) << "the crashes must strike inside the commit";
  }
}

// A name given with -o that appears only late in the commit, after the
// output was written and the new bag named, but before the draw is decided,
// rolls the draw back: the entry there is never replaced, and every word
// stays in the bag.
TEST(DrawCommit, AnOutputNameTakenAtTheLastMomentRollsTheDrawBack) {
  if (auto reason = runningPrograms::whyStraceCannotPause()) GTEST_SKIP() << *reason;
  using namespace runningPrograms;
  const wordList startingWords = numberedWords("word", 12);
  scratchFolder folder;
  folder.write(resourceName, plain(startingWords));
  // Right after the new bag gets its marked name (the record got the first
  // one); the output's is next, then the decision.
  pausedProgram drawing({programPath, "draw", "5", "-o", "out.txt"}, folder.path().string(),
                        {"linkat", 2, ""});
  ASSERT_TRUE(drawing.waitUntilPaused());
  folder.write("out.txt", "planted ");
  drawing.resume();
  const runOutcome outcome = drawing.finish();

  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.standardError, "lextumbler: out.txt: File exists\n");
  EXPECT_EQ(outcome.standardOutput, "");
  EXPECT_EQ(snapshot(folder.path()),
            (folderEntries{{resourceName, plain(startingWords)}, {"out.txt", "planted "}}));
}

// A draw of five killed just before the new bag is renamed over the old
// one: its output is there, and the record and the new bag wait for the
// next lextumbler to finish the commit.
void killADrawJustBeforeTheBagIsReplaced(const scratchFolder& folder) {
  scratchFolder studied;
  studied.write(resourceName, readFile(folder / resourceName));
  std::optional<tracedCall> replacement;
  for (const tracedCall& call : callsOf(studied, {"draw", "5"})) {
    if (call.name.rfind("rename", 0) == 0 &&
        call.line.find("lextumbler-prepared") != std::string::npos) {
      replacement = call;
    }
  }
  ASSERT_TRUE(replacement.has_value());
  const runOutcome killed = runTraced(folder,
                                      {"-o", "/dev/null", "-e", "trace=" + replacement->name, "-e",
                                       injected(*replacement, "signal=KILL")},
                                      {"draw", "5"});
  ASSERT_NE(killed.exitCode, 0);
  ASSERT_EQ(outputsIn(folder).size(), 1u);
  ASSERT_EQ(commitLeftovers(folder).size(), 2u);
}

TEST(DrawCommit, ACommitFinishedByTheNextLextumblerKeepsAThirdOneWaitingOnTheNewBag) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  using namespace runningPrograms;
  const wordList startingWords = numberedWords("word", 12);
  scratchFolder folder;
  folder.write(resourceName, plain(startingWords));
  killADrawJustBeforeTheBagIsReplaced(folder);
  folder.write("first.txt", "alpha");
  folder.write("second.txt", "beta");

  // The first finishes the commit, then stands still while it holds the
  // bag: its input is opened only under the lock.
  pausedProgram first({programPath, "add", "first.txt"}, folder.path().string(),
                      {"openat", 1, "first.txt"});
  ASSERT_TRUE(first.waitUntilPaused());
  runningProgramRequest request;
  request.command = {programPath, "add", "second.txt"};
  request.workingFolder = folder.path().string();
  runningProgram second(request);
  // The second waits for the lock on the bag now in place (it sleeps between
  // tries), or, where the first kept its lock on the file it replaced, gets
  // it and is done.
  ASSERT_TRUE(waitUntilInCallOrEnded(second.id(), "clock_nanosleep"));
  first.resume();

  EXPECT_EQ(first.finish().exitCode, 0);
  EXPECT_EQ(second.finish().exitCode, 0);
  std::filesystem::remove(folder / "first.txt");
  std::filesystem::remove(folder / "second.txt");
  wordList everyWord = startingWords;
  everyWord.insert(everyWord.end(), {"alpha", "beta"});
  expectEachWordOnceAndNoLeftover(folder, everyWord);
}

TEST(DrawCommit, WordsAppendedToTheBagAfterAKilledDrawAreKeptByTheNextLextumbler) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  scratchFolder folder;
  folder.write(resourceName, plain(numberedWords("word", 12)));
  killADrawJustBeforeTheBagIsReplaced(folder);
  std::ofstream(folder / resourceName, std::ios::app) << "appended ";

  EXPECT_EQ(runTraced(folder, {}, {"count"}).exitCode, 0);
  EXPECT_EQ(wordsLeftIn(folder).count("appended"), 1u);
  EXPECT_EQ(commitLeftovers(folder), std::vector<std::string>{});
}

TEST(DrawCommit, ACommitWhoseFinishFailsIsFinishedByTheRunAfter) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  const wordList startingWords = numberedWords("word", 12);
  scratchFolder folder;
  folder.write(resourceName, plain(startingWords));
  killADrawJustBeforeTheBagIsReplaced(folder);

  // The next run's rename of the new bag fails; the record must outlive it.
  runTraced(folder,
            {"-o", "/dev/null", "-e", "trace=rename,renameat2", "-e",
             "inject=rename,renameat2:error=EIO"},
            {"count"});
  EXPECT_EQ(runTraced(folder, {}, {"count"}).exitCode, 0);
  expectEachWordOnceAndNoLeftover(folder, startingWords);
}

// What makes a commit fail, for the dialogue's menu N and for draw alike.
struct failureTrigger {
  const char* what;
  std::function<void(const scratchFolder&)> prepare;
  std::vector<std::string> straceOptions;  // none: no strace
  std::optional<rlim_t> fileSizeLimit;
};

std::vector<failureTrigger> failureTriggers() {
  const auto withoutWriteBits = [](const scratchFolder& folder) {
    ::chmod((folder / resourceName).c_str(), 0444);
  };
  const auto nothing = [](const scratchFolder&) {};
  const auto failing = [](const char* call, const char* error, int when) {
    return std::vector<std::string>{
        "-o", "/dev/null",
        "-e", std::string("trace=") + call,
        "-e", std::string("inject=") + call + ":error=" + error + ":when=" + std::to_string(when)};
  };
  return {
      {"a bag without write bits", withoutWriteBits, {}, std::nullopt},
      {"a size limit below the new bag", nothing, {}, rlim_t{200}},
      {"the first sync fails", nothing, failing("fsync", "EIO", 1), std::nullopt},
      {"the new bag's marked name fails", nothing, failing("linkat", "ENOSPC", 2), std::nullopt},
      {"the output's marked name fails", nothing, failing("linkat", "ENOSPC", 3), std::nullopt},
      {"the decision's sync fails", nothing, failing("fdatasync", "EIO", 1), std::nullopt},
  };
}

TEST(DrawCommit, AFailedCommitLeavesEachWordOnceInTheBagOrTheOutput) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  const wordList startingWords = numberedWords("a-word-long-enough-to-count-", 12);
  // None: the dialogue's menu N.
  const std::vector<std::string> draws[] = {
      {}, {"draw", "5"}, {"draw", "5", "--per-line=2"}, {"draw", "5", "--paragraphs"}};
  for (const failureTrigger& trigger : failureTriggers()) {
    for (const std::vector<std::string>& draw : draws) {
      const bool inTheDialogue = draw.empty();
      SCOPED_TRACE(std::string(trigger.what) + (inTheDialogue ? ", menu N" : ", draw") +
                   (draw.size() > 2 ? " " + draw.back() : ""));
      scratchFolder folder;
      folder.write(resourceName, plain(startingWords));
      trigger.prepare(folder);
      runRequest request;
      request.workingFolder = folder.path().string();
      request.fileSizeLimit = trigger.fileSizeLimit;
      request.timeLimit = std::chrono::minutes(1);
      if (!trigger.straceOptions.empty()) {
        request.command = {"strace", "-f", "-qq"};
        request.command.insert(request.command.end(), trigger.straceOptions.begin(),
                               trigger.straceOptions.end());
      }
      request.command.push_back(programPath);
      if (inTheDialogue) {
        request.standardInput = "N\n5\nn\nn\n";
      } else {
        request.command.insert(request.command.end(), draw.begin(), draw.end());
      }
      const runOutcome outcome = runCommand(request);
      EXPECT_EQ(outcome.exitCode, inTheDialogue ? 0 : 1) << outcome.standardError;
      EXPECT_NE(outcome.standardError, "");
      expectEachWordOnceAndNoLeftover(folder, startingWords);
      EXPECT_EQ(outputsIn(folder), std::vector<std::string>{});
    }
  }
}

TEST(DrawCommit, AnEndingSignalDuringTheCommitWaitsUntilItIsDone) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  const wordList startingWords = numberedWords("word", 12);
  // The layouts take their turns among the signals.
  const std::vector<std::string> draws[] = {
      {"draw", "5"}, {"draw", "5", "--per-line=2", "--stanza=1"}, {"draw", "5", "--sentences=2"}};
  int turn = 0;
  for (const char* signal : {"INT", "TERM", "HUP", "QUIT", "XCPU", "XFSZ", "ALRM", "USR1", "USR2",
                             "VTALRM", "PROF", "PWR"}) {
    const std::vector<std::string>& draw = draws[turn++ % 3];
    SCOPED_TRACE(std::string(signal) + " " + draw.back());
    scratchFolder folder;
    folder.write(resourceName, plain(startingWords));
    // The first sync is the output's, well inside the commit.
    const runOutcome outcome = runTraced(folder,
                                         {"-o", "/dev/null", "-e", "trace=fsync", "-e",
                                          std::string("inject=fsync:signal=") + signal + ":when=1"},
                                         draw);
    // All: the draw is done, then the signal takes effect (SIGXFSZ, ignored
    // during the commit, does not come back).
    EXPECT_EQ(readFile(folder / resourceName).size() < plain(startingWords).size(), true);
    EXPECT_EQ(outputsIn(folder).size(), 1u);
    expectEachWordOnceAndNoLeftover(folder, startingWords);
    if (std::string(signal) != "XFSZ") {
      EXPECT_NE(outcome.exitCode, 0);
    }
  }
}

TEST(DrawCommit, AFailureAfterTheBagIsReplacedIsAWarningAndTheActionCounts) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  const wordList startingWords = numberedWords("word", 12);
  struct command {
    std::vector<std::string> arguments;
    const char* renamed;  // a part of the rename that puts the new bag in place
  };
  for (const command& c :
       {command{{"draw", "5"}, "lextumbler-prepared"}, command{{"add", "words.txt"}, "rename("}}) {
    SCOPED_TRACE(c.arguments.front());
    const bool adds = c.arguments.front() == "add";
    scratchFolder studied;
    studied.write(resourceName, plain(startingWords));
    if (adds) studied.write("words.txt", "more words");
    // The sync of the bag's folder: the first sync after the rename.
    int syncsBefore = 0;
    bool renamed = false;
    for (const tracedCall& call : callsOf(studied, c.arguments)) {
      renamed = renamed || (call.name.rfind("rename", 0) == 0 &&
                            call.line.find(c.renamed) != std::string::npos);
      if (call.name == "fsync") {
        ++syncsBefore;
        if (renamed) break;
      }
    }
    ASSERT_TRUE(renamed);
    scratchFolder folder;
    folder.write(resourceName, plain(startingWords));
    if (adds) folder.write("words.txt", "more words");
    const runOutcome outcome =
        runTraced(folder,
                  {"-o", "/dev/null", "-e", "trace=fsync", "-e",
                   "inject=fsync:error=EIO:when=" + std::to_string(syncsBefore)},
                  c.arguments);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.standardError,
              "lextumbler: warning: thing3.txt: Input/output error; the change is made, but may "
              "not survive a power cut\n");
    if (!adds) {
      ASSERT_EQ(outputsIn(folder).size(), 1u);
      EXPECT_EQ(outcome.standardOutput, outputsIn(folder).front() + "\n");
      expectEachWordOnceAndNoLeftover(folder, startingWords);
    } else {
      EXPECT_EQ(readFile(folder / resourceName), plain(startingWords) + "more words ");
    }
  }
}

TEST(DrawCommit, TheLeftoverSweepLeavesACommitsFilesToItsRecovery) {
  scratchFolder folder;
  const wordList startingWords = numberedWords("word", 4);
  folder.write(resourceName, plain(startingWords));
  // A new bag under the commit's marked name that no record vouches for is
  // not the sweep's to remove; a record of the bag's owner that is not a
  // whole record stops the action, since the bag's state is not known.
  folder.write(".thing3.txt.lextumbler-prepared", "someone else's");
  folder.write(".thing3.txt.lextumbler-commit", "not a record");
  folder.write("words.txt", "more");
  const runOutcome outcome = runTraced(folder, {}, {"add", "words.txt"});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.standardError,
            "lextumbler: .thing3.txt.lextumbler-commit: not a whole record of an interrupted "
            "draw; check the bag and its latest output, then remove this file\n");
  EXPECT_EQ(readFile(folder / ".thing3.txt.lextumbler-prepared"), "someone else's");
  EXPECT_EQ(readFile(folder / ".thing3.txt.lextumbler-commit"), "not a record");
  EXPECT_EQ(readFile(folder / resourceName), plain(startingWords));
}

TEST(DrawCommit, AnEndingSignalDuringAnAppendInPlaceWaitsUntilItIsDone) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  if (auto reason = whyNobodyCannotRun()) GTEST_SKIP() << *reason;
  scratchFolder tools;
  const std::string program = programCopyFor(tools);
  for (const char* signal : {"QUIT", "XFSZ", "TERM", "USR1"}) {
    SCOPED_TRACE(signal);
    scratchFolder folder;
    folder.write(resourceName, "ant bee ");
    folder.write("words.txt", "cat dog");
    // The folder refuses nobody new files; the bag may only grow in place.
    own(folder / resourceName, nobody, 0644);
    own(folder.path(), 0, 0755);
    // The signal comes with the first write to the bag itself (-P): a
    // sanitized build's run time makes writes of its own before it.
    runRequest request;
    request.command = {"strace",
                       "-f",
                       "-qq",
                       "-o",
                       "/dev/null",
                       "-P",
                       (folder / resourceName).string(),
                       "-e",
                       "trace=write",
                       "-e",
                       std::string("inject=write:signal=") + signal + ":when=1",
                       program,
                       "add",
                       "words.txt"};
    request.workingFolder = folder.path().string();
    request.userId = nobody;
    request.groupId = nobody;
    request.timeLimit = std::chrono::minutes(1);
    const runOutcome outcome = runCommand(request);
    // All of it: the signal waited until the words were in, then took
    // effect (SIGXFSZ, ignored while the words are written, does not).
    EXPECT_EQ(readFile(folder / resourceName), "ant bee cat dog ");
    if (std::string(signal) != "XFSZ") {
      EXPECT_NE(outcome.killedBySignal, 0);
    }
  }
}

// An append in place that cannot go on cuts the bag back to its old end,
// but only while nothing else has grown it: the bytes another program
// appended since the end was looked at stay.
TEST(DrawCommit, AnAppendInPlaceKeepsWhatAnotherProgramAppendedMeanwhile) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  if (auto reason = whyNobodyCannotRun()) GTEST_SKIP() << *reason;
  using namespace runningPrograms;
  scratchFolder tools;
  const std::string program = programCopyFor(tools);
  scratchFolder folder;
  folder.write(resourceName, "ant bee ");
  folder.write("words.txt", "cat dog");
  // The folder refuses nobody new files; the bag may only grow in place.
  own(folder / resourceName, nobody, 0644);
  own(folder.path(), 0, 0755);
  // The one read of the bag's last byte: its end as the append will take it.
  pausePoint afterTheLook{"pread64", 1, resourceName};
  afterTheLook.asNobody = true;
  pausedProgram adding({program, "add", "words.txt"}, folder.path().string(), afterTheLook);
  ASSERT_TRUE(adding.waitUntilPaused());
  std::ofstream(folder / resourceName, std::ios::app) << "eel ";
  adding.resume();
  adding.finish();

  const std::string bag = readFile(folder / resourceName);
  EXPECT_EQ(bag.rfind("ant bee eel ", 0), 0u) << bag;
}
