// A drawn word ends up in exactly one place, the bag or an output: whatever
// fails, and wherever a kill or an ending signal strikes, once the next
// lextumbler has acted on the bag.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dialogueTexts.h"
#include "lextumblerRun.h"
#include "mountedFileSystem.h"
#include "pausedProgram.h"
#include "programRun.h"
#include "recordTexts.h"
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

// Every word that the bag file and the outputs in folder hold, and every
// file in the further folders (where a user moved outputs, say) but those
// under a marked name, which start with a dot.
std::map<std::string, int> wordsLeftIn(const std::filesystem::path& folder,
                                       const std::vector<std::filesystem::path>& further = {}) {
  std::string all;
  const auto addOutput = [&all](const std::string& bytes) {
    for (const std::string& word : splitAtWhiteSpace(bytes)) all += asInTheBag(word) + " ";
  };
  for (const auto& [name, bytes] : snapshot(folder)) {
    if (name == resourceName) all += bytes + " ";
    if (isAnOutput(name)) addOutput(bytes);
  }
  for (const std::filesystem::path& elsewhere : further) {
    for (const auto& [name, bytes] : snapshot(elsewhere)) {
      if (name.front() != '.') addOutput(bytes);
    }
  }
  return wordTally::wordCountsOf(all);
}

std::vector<std::string> outputsIn(const std::filesystem::path& folder) {
  std::vector<std::string> outputs;
  for (const auto& [name, bytes] : snapshot(folder)) {
    if (isAnOutput(name)) outputs.push_back(name);
  }
  return outputs;
}

// The entries in folder and below it that are neither the bag nor an output,
// and those under a marked name in the further folders: what a commit left
// for the next lextumbler to finish or undo.
std::vector<std::string> commitLeftovers(const std::filesystem::path& folder,
                                         const std::vector<std::filesystem::path>& further = {}) {
  std::vector<std::string> left;
  for (const auto& [name, bytes] : snapshot(folder)) {
    if (name != resourceName && !isAnOutput(name) && name != otherFolder) left.push_back(name);
  }
  for (const std::filesystem::path& elsewhere : further) {
    for (const auto& [name, bytes] : snapshot(elsewhere)) {
      if (name.front() == '.') left.push_back(name);
    }
  }
  return left;
}

// Each starting word once in the bag and the outputs together, and nothing
// else in the folder. Where the user deleted an output, its words are gone
// for good: none may stand twice still.
void expectEachWordOnce(const std::filesystem::path& folder, const wordList& startingWords,
                        const std::vector<std::filesystem::path>& further = {},
                        bool anOutputDeleted = false) {
  const wordTally::wordBalance balance =
      wordTally::balanceOf(std::set<std::string>(startingWords.begin(), startingWords.end()),
                           wordsLeftIn(folder, further));
  if (!anOutputDeleted) {
    EXPECT_EQ(balance.lost, 0);
  }
  EXPECT_EQ(balance.doubled, 0);
  EXPECT_EQ(balance.foreign, 0);
}

void expectEachWordOnceAndNoLeftover(const std::filesystem::path& folder,
                                     const wordList& startingWords,
                                     const std::vector<std::filesystem::path>& further = {},
                                     bool anOutputDeleted = false) {
  expectEachWordOnce(folder, startingWords, further, anOutputDeleted);
  EXPECT_EQ(commitLeftovers(folder, further), std::vector<std::string>{});
}

std::size_t wordsInTheBag(const std::filesystem::path& folder) {
  return splitAtWhiteSpace(readFile(folder / resourceName)).size();
}

std::optional<std::string> whyStraceCannotRun() { return runningPrograms::whyStraceCannotPause(); }

// The program with arguments, run in folder with the clock frozen (so that
// its output's name is known beforehand) and under strace with the given
// options (none: without strace).
runOutcome runTraced(const std::filesystem::path& folder,
                     const std::vector<std::string>& straceOptions,
                     const std::vector<std::string>& arguments, const std::string& input = "",
                     runSettings settings = {}) {
  if (!straceOptions.empty()) {
    settings.runner = {"strace", "-f", "-qq"};
    settings.runner.insert(settings.runner.end(), straceOptions.begin(), straceOptions.end());
  }
  settings.timeLimit = std::chrono::minutes(1);
  runRequest request = lextumblerRequest(folder, input, settings);
  request.command.insert(request.command.end(), arguments.begin(), arguments.end());
  return runCommand(request);
}

// The system calls through which a run works on its files, each with its
// ordinal among the calls of its name, as strace -y shows them.
struct tracedCall {
  std::string name;
  int ordinal = 0;
  std::string line;
};

const char* const commitCalls =
    "trace=openat,write,pwrite64,fsync,fdatasync,close,rename,renameat,renameat2,link,linkat,"
    "unlink,unlinkat,fchmod,fchown,fsetxattr";

// The calls of a run; strace writes their trace to traceFile (in folder,
// when none is given), where the run's user may write.
std::vector<tracedCall> callsOf(const std::filesystem::path& folder,
                                const std::vector<std::string>& arguments,
                                const std::string& input = "", const runSettings& settings = {},
                                std::filesystem::path traceFile = {}) {
  if (traceFile.empty()) traceFile = folder / ".trace";
  runTraced(folder, {"-y", "-o", traceFile.string(), "-e", commitCalls}, arguments, input,
            settings);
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
  std::filesystem::remove(traceFile);
  return calls;
}

// The calls of the commit: from the first write of a file (not standard
// output or error) to the end. Names relative to the working folder (a
// rename, an unlink) are among them.
// Whether call works on a pipe, as a sanitizer's own probe of memory does:
// it changes no file.
bool worksOnAPipe(const tracedCall& call) { return call.line.find("<pipe:") < call.line.find(','); }

std::vector<tracedCall> theCommitsCalls(const std::vector<tracedCall>& calls) {
  const auto writesAFile = [](const tracedCall& call) {
    if (call.name != "write" && call.name != "pwrite64") return false;
    const int descriptor = std::atoi(call.line.c_str() + call.name.size() + 1);
    return descriptor > STDERR_FILENO && !worksOnAPipe(call);
  };
  return std::vector<tracedCall>(std::find_if(calls.begin(), calls.end(), writesAFile),
                                 calls.end());
}

// The calls of the commit that change a file or a folder: a kill right after
// any other call leaves what a kill before the next of these leaves.
std::vector<tracedCall> theCommitsChanges(const std::vector<tracedCall>& calls) {
  std::vector<tracedCall> changes;
  for (const tracedCall& call : theCommitsCalls(calls)) {
    if (call.name != "openat" && call.name != "close" && !worksOnAPipe(call)) {
      changes.push_back(call);
    }
  }
  return changes;
}

// The first of calls that renames or links a file to the name to (as given,
// in double quotes) from a name that holds from; none when there is none.
std::optional<tracedCall> namingCall(const std::vector<tracedCall>& calls, const std::string& from,
                                     const std::string& to) {
  for (const tracedCall& call : calls) {
    const bool names = call.name.rfind("rename", 0) == 0 || call.name.rfind("link", 0) == 0;
    if (names && call.line.find(from) != std::string::npos &&
        call.line.find("\"" + to + "\"") != std::string::npos) {
      return call;
    }
  }
  return std::nullopt;
}

std::string injected(const tracedCall& call, const std::string& what) {
  return "inject=" + call.name + ":" + what + ":when=" + std::to_string(call.ordinal);
}

// strace's options that kill the run at call.
std::vector<std::string> killedAt(const tracedCall& call) {
  return {"-o", "/dev/null", "-e", "trace=" + call.name, "-e", injected(call, "signal=KILL")};
}

// strace's options that make call fail with EIO.
std::vector<std::string> failedAt(const tracedCall& call) {
  return {"-o", "/dev/null", "-e", "trace=" + call.name, "-e", injected(call, "error=EIO")};
}

// The messages of a commit that could not go on, in one place: their
// wording is the system's own.
std::string drawRecordedMessage(const std::string& bag, const std::string& cause) {
  return "lextumbler: " + bag + ": " + cause +
         "; the draw is recorded and the next lextumbler finishes it\n";
}
std::string leftByAnotherUserMessage(const std::string& file, const std::string& user) {
  return "lextumbler: " + file + ": left by " + user + "'s interrupted draw; " + user +
         " must run lextumbler to finish it\n";
}

}  // namespace

// A draw that commits, and what the folder holds besides the bag then.
struct commitCase {
  const char* what;
  std::vector<std::string> arguments;  // none: the dialogue
  std::string input;
  std::function<void(const scratchFolder&)> prepare;
  wordList wordsBeside;  // the words of what prepare put there
  // The user acts on the draw's visible output after a kill, in each way
  // of outputActions.
  bool outputActedOn = false;
};

std::vector<commitCase> commitCases() {
  const auto bagAlone = [](const scratchFolder&) {};
  // The draw tries the taken name first: the output's visible name is not
  // the first it tries.
  const auto firstNameTaken = [](const scratchFolder& folder) {
    folder.write(defaultOutputName, "earlier words ");
  };
  return {
      {"draw, the bag alone", {"draw", "5"}, "", bagAlone, {}, true},
      // The output's folder is not the bag's: recovery reaches it from the
      // record beside the bag.
      {"draw -o into another folder",
       {"draw", "5", "-o", namedOutput},
       "",
       [](const scratchFolder& folder) { std::filesystem::create_directory(folder / otherFolder); },
       {},
       true},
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
       {"earlier", "words"},
       true},
  };
}

namespace {

// What a user does to a draw's visible output between a kill and the next
// lextumbler: whatever it is, no word may stand twice.
struct outputAction {
  const char* what;
  std::function<void(const std::filesystem::path& output, const std::filesystem::path& elsewhere)>
      act;
  bool keepsTheWords;
};

const std::vector<outputAction>& outputActions() {
  static const std::vector<outputAction> actions = {
      {"left as it is", [](const std::filesystem::path&, const std::filesystem::path&) {}, true},
      {"moved to another folder",
       [](const std::filesystem::path& output, const std::filesystem::path& elsewhere) {
         std::filesystem::rename(output, elsewhere / output.filename());
       },
       true},
      // A new file renamed over the old one, as sed -i and many editors save.
      {"edited and saved through a rename",
       [](const std::filesystem::path& output, const std::filesystem::path&) {
         const std::filesystem::path saved = output.string() + ".saved";
         writeFile(saved, readFile(output) + "\n");
         std::filesystem::rename(saved, output);
       },
       true},
      {"deleted",
       [](const std::filesystem::path& output, const std::filesystem::path&) {
         std::filesystem::remove(output);
       },
       false},
  };
  return actions;
}

}  // namespace

// Kills aimed at every call by which the commit changes its files (a kill
// after any other call leaves what one before the next change leaves): the
// moments between the decision and the bag's replacement among them, which
// a kill at a random moment seldom hits. Then the user acts on the visible
// output, a count reports the settled bag, and an add settles it for good.
TEST(DrawCommit, ACrashAtAnyCallOfTheCommitIsFinishedOrUndoneByTheNextLextumbler) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  const wordList startingWords = numberedWords("word", 12);
  for (const commitCase& c : commitCases()) {
    SCOPED_TRACE(c.what);
    wordList everyWord = startingWords;
    everyWord.insert(everyWord.end(), c.wordsBeside.begin(), c.wordsBeside.end());
    everyWord.push_back("settler");
    scratchFolder studied;
    studied.write(resourceName, plain(startingWords));
    c.prepare(studied);
    int crashes = 0;
    for (const tracedCall& call : theCommitsChanges(callsOf(studied, c.arguments, c.input))) {
      SCOPED_TRACE(call.name + " #" + std::to_string(call.ordinal) + ": " + call.line);
      // Whether the kill left the draw's output under a name the user sees.
      bool outputVisible = false;
      for (const outputAction& action : outputActions()) {
        const bool leftAsItIs = &action == &outputActions().front();
        if (!leftAsItIs && !(outputVisible && c.outputActedOn)) break;
        SCOPED_TRACE(std::string("the output ") + action.what);
        scratchFolder folder;
        scratchFolder aside;
        aside.write("more.txt", "settler");
        const std::filesystem::path moved = aside / "moved";
        std::filesystem::create_directory(moved);
        folder.write(resourceName, plain(startingWords));
        c.prepare(folder);
        const std::vector<std::string> earlier = outputsIn(folder);
        const runOutcome crashed = runTraced(folder, killedAt(call), c.arguments, c.input);
        ASSERT_FALSE(crashed.timedOut);
        if (leftAsItIs) crashes += crashed.killedBySignal != 0 || crashed.exitCode != 0;
        for (const std::string& output : outputsIn(folder)) {
          if (std::find(earlier.begin(), earlier.end(), output) != earlier.end()) continue;
          outputVisible = true;
          action.act(folder / output, moved);
        }
        const runOutcome counted = runTraced(folder, {}, {"count"});
        EXPECT_EQ(counted.exitCode, 0) << counted.standardError;
        const runOutcome added = runTraced(folder, {}, {"add", (aside / "more.txt").string()});
        EXPECT_EQ(added.exitCode, 0) << added.standardError;
        EXPECT_EQ(counted.standardOutput, std::to_string(wordsInTheBag(folder) - 1) + "\n")
            << "the count is not the settled bag's";
        expectEachWordOnceAndNoLeftover(folder, everyWord, {moved}, !action.keepsTheWords);
      }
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

namespace {

// Kills a draw in folder at the call that choose picks from the calls of
// the same draw on a copy of the bag: the commit left as it stood then.
void killADrawAt(
    const std::filesystem::path& folder,
    const std::function<std::optional<tracedCall>(const std::vector<tracedCall>&)>& choose,
    const std::vector<std::string>& arguments = {"draw", "5"}) {
  scratchFolder studied;
  studied.write(resourceName, readFile(folder / resourceName));
  const std::optional<tracedCall> chosen = choose(callsOf(studied, arguments));
  ASSERT_TRUE(chosen.has_value());
  const runOutcome killed = runTraced(folder, killedAt(*chosen), arguments);
  ASSERT_NE(killed.exitCode, 0);
}

// A draw of five killed just before the new bag is renamed over the old
// one: its output is there, and the record and the new bag wait for the
// next lextumbler to finish the commit.
void killADrawJustBeforeTheBagIsReplaced(const scratchFolder& folder) {
  killADrawAt(folder, [](const std::vector<tracedCall>& calls) {
    return namingCall(calls, "lextumbler-prepared", resourceName);
  });
  ASSERT_EQ(outputsIn(folder).size(), 1u);
  ASSERT_EQ(commitLeftovers(folder).size(), 2u);
}

}  // namespace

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
    const char* what;
    std::vector<std::string> arguments;
    // A part of the rename that puts the new bag in place, or of the
    // removal of the record after which an add in place is done.
    const char* changed;
    bool byCopy;
  };
  for (const command& c :
       {command{"draw", {"draw", "5"}, "lextumbler-prepared", false},
        command{"add by a whole copy", {"add", "words.txt"}, "rename(", true},
        command{"add in place", {"add", "words.txt"}, "lextumbler-append", false}}) {
    SCOPED_TRACE(c.what);
    const addWayInForce inForce(addWays().at(c.byCopy ? 1 : 0));
    const bool adds = c.arguments.front() == "add";
    scratchFolder studied;
    studied.write(resourceName, plain(startingWords));
    if (adds) studied.write("words.txt", "more words");
    // The sync of the bag's folder: the first sync after the rename, or
    // after the record's removal.
    int syncsBefore = 0;
    bool changed = false;
    for (const tracedCall& call : callsOf(studied, c.arguments)) {
      changed =
          changed || ((call.name.rfind("rename", 0) == 0 || call.name.rfind("unlink", 0) == 0) &&
                      call.line.find(c.changed) != std::string::npos);
      if (call.name == "fsync") {
        ++syncsBefore;
        if (changed) break;
      }
    }
    ASSERT_TRUE(changed);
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
  // Where the folder refuses nobody new files, the bag may only grow in
  // place, with no record; where it takes them, the add in place writes its
  // record first.
  for (const bool folderRefusesNewFiles : {true, false}) {
    for (const char* signal : {"QUIT", "XFSZ", "TERM", "USR1"}) {
      SCOPED_TRACE(std::string(signal) +
                   (folderRefusesNewFiles ? ", a folder that refuses new files" : ", a record"));
      scratchFolder folder;
      folder.write(resourceName, "ant bee ");
      folder.write("words.txt", "cat dog");
      own(folder / resourceName, nobody, 0644);
      own(folder.path(), folderRefusesNewFiles ? 0 : nobody, 0755);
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
      EXPECT_EQ(folder.names(), (std::vector<std::string>{resourceName, "words.txt"}));
      if (std::string(signal) != "XFSZ") {
        EXPECT_NE(outcome.killedBySignal, 0);
      }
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

// ---- a command's add, in place and by a whole copy ----

namespace {

const std::string bagBeforeTheAdd = "ant bee";
// More words than one block of the writer holds: the words go out in more
// than one write, so that a kill or a failure can strike between two.
const wordList& wordsAdded() {
  static const wordList words = numberedWords("added", 40000);
  return words;
}
const std::string& bagAfterTheAdd() {
  static const std::string after = bagBeforeTheAdd + " " + plain(wordsAdded());
  return after;
}

void aBagToAddTo(const scratchFolder& folder) {
  folder.write(resourceName, bagBeforeTheAdd);
  std::string lines;
  for (const std::string& word : wordsAdded()) lines += word + "\n";
  folder.write("words.txt", lines);
}

// Once the next lextumbler (a count, which settles the bag) has run after
// an add that a kill or a failure cut short: the bag holds its old bytes or
// every added word, the count says so, and nothing of the add is left.
void expectTheAddAllOrNothing(const scratchFolder& folder) {
  const runOutcome counted = runTraced(folder, {}, {"count"});
  EXPECT_EQ(counted.exitCode, 0) << counted.standardError;
  const std::string bag = readFile(folder / resourceName);
  EXPECT_TRUE(bag == bagBeforeTheAdd || bag == bagAfterTheAdd())
      << "the bag holds " << bag.size() << " bytes";
  EXPECT_EQ(counted.standardOutput, std::to_string(splitAtWhiteSpace(bag).size()) + "\n");
  EXPECT_EQ(folder.names(), (std::vector<std::string>{resourceName, "words.txt"}));
}

}  // namespace

// Whatever the bag file holds, an add gives it the bytes it always gave it,
// either way; in place the file stays the same file, and either way it
// keeps its owner and mode.
TEST(AddCommit, EveryBagGetsTheSameBytesInPlaceAndByAWholeCopy) {
  struct bagCase {
    const char* what;
    std::optional<std::string> before;  // none: no bag file
    std::string after;
  };
  const bagCase cases[] = {
      {"a bag that ends in a blank", "ant bee ", "ant bee cat dog "},
      {"a bag that ends inside a word", "ant bee", "ant bee cat dog "},
      {"a bag that ends after a line end", "ant bee\n", "ant bee\ncat dog "},
      {"an empty bag", "", "cat dog "},
      {"no bag file", std::nullopt, "cat dog "},
  };
  for (const addWay& way : addWays()) {
    const addWayInForce inForce(way);
    for (const bagCase& c : cases) {
      SCOPED_TRACE(std::string(way.what) + ", " + c.what);
      scratchFolder folder;
      folder.write("words.txt", "cat\ndog");
      struct stat before {};
      if (c.before) {
        writeFile(folder / resourceName, *c.before, 0640);
        if (::geteuid() == 0) {
          ASSERT_EQ(::chown((folder / resourceName).c_str(), nobody, 0), 0);
        }
        ASSERT_EQ(::lstat((folder / resourceName).c_str(), &before), 0);
      }
      expectRun(runTraced(folder, {}, {"add", "words.txt"}), "", "");
      EXPECT_EQ(readFile(folder / resourceName), c.after);
      EXPECT_EQ(folder.names(), (std::vector<std::string>{resourceName, "words.txt"}));
      struct stat after {};
      ASSERT_EQ(::lstat((folder / resourceName).c_str(), &after), 0);
      if (!c.before) continue;
      EXPECT_EQ(after.st_mode & 07777, 0640u);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_ino == before.st_ino, !way.byCopy)
          << "in place the file stays the same file; a copy is a new one";
    }
  }
}

// A bag with a second link is never appended to in place: the add writes
// it whole, and the other name keeps the old words, as a copy always did.
TEST(AddCommit, ABagWithASecondLinkIsWrittenWhole) {
  scratchFolder folder;
  aBagToAddTo(folder);
  std::filesystem::create_hard_link(folder / resourceName, folder / "other.txt");
  struct stat before {};
  ASSERT_EQ(::lstat((folder / resourceName).c_str(), &before), 0);
  expectRun(runTraced(folder, {}, {"add", "words.txt"}), "", "");
  struct stat after {};
  ASSERT_EQ(::lstat((folder / resourceName).c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_TRUE(readFile(folder / resourceName) == bagAfterTheAdd());
  EXPECT_EQ(readFile(folder / "other.txt"), bagBeforeTheAdd);
}

namespace {

// The add run once for every call by which it changes a file, in a folder
// of its own, with strace's options strikingAt that call; then checked.
void strikeAtEveryCallOfTheAdd(
    const std::function<std::vector<std::string>(const tracedCall&)>& strikingAt,
    const std::function<void(const scratchFolder&, const runOutcome&)>& check) {
  scratchFolder studied;
  aBagToAddTo(studied);
  for (const tracedCall& call : theCommitsChanges(callsOf(studied, {"add", "words.txt"}))) {
    SCOPED_TRACE(call.name + " #" + std::to_string(call.ordinal) + ": " + call.line);
    scratchFolder folder;
    aBagToAddTo(folder);
    const runOutcome struck = runTraced(folder, strikingAt(call), {"add", "words.txt"});
    ASSERT_FALSE(struck.timedOut);
    check(folder, struck);
    expectTheAddAllOrNothing(folder);
  }
}

}  // namespace

// Kills aimed at every call by which an add changes a file, either way: the
// moments between the record and the append, between two writes of the
// words, and between the append and the record's removal among them.
TEST(AddCommit, AnAddKilledAtAnyCallIsAllOrNothingOnceTheNextLextumblerRan) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  for (const addWay& way : addWays()) {
    SCOPED_TRACE(way.what);
    const addWayInForce inForce(way);
    int crashes = 0;
    strikeAtEveryCallOfTheAdd(killedAt, [&crashes](const scratchFolder&, const runOutcome& run) {
      crashes += run.killedBySignal != 0 || run.exitCode != 0;
    });
    EXPECT_GT(crashes, 3) << "the kills must strike inside the add";
  }
}

// Every call by which an add changes a file, made to fail, either way: the
// add fails with a message and keeps the old bytes, or (where the failed
// call has a way round it, or only a sync of the folder failed) adds every
// word.
TEST(AddCommit, AnAddWhoseCallFailsKeepsTheOldBytesOrAddsEveryWord) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  for (const addWay& way : addWays()) {
    SCOPED_TRACE(way.what);
    const addWayInForce inForce(way);
    int failures = 0;
    strikeAtEveryCallOfTheAdd(failedAt,
                              [&failures](const scratchFolder& folder, const runOutcome& run) {
                                if (readFile(folder / resourceName) == bagAfterTheAdd()) return;
                                EXPECT_EQ(run.exitCode, 1);
                                EXPECT_NE(run.standardError, "");
                                ++failures;
                              });
    EXPECT_GT(failures, 2) << "the failures must strike inside the add";
  }
}

// A count that looked for a record before the add made one, and then
// waited for the readers' lock while the add was killed with its words half
// in, must not count them: under its lock it finds the record, takes the
// lock for changing, and cuts the bag back before it reads.
TEST(AddCommit, AReaderThatWaitedWhileAnAddWasKilledCountsTheBagCutBack) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  using namespace runningPrograms;
  scratchFolder folder;
  aBagToAddTo(folder);
  // Every sync of the add: the record's own (the record has no name yet),
  // the folder's (it has), the bag's (the words are in).
  pausePoint everySync{"fsync", 1, ""};
  everySync.everyOneAfter = true;
  pausedProgram adding({programPath, "add", "words.txt"}, folder.path().string(), everySync);
  ASSERT_TRUE(adding.waitUntilPaused());
  runningProgramRequest count;
  count.command = {programPath, "count"};
  count.workingFolder = folder.path().string();
  runningProgram counting(count);
  ASSERT_TRUE(waitUntilInSystemCall(counting.id(), SYS_flock));
  for (int step = 2; step <= 3; ++step) {
    adding.resume();
    ASSERT_TRUE(adding.waitUntilPaused());
  }
  ASSERT_TRUE(readFile(folder / resourceName) != bagBeforeTheAdd) << "the words are not in yet";
  adding.killWhereItStands();
  adding.finish();
  const runOutcome counted = counting.finish();

  EXPECT_EQ(counted.exitCode, 0);
  EXPECT_EQ(counted.standardOutput, "2\n");
  EXPECT_TRUE(readFile(folder / resourceName) == bagBeforeTheAdd);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{resourceName, "words.txt"}));
}

namespace {

// A draw killed after it was decided, or failing then, is finished by the
// next lextumbler, wherever its output's folder lies and whatever device
// number its file system has by then.

// Where a run is to fail after the decision: the rename of the new bag over
// the bag, and every one like it after it, so that the run cannot finish
// the draw itself.
TEST(DrawCommit, AFailureAfterTheDrawIsDecidedLeavesItToTheNextLextumbler) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  const wordList startingWords = numberedWords("word", 12);
  struct decidedCase {
    const char* what;
    std::vector<std::string> arguments;  // none: the dialogue
    std::string input;
  };
  const decidedCase cases[] = {
      {"draw", {"draw", "5"}, ""},
      {"draw -o into another folder", {"draw", "5", "-o", namedOutput}, ""},
      {"the dialogue's menu N", {}, "N\n5\nn\nn\n"},
  };
  const auto prepare = [&startingWords](const scratchFolder& folder) {
    folder.write(resourceName, plain(startingWords));
    std::filesystem::create_directory(folder / otherFolder);
  };
  for (const decidedCase& c : cases) {
    SCOPED_TRACE(c.what);
    scratchFolder studied;
    prepare(studied);
    const std::optional<tracedCall> bagsReplacement =
        namingCall(callsOf(studied, c.arguments, c.input), "lextumbler-prepared", resourceName);
    ASSERT_TRUE(bagsReplacement.has_value());
    scratchFolder folder;
    prepare(folder);
    scratchFolder aside;
    aside.write("more.txt", "settler");
    const std::string& call = bagsReplacement->name;
    const runOutcome failed = runTraced(
        folder,
        {"-o", "/dev/null", "-e", "trace=" + call, "-e",
         "inject=" + call + ":error=EIO:when=" + std::to_string(bagsReplacement->ordinal) + "+"},
        c.arguments, c.input);
    if (c.arguments.empty()) {
      EXPECT_EQ(failed.exitCode, 0);
      EXPECT_NE(failed.standardError, "");
    } else {
      EXPECT_EQ(failed.exitCode, 1);
      EXPECT_EQ(failed.standardError, drawRecordedMessage(resourceName, "Input/output error"));
    }
    const runOutcome counted = runTraced(folder, {}, {"count"});
    const runOutcome added = runTraced(folder, {}, {"add", (aside / "more.txt").string()});

    EXPECT_EQ(counted.exitCode, 0) << counted.standardError;
    EXPECT_EQ(counted.standardOutput, "7\n");
    EXPECT_EQ(added.exitCode, 0) << added.standardError;
    EXPECT_EQ(outputsIn(folder).size(), 1u);
    wordList everyWord = startingWords;
    everyWord.push_back("settler");
    expectEachWordOnceAndNoLeftover(folder, everyWord);
  }
}

// A chain of folders, each name 200 bytes long, deeper in all than a path
// may be long, made and entered one step at a time (no path could name its
// end): the test's working folder for as long as it lives. Removed again
// the same way, from the bottom up; the files at the bottom with it.
class deepFolder {
 public:
  deepFolder() {
    for (std::size_t length = base.path().string().size(); length <= PATH_MAX;
         length += step.size() + 1) {
      if (::mkdir(step.c_str(), 0755) != 0) throw std::runtime_error("deepFolder: mkdir");
      steps.push_back(std::make_unique<enteredFolder>(step));
    }
  }
  ~deepFolder() {
    while (!steps.empty()) {
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(".", ignored)) {
        std::filesystem::remove(entry.path().filename(), ignored);
      }
      steps.pop_back();
      ::rmdir(step.c_str());
    }
  }
  deepFolder(const deepFolder&) = delete;
  deepFolder& operator=(const deepFolder&) = delete;

 private:
  const std::string step = std::string(200, 'd');
  const scratchFolder base{scratchFolder::entered};
  std::vector<std::unique_ptr<enteredFolder>> steps;
};

TEST(DrawCommit, AKilledDrawInAFolderDeeperThanAPathMayBeLongIsFinishedOrUndone) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  const wordList startingWords = numberedWords("word", 12);
  const scratchFolder traces;
  for (const bool bagInTheDeepFolder : {true, false}) {
    SCOPED_TRACE(bagInTheDeepFolder ? "the bag in the deep folder"
                                    : "the bag named with --bag, in a folder a path may name");
    // The draw's arguments, its bag written: the output goes to the deep
    // working folder either way.
    const auto drawOf = [&](const scratchFolder& bagFolder) -> std::vector<std::string> {
      if (bagInTheDeepFolder) {
        writeFile(resourceName, plain(startingWords));
        return {"draw", "5"};
      }
      bagFolder.write(resourceName, plain(startingWords));
      return {"--bag", (bagFolder / resourceName).string(), "draw", "5"};
    };
    std::vector<tracedCall> calls;
    {
      const scratchFolder bagFolder;
      const deepFolder deep;
      calls = theCommitsChanges(callsOf(".", drawOf(bagFolder), "", {}, traces / "trace"));
    }
    for (const tracedCall& call : calls) {
      SCOPED_TRACE(call.name + " #" + std::to_string(call.ordinal) + ": " + call.line);
      const scratchFolder bagFolder;
      const scratchFolder aside;
      aside.write("more.txt", "settler");
      const deepFolder deep;
      runTraced(".", killedAt(call), drawOf(bagFolder));
      // The next lextumbler starts in the bag's folder.
      const std::filesystem::path bagsFolder =
          bagInTheDeepFolder ? std::filesystem::path(".") : bagFolder.path();
      const runOutcome counted = runTraced(bagsFolder, {}, {"count"});
      const runOutcome added = runTraced(bagsFolder, {}, {"add", (aside / "more.txt").string()});

      EXPECT_EQ(counted.exitCode, 0) << counted.standardError;
      EXPECT_EQ(added.exitCode, 0) << added.standardError;
      EXPECT_EQ(counted.standardOutput, std::to_string(wordsInTheBag(bagsFolder) - 1) + "\n");
      wordList everyWord = startingWords;
      everyWord.push_back("settler");
      if (bagInTheDeepFolder) {
        expectEachWordOnceAndNoLeftover(".", everyWord);
      } else {
        expectEachWordOnceAndNoLeftover(bagFolder, everyWord, {"."});
      }
    }
  }
}

// A record of ours that cannot be trusted stops every action, with a message
// that names it: what state the bag is in is not known.
TEST(DrawCommit, ARecordOfOursThatIsTornOrNotAloneStopsEveryAction) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  struct spoiledCase {
    const char* what;
    std::function<void(const std::filesystem::path& record)> spoil;
  };
  const spoiledCase cases[] = {
      {"a byte of it changed in place",
       [](const std::filesystem::path& record) {
         std::string bytes = readFile(record);
         char& middle = bytes[bytes.size() / 2];
         middle = middle == '1' ? '2' : '1';
         std::ofstream(record, std::ios::in | std::ios::out) << bytes;
       }},
      {"cut short",
       [](const std::filesystem::path& record) {
         std::filesystem::resize_file(record, std::filesystem::file_size(record) / 2);
       }},
      {"a second one beside it",
       [](const std::filesystem::path& record) {
         const std::string name = record.filename().string();
         std::filesystem::copy_file(
             record, record.parent_path() / (name.substr(0, name.size() - 8) +
                                             (name.back() == 'x' ? "yyyyyyyy" : "xxxxxxxx")));
       }},
  };
  for (const spoiledCase& c : cases) {
    SCOPED_TRACE(c.what);
    scratchFolder folder;
    folder.write(resourceName, plain(numberedWords("word", 12)));
    killADrawJustBeforeTheBagIsReplaced(folder);
    std::string record;
    for (const std::string& name : folder.names()) {
      if (name.find(".lextumbler-commit") != std::string::npos) record = name;
    }
    ASSERT_NE(record, "");
    c.spoil(folder / record);
    const folderEntries spoiled = snapshot(folder);

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"count"}, std::vector<std::string>{"draw", "2"}}) {
      const runOutcome stopped = runTraced(folder, {}, arguments);
      EXPECT_EQ(stopped.exitCode, 1) << arguments.front();
      EXPECT_NE(stopped.standardError.find(".lextumbler-commit"), std::string::npos)
          << arguments.front() << ": " << stopped.standardError;
    }
    EXPECT_EQ(snapshot(folder), spoiled);
  }
}

// A remount or a reboot gives the file system another device number: a
// loop device taken in another order stands for both.
TEST(DrawCommit, AKilledDrawIsFinishedOrUndoneOnItsFileSystemMountedOnAnotherDevice) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  mountedFileSystem fileSystem({"mkfs.ext4", "-q", "-F"});
  if (auto reason = fileSystem.whyNotMounted()) GTEST_SKIP() << *reason;
  const wordList startingWords = numberedWords("word", 12);
  const auto bagFolder = [&](const std::string& name) {
    const std::filesystem::path folder = fileSystem.mountPoint() / name;
    std::filesystem::create_directory(folder);
    writeFile(folder / resourceName, plain(startingWords));
    return folder;
  };
  int tried = 0;
  for (const tracedCall& call : theCommitsChanges(callsOf(bagFolder("studied"), {"draw", "5"}))) {
    SCOPED_TRACE(call.name + " #" + std::to_string(call.ordinal) + ": " + call.line);
    const std::filesystem::path folder = bagFolder("killed" + std::to_string(++tried));
    runTraced(folder, killedAt(call), {"draw", "5"});
    struct stat before {};
    struct stat after {};
    ASSERT_EQ(::stat(folder.c_str(), &before), 0);
    ASSERT_TRUE(fileSystem.mountOnAnotherDevice()) << *fileSystem.whyNotMounted();
    ASSERT_EQ(::stat(folder.c_str(), &after), 0);
    ASSERT_NE(after.st_dev, before.st_dev);
    const runOutcome counted = runTraced(folder, {}, {"count"});
    const runOutcome drawn = runTraced(folder, {}, {"draw", "2"});

    EXPECT_EQ(counted.exitCode, 0) << counted.standardError;
    EXPECT_EQ(drawn.exitCode, 0) << drawn.standardError;
    EXPECT_EQ(counted.standardOutput, std::to_string(wordsInTheBag(folder) + 2) + "\n");
    expectEachWordOnceAndNoLeftover(folder, startingWords);
  }
}

// ---- a bag shared by the members of a group ----

// Two members of a group, made for the test by number; each has a group of
// its own besides.
constexpr uid_t memberA = 61001;
constexpr uid_t memberB = 61002;
constexpr gid_t sharedGroup = 61000;

std::string userNameOf(uid_t user) {
  const passwd* entry = ::getpwuid(user);
  return entry != nullptr ? entry->pw_name : std::to_string(user);
}

runSettings asMember(uid_t member, const std::string& program) {
  runSettings settings;
  settings.program = program;
  settings.user = member;
  settings.group = member;
  settings.extraGroups = {sharedGroup};
  return settings;
}

// The group's folder in base, of member A and the group, with the mode
// given, and in it A's bag of words, which the group may read and write.
std::filesystem::path groupFolderIn(const scratchFolder& base, mode_t mode, const wordList& words) {
  ::chmod(base.path().c_str(), 0755);
  const std::filesystem::path folder = base / "shared";
  std::filesystem::create_directory(folder);
  writeFile(folder / resourceName, plain(words), 0660);
  for (const std::filesystem::path& path : {folder / resourceName, folder}) {
    EXPECT_EQ(::chown(path.c_str(), memberA, sharedGroup), 0);
  }
  ::chmod(folder.c_str(), mode);
  return folder;
}

TEST(SharedCommit, ADrawKilledAtAnyCallIsFinishedOrUndoneByAnotherMemberOfTheGroup) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  if (auto reason = whyNobodyCannotRun()) GTEST_SKIP() << *reason;
  const scratchFolder tools;
  const std::string program = programCopyFor(tools);
  tools.write("more.txt", "settler");
  ::chmod((tools / "more.txt").c_str(), 0644);
  const scratchFolder traces;
  ::chmod(traces.path().c_str(), 0777);
  const wordList startingWords = numberedWords("word", 12);
  struct folderCase {
    const char* what;
    mode_t mode;
  };
  for (const folderCase& c : {folderCase{"a folder the group may write", 0770},
                              folderCase{"the same with the sticky bit", 01770}}) {
    SCOPED_TRACE(c.what);
    const bool sticky = (c.mode & S_ISVTX) != 0;
    const scratchFolder studied;
    const std::vector<tracedCall> calls =
        theCommitsChanges(callsOf(groupFolderIn(studied, c.mode, startingWords), {"draw", "5"}, "",
                                  asMember(memberA, program), traces / "trace"));
    int refused = 0;
    for (const tracedCall& call : calls) {
      SCOPED_TRACE(call.name + " #" + std::to_string(call.ordinal) + ": " + call.line);
      const scratchFolder base;
      const std::filesystem::path folder = groupFolderIn(base, c.mode, startingWords);
      runTraced(folder, killedAt(call), {"draw", "5"}, "", asMember(memberA, program));
      std::string record;
      for (const auto& [name, bytes] : snapshot(folder)) {
        if (name.find(".lextumbler-commit") != std::string::npos) record = name;
      }
      // With nothing left to finish, B may not replace A's bag in a sticky
      // folder anyway.
      if (sticky && record.empty()) continue;
      const folderEntries left = snapshot(folder);
      const runOutcome added = runTraced(folder, {}, {"add", (tools / "more.txt").string()}, "",
                                         asMember(memberB, program));
      wordList everyWord = startingWords;
      if (!sticky) {
        EXPECT_EQ(added.exitCode, 0) << added.standardError;
        everyWord.push_back("settler");
        expectEachWordOnceAndNoLeftover(folder, everyWord);
        continue;
      }
      ++refused;
      EXPECT_EQ(added.exitCode, 1);
      EXPECT_EQ(added.standardError, leftByAnotherUserMessage(record, userNameOf(memberA)));
      EXPECT_EQ(snapshot(folder), left) << "B changed the folder";
      // A finishes it.
      const runOutcome finished = runTraced(folder, {}, {"add", (tools / "more.txt").string()}, "",
                                            asMember(memberA, program));
      EXPECT_EQ(finished.exitCode, 0) << finished.standardError;
      everyWord.push_back("settler");
      expectEachWordOnceAndNoLeftover(folder, everyWord);
    }
    if (sticky) {
      EXPECT_GT(refused, 3) << "the kills must leave records";
    }
  }
}

// ---- files that another user plants beside the bag ----

// How a planted file stands at its name.
enum class plantedAs {
  strangersFile,              // a regular file of the stranger's
  hardLinkToOwnersFile,       // a further link to a file of the bag's owner
  strangersLinkToOwnersFile,  // the stranger's symbolic link to a file of the bag's owner
};

// Puts bytes at the name at, as how says; the owner's files lie in
// ownersFolder.
void plant(const std::filesystem::path& at, const std::string& bytes, plantedAs how,
           const std::filesystem::path& ownersFolder) {
  if (how == plantedAs::strangersFile) {
    writeFile(at, bytes);
    own(at, nobody, 0644);
    return;
  }
  const std::filesystem::path owners = ownersFolder / at.filename();
  writeFile(owners, bytes, 0600);
  if (how == plantedAs::hardLinkToOwnersFile) {
    std::filesystem::create_hard_link(owners, at);
  } else {
    std::filesystem::create_symlink(owners, at);
    ASSERT_EQ(::lchown(at.c_str(), nobody, nobody), 0);
  }
}

const std::string todaysPreparedName = "." + resourceName + ".lextumbler-prepared";
const std::string todaysRecordName = "." + resourceName + ".lextumbler-commit";

// A record in the format of the fixed names, each of whose fields a stranger
// reads with stat: the prepared bag planted beside the bag, the bag as it
// is, and output, any file at all.
std::string recordForgedFromStat(const std::filesystem::path& folder,
                                 const std::filesystem::path& output) {
  struct stat prepared {};
  struct stat bag {};
  struct stat named {};
  ::stat((folder / todaysPreparedName).c_str(), &prepared);
  ::stat((folder / resourceName).c_str(), &bag);
  ::stat(output.c_str(), &named);
  std::ostringstream text;
  text << "lextumbler draw commit 1\nprepared " << prepared.st_dev << " " << prepared.st_ino
       << "\nbag 1 " << bag.st_dev << " " << bag.st_ino << " " << bag.st_size << " "
       << bag.st_mtim.tv_sec << " " << bag.st_mtim.tv_nsec << " " << bag.st_ctim.tv_sec << " "
       << bag.st_ctim.tv_nsec << "\noutput " << named.st_dev << " " << named.st_ino << " "
       << output.string().size() << " " << output.string();
  return text.str();
}

// The marked files of a draw of the owner's own, decided but not finished
// (killed as its output was to get its visible name), by name.
folderEntries aDecidedDrawsFiles(const scratchFolder& source) {
  source.write(resourceName, plain(numberedWords("planted", 8)));
  killADrawAt(source, [](const std::vector<tracedCall>& calls) {
    return namingCall(calls, "lextumbler-output", defaultOutputName);
  });
  folderEntries marked;
  for (const auto& [name, bytes] : snapshot(source)) {
    if (name.find(".lextumbler-") != std::string::npos) marked[name] = bytes;
  }
  return marked;
}

// The entries under a marked name (those starting with a dot): what each
// holds or names, and which file it is.
folderEntries markedEntriesIn(const std::filesystem::path& folder) {
  folderEntries marked;
  for (const auto& [name, bytes] : snapshot(folder)) {
    if (name.front() != '.') continue;
    struct stat status {};
    ::lstat((folder / name).c_str(), &status);
    marked[name] = bytes + " (inode " + std::to_string(status.st_ino) + ", owner " +
                   std::to_string(status.st_uid) + ", " + std::to_string(status.st_nlink) +
                   " links)";
  }
  return marked;
}

// In a folder like /tmp, the bag 0600 of its owner (root): what another user
// plants beside it under the commit's names is never renamed, read, removed
// or in the way, however it is named and whatever it holds.
TEST(PlantedCommitFiles, FilesAnotherUserPlantsBesideTheBagAreNeitherUsedNorInTheWay) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  if (geteuid() != 0) GTEST_SKIP() << "only root can plant the files of another user";
  enum class planting {
    fixedNamesRecordAndPreparedBag,
    fixedNamePreparedBagAlone,
    aTemporary,
    aDecidedDrawsMarkedFiles,
    anAddsRecordForTheBag,
  };
  struct plantedCase {
    const char* what;
    planting planted;
    plantedAs how;
  };
  const plantedCase cases[] = {
      {"a record forged from stat and its prepared bag, under the fixed names",
       planting::fixedNamesRecordAndPreparedBag, plantedAs::strangersFile},
      {"the same, as further links to files of the owner", planting::fixedNamesRecordAndPreparedBag,
       plantedAs::hardLinkToOwnersFile},
      {"the same, as the stranger's symbolic links to files of the owner",
       planting::fixedNamesRecordAndPreparedBag, plantedAs::strangersLinkToOwnersFile},
      {"an empty prepared bag under the fixed name", planting::fixedNamePreparedBagAlone,
       plantedAs::strangersFile},
      {"temporaries of the bag and of a record", planting::aTemporary, plantedAs::strangersFile},
      {"a decided draw's record, prepared bag and marked output, under names of the kind",
       planting::aDecidedDrawsMarkedFiles, plantedAs::strangersFile},
      {"the same, as further links to files of the owner", planting::aDecidedDrawsMarkedFiles,
       plantedAs::hardLinkToOwnersFile},
      {"the same, as the stranger's symbolic links to files of the owner",
       planting::aDecidedDrawsMarkedFiles, plantedAs::strangersLinkToOwnersFile},
      // Trusted, it would cut the bag back to its first two words.
      {"an add's record, forged whole for the bag", planting::anAddsRecordForTheBag,
       plantedAs::strangersFile},
      {"the same, as a further link to a file of the owner", planting::anAddsRecordForTheBag,
       plantedAs::hardLinkToOwnersFile},
      {"the same, as the stranger's symbolic link to a file of the owner",
       planting::anAddsRecordForTheBag, plantedAs::strangersLinkToOwnersFile},
  };
  const wordList startingWords = {"ant", "bee", "cat", "dog"};
  for (const plantedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const scratchFolder folder;
    const scratchFolder owners;
    const scratchFolder elsewhere;
    own(folder, 0, 01777);
    writeFile(folder / resourceName, plain(startingWords), 0600);
    folder.write("words.txt", "eel fox");
    elsewhere.write("hostname", "somewhere ");
    switch (c.planted) {
      case planting::fixedNamesRecordAndPreparedBag:
        plant(folder / todaysPreparedName, "planted1 planted2 ", c.how, owners);
        plant(folder / todaysRecordName, recordForgedFromStat(folder, elsewhere / "hostname"),
              c.how, owners);
        break;
      case planting::fixedNamePreparedBagAlone:
        plant(folder / todaysPreparedName, "", c.how, owners);
        break;
      case planting::aTemporary:
        plant(folder / ("." + resourceName + ".lextumbler-temp-pL4nt3"), "planted1 ", c.how,
              owners);
        plant(folder / ("." + todaysRecordName + ".lextumbler-temp-pL4nt3"), "planted2 ", c.how,
              owners);
        break;
      case planting::aDecidedDrawsMarkedFiles: {
        const scratchFolder source;
        const folderEntries decided = aDecidedDrawsFiles(source);
        ASSERT_EQ(decided.size(), 3u) << "a record, a prepared bag and an output";
        for (const auto& [name, bytes] : decided) {
          plant(folder / name, bytes, c.how, owners);
        }
        break;
      }
      case planting::anAddsRecordForTheBag: {
        struct stat bag {};
        ASSERT_EQ(::lstat((folder / resourceName).c_str(), &bag), 0);
        plant(folder / ("." + resourceName + ".lextumbler-append-pL4nt3d0"),
              appendRecordFor(bag.st_ino, 8, "ant bee "), c.how, owners);
        break;
      }
    }
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const folderEntries planted = markedEntriesIn(folder);
    struct stat bagBefore {};
    ASSERT_EQ(::lstat((folder / resourceName).c_str(), &bagBefore), 0);

    const runOutcome counted = runTraced(folder, {}, {"count"});
    struct stat bagAfter {};
    ASSERT_EQ(::lstat((folder / resourceName).c_str(), &bagAfter), 0);
    EXPECT_EQ(bagAfter.st_ino, bagBefore.st_ino) << "the bag was replaced";
    EXPECT_EQ(readFile(folder / resourceName), plain(startingWords));
    const runOutcome added = runTraced(folder, {}, {"add", "words.txt"});
    const runOutcome drawn = runTraced(folder, {}, {"draw", "3"});
    const runOutcome dialogue = runTraced(folder, {}, {}, "N\n2\nn\nn\n");

    for (const runOutcome& outcome : {counted, added, drawn, dialogue}) {
      EXPECT_EQ(outcome.exitCode, 0);
      EXPECT_EQ(outcome.standardError, "");
    }
    EXPECT_EQ(counted.standardOutput, "4\n");
    EXPECT_EQ(markedEntriesIn(folder), planted);
    ASSERT_EQ(::lstat((folder / resourceName).c_str(), &bagAfter), 0);
    EXPECT_EQ(bagAfter.st_uid, 0u);
    EXPECT_EQ(bagAfter.st_mode & 07777, 0600u);
    expectEachWordOnce(folder, {"ant", "bee", "cat", "dog", "eel", "fox"});
  }
}

}  // namespace

namespace {

// A draw that undo is to take back, from a bag of mixed white space: a
// command's draw changes nothing else in the bag file, so undo must give
// back its very bytes.
struct undoCase {
  const char* what;
  std::vector<std::string> drawArguments;
};

const std::vector<undoCase>& undoCases() {
  static const std::vector<undoCase> cases = {
      {"undo of a draw to a file", {"--seed", "7", "draw", "5"}},
      {"undo of a draw to standard output", {"--seed", "7", "draw", "5", "--stdout"}},
  };
  return cases;
}

const std::string bagBeforeTheDraw =
    "word1 word2\tword3\n\nword4  word5\r\nword6 \t word7\nword8 word9\n word10\tword11 word12\n";

// The folder as the draw left it, what undo keeps aside.
folderEntries drawToUndo(const scratchFolder& folder, const undoCase& c) {
  folder.write(resourceName, bagBeforeTheDraw);
  const runOutcome drawn = runTraced(folder, {}, c.drawArguments);
  EXPECT_EQ(drawn.exitCode, 0) << drawn.standardError;
  return snapshot(folder.path());
}

// The names in folder that are marked names of ours: a record or a file an
// action left, or a draw that undo keeps.
std::vector<std::string> markedNamesIn(const scratchFolder& folder) {
  std::vector<std::string> marked;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    if (name.find(".lextumbler-") != std::string::npos) marked.push_back(name);
  }
  return marked;
}

// Once the next lextumbler has run (a count), the undo happened or it did
// not, each whole: the bag's bytes before the draw and no output, or the
// folder as the draw left it, with the draw still kept so that one more
// undo takes it back. Then nothing is left to undo, and no marked file.
void expectUndoneOnceOrNot(const scratchFolder& folder, const folderEntries& afterTheDraw) {
  const runOutcome counted = runTraced(folder, {}, {"count"});
  EXPECT_EQ(counted.exitCode, 0) << counted.standardError;
  const folderEntries undone = {{resourceName, bagBeforeTheDraw}};
  const folderEntries settled = snapshot(folder.path());
  if (settled != undone) {
    EXPECT_EQ(settled, afterTheDraw) << "neither undone nor as the draw left it";
    const runOutcome undoneLater = runTraced(folder, {}, {"undo"});
    EXPECT_EQ(undoneLater.exitCode, 0) << undoneLater.standardError;
    EXPECT_EQ(snapshot(folder.path()), undone);
  }
  const runOutcome again = runTraced(folder, {}, {"undo"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.standardError, "lextumbler: thing3.txt: nothing to undo\n");
  EXPECT_EQ(markedNamesIn(folder), std::vector<std::string>{});
}

// The undo run once for every call by which it changes a file, in a folder
// of its own where the same draw was made, with strace's options
// strikingAt that call; then checked.
void strikeAtEveryCallOfTheUndo(
    const undoCase& c, const std::function<std::vector<std::string>(const tracedCall&)>& strikingAt,
    const std::function<void(const scratchFolder&, const runOutcome&, const folderEntries&)>&
        check) {
  scratchFolder studied;
  drawToUndo(studied, c);
  for (const tracedCall& call : theCommitsChanges(callsOf(studied, {"undo"}))) {
    SCOPED_TRACE(call.name + " #" + std::to_string(call.ordinal) + ": " + call.line);
    scratchFolder folder;
    const folderEntries afterTheDraw = drawToUndo(folder, c);
    const runOutcome struck = runTraced(folder, strikingAt(call), {"undo"});
    ASSERT_FALSE(struck.timedOut);
    check(folder, struck, afterTheDraw);
    expectUndoneOnceOrNot(folder, afterTheDraw);
  }
}

}  // namespace

// Kills aimed at every call by which an undo changes a file: between the
// output's rename out of sight and the decision, between the decision and
// the bag's replacement, and before the marked output goes among them.
TEST(UndoCommit, AnUndoKilledAtAnyCallIsDoneOnceOrNotOnceTheNextLextumblerRan) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  for (const undoCase& c : undoCases()) {
    SCOPED_TRACE(c.what);
    int kills = 0;
    strikeAtEveryCallOfTheUndo(
        c, killedAt, [&kills](const scratchFolder&, const runOutcome& run, const folderEntries&) {
          kills += run.killedBySignal != 0 || run.exitCode != 0;
        });
    EXPECT_GT(kills, 3) << "the kills must strike inside the undo";
  }
}

// Every call by which an undo changes a file, made to fail: the undo fails
// with a message and changes nothing, or is done, or (failing after its
// decision) says that the next lextumbler finishes it.
TEST(UndoCommit, AnUndoWhoseCallFailsChangesNothingOrIsDoneOnce) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  for (const undoCase& c : undoCases()) {
    SCOPED_TRACE(c.what);
    int failures = 0;
    strikeAtEveryCallOfTheUndo(
        c, failedAt,
        [&failures](const scratchFolder& folder, const runOutcome& run,
                    const folderEntries& afterTheDraw) {
          if (run.exitCode == 0) {
            EXPECT_EQ(run.standardError, "");
            return;
          }
          ++failures;
          EXPECT_EQ(run.exitCode, 1);
          EXPECT_NE(run.standardError, "");
          if (run.standardError.find("the undo is recorded") == std::string::npos) {
            EXPECT_EQ(snapshot(folder.path()), afterTheDraw) << "a failed undo changed the folder";
          }
        });
    EXPECT_GT(failures, 2) << "the failures must strike inside the undo";
  }
}
