// Faults injected into a running lextumbler: failed system calls, file size
// limits, kills, unusual permissions and hostile input. Whatever happens, the
// bag file holds exactly the old or the new words and no word is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dialogueTexts.h"
#include "lextumblerRun.h"
#include "programRun.h"
#include "scratchFolder.h"
#include "wordLists.h"

namespace {

// ---- comparing what a run left ----

// Compares byte for byte, but names the first difference rather than
// printing files of many megabytes.
testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  const auto difference =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  const size_t at = static_cast<size_t>(difference.first - actual.begin());
  return testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                     << " were expected; the first difference is at byte " << at
                                     << ": " << printable(actual.substr(at, 40)) << " instead of "
                                     << printable(expected.substr(at, 40));
}

std::set<std::string> namesIn(const folderEntries& folder) {
  std::set<std::string> names;
  for (const auto& entry : folder) names.insert(entry.first);
  return names;
}

// The bag size in the last pass head, or -1 when no pass head was printed.
long long lastBagSizeShown(const std::string& standardOutput) {
  const std::string before = "the bag of words contains: ";
  const size_t at = standardOutput.rfind(before);
  if (at == std::string::npos) return -1;
  return std::stoll(standardOutput.substr(at + before.size()));
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// ---- system calls, failed or interrupted one at a time ----

// Every call through which a program opens, writes, syncs, closes, names,
// removes or gives permission bits to a file: whichever of them the program
// uses, its file work is among them.
const std::vector<std::string> fileCalls = {
    "open",      "openat",   "creat",     "write",           "writev",   "pwrite64", "pwritev",
    "pwritev2",  "fsync",    "fdatasync", "sync_file_range", "close",    "rename",   "renameat",
    "renameat2", "link",     "linkat",    "unlink",          "unlinkat", "fchmod",   "fchmodat",
    "fchown",    "fchownat", "ftruncate", "fallocate"};

bool isOneOf(const std::string& name, const std::vector<std::string>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

const std::vector<std::string> writeCalls = {"write", "writev", "pwrite64", "pwritev", "pwritev2"};
const std::vector<std::string> openCalls = {"open", "openat", "creat"};
// Calls that give the new content its name.
const std::vector<std::string> namingCalls = {"rename", "renameat", "renameat2", "link", "linkat"};
const std::vector<std::string> callsByName = {"open",     "openat",    "creat",    "rename",
                                              "renameat", "renameat2", "link",     "linkat",
                                              "unlink",   "unlinkat",  "fchmodat", "fchownat"};

// What the failed or interrupted call was doing.
enum class callRole {
  console,     // writing to standard output or error
  outputFile,  // opening, writing, syncing or closing the output file
  newBag,      // writing, syncing, closing or naming the new content of the bag file
  other        // any other work on the folder's files (reading, the folder's sync...)
};

struct systemCall {
  std::string name;
  int ordinal = 0;   // 1 for the first call of this name in the run
  std::string line;  // as strace -y shows it
  callRole role = callRole::other;
};

// The path strace -y shows for the descriptor that begins at text[at], or "".
std::string annotatedPath(const std::string& text, size_t at) {
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  if (at >= text.size() || text[at] != '<') return "";
  const size_t end = text.find('>', at);
  return end == std::string::npos ? "" : text.substr(at + 1, end - at - 1);
}

bool namesARelativePath(const std::string& line) {
  for (size_t open = line.find('"'); open != std::string::npos;) {
    const size_t close = line.find('"', open + 1);
    if (close == std::string::npos) return false;
    if (close > open + 1 && line[open + 1] != '/') return true;
    open = line.find('"', close + 1);
  }
  return false;
}

// The calls of a strace -y trace that reach the folder's files or the
// console, with what each was doing there.
std::vector<systemCall> callsOfTrace(const std::string& trace, const std::filesystem::path& folder,
                                     const std::set<std::string>& keptNames,
                                     const std::string& outputName) {
  const std::string folderPath = std::filesystem::canonical(folder).string();
  // An output is written without a name, linked in under a marked name of
  // its own, and renamed to its name once the draw is decided: the file the
  // link names is the output too.
  const std::string markedOutput = "." + outputName + ".lextumbler-output-";
  std::string unnamedOutput;
  if (!outputName.empty()) {
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
      const size_t parenthesis = line.find('(');
      if (parenthesis == std::string::npos || !isOneOf(line.substr(0, parenthesis), namingCalls) ||
          line.find("\"" + markedOutput) == std::string::npos)
        continue;
      const std::string named = annotatedPath(line, parenthesis + 1);
      if (named != folderPath) unnamedOutput = named;
    }
  }
  std::vector<systemCall> calls;
  std::map<std::string, int> counted;
  std::istringstream lines(trace);
  // Once a draw is decided (its record's flag synced), a failure no longer
  // takes it back: the next action finishes it. What follows is judged as
  // any other call's failure.
  bool decided = false;
  for (std::string line; std::getline(lines, line);) {
    const size_t parenthesis = line.find('(');
    if (line.empty() || !std::islower(static_cast<unsigned char>(line[0])) ||
        parenthesis == std::string::npos)
      continue;
    systemCall call;
    call.name = line.substr(0, parenthesis);
    call.ordinal = ++counted[call.name];
    call.line = line;
    if (isOneOf(call.name, writeCalls) &&
        (line.compare(parenthesis, 3, "(1<") == 0 || line.compare(parenthesis, 3, "(2<") == 0)) {
      call.role = callRole::console;
      calls.push_back(call);
      continue;
    }
    // Every call made relative to the working folder names it; that alone
    // does not make it work on the folder's files.
    const std::string withoutWorkingFolder =
        std::regex_replace(line, std::regex("AT_FDCWD<[^>]*>"), "AT_FDCWD");
    const bool reachesFolder = withoutWorkingFolder.find(folderPath) != std::string::npos ||
                               (isOneOf(call.name, callsByName) && namesARelativePath(line));
    if (!reachesFolder) continue;
    const bool opens = isOneOf(call.name, openCalls);
    const size_t result = line.rfind(") = ");
    const std::string file =
        opens ? (result == std::string::npos ? "" : annotatedPath(line, result + 4))
              : annotatedPath(line, parenthesis + 1);
    const std::filesystem::path relative =
        std::filesystem::path(file).lexically_relative(folderPath);
    if (!outputName.empty() &&
        (relative == outputName || (!unnamedOutput.empty() && file == unnamedOutput) ||
         relative.string().rfind(markedOutput, 0) == 0 ||
         line.find("\"" + markedOutput) != std::string::npos)) {
      call.role = callRole::outputFile;
    } else if (opens) {
      call.role = callRole::other;
    } else if (isOneOf(call.name, namingCalls)) {
      call.role = callRole::newBag;
    } else if (!file.empty() && file != folderPath && !relative.empty() &&
               *relative.begin() != ".." && keptNames.count(relative.string()) == 0) {
      call.role = callRole::newBag;  // a file of the folder that is none of its lasting ones
    }
    if (decided && call.role != callRole::console) call.role = callRole::other;
    decided = decided || call.name == "fdatasync";
    calls.push_back(call);
  }
  return calls;
}

std::optional<std::string> whyStraceCannotRun() {
  runRequest probe;
  probe.command = {"strace", "-qq", "-o", "/dev/null", "true"};
  probe.workingFolder = "/";
  probe.timeLimit = runSettings().timeLimit;
  if (runCommand(probe).exitCode != 0)
    return "strace cannot trace here (not installed, or tracing is not allowed)";
  return std::nullopt;
}

std::string commaSeparated(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
  return text;
}

// A failure that the call can really meet.
std::string errorFor(const std::string& name) {
  if (name == "fsync" || name == "fdatasync" || name == "sync_file_range" || name == "close" ||
      name == "ftruncate" || name == "unlink" || name == "unlinkat")
    return "EIO";
  if (name == "fchmod" || name == "fchmodat" || name == "fchown" || name == "fchownat")
    return "EPERM";
  return "ENOSPC";
}

// One action of the dialogue on a prepared folder: what it did without a
// fault, and the calls through which it did it.
struct dialogueAction {
  std::string input;
  std::function<void(const scratchFolder&)> prepare;
  std::string outputName;  // the output file it makes, or ""

  folderEntries before;
  runOutcome cleanRun;
  folderEntries after;
  std::vector<systemCall> calls;

  void study() {
    scratchFolder folder;
    prepare(folder);
    before = snapshot(folder.path());
    cleanRun = run(folder, {});
    after = snapshot(folder.path());

    scratchFolder traced;
    scratchFolder traceFolder;
    const std::string traceFile = (traceFolder / "trace").string();
    prepare(traced);
    const runOutcome tracedRun = run(traced, {"strace", "-qq", "-y", "-o", traceFile, "-e",
                                              "trace=" + commaSeparated(fileCalls)});
    // Tracing alone must change nothing, or the sweep would judge another run.
    EXPECT_EQ(tracedRun.standardOutput, cleanRun.standardOutput);
    EXPECT_EQ(tracedRun.standardError, cleanRun.standardError);
    EXPECT_EQ(snapshot(traced.path()), after);
    calls = callsOfTrace(readFile(traceFile), traced.path(), namesIn(after), outputName);
    // A sweep that finds none of the bag's writing would prove nothing.
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [](const systemCall& call) { return call.role == callRole::newBag; }));
    EXPECT_EQ(std::any_of(calls.begin(), calls.end(),
                          [](const systemCall& call) { return call.role == callRole::outputFile; }),
              !outputName.empty());
  }

  // The action in a fresh folder, with strace doing what is asked to the call.
  runOutcome runWith(const scratchFolder& folder, const systemCall& call,
                     const std::string& whatToDo) const {
    prepare(folder);
    return run(folder,
               {"strace", "-qq", "-o", "/dev/null", "-e", "trace=" + call.name, "-e",
                "inject=" + call.name + ":" + whatToDo + ":when=" + std::to_string(call.ordinal)});
  }

  runOutcome run(const scratchFolder& folder, std::vector<std::string> runner) const {
    runSettings settings;
    settings.runner = std::move(runner);
    return runLextumbler(folder, input, settings);
  }
};

std::string described(const systemCall& call) {
  return call.name + " #" + std::to_string(call.ordinal) + ": " + call.line.substr(0, 200);
}

// Failures that a single failed call may cause besides the ones its role
// names: the bag file unreadable at start-up or at the read-back, the folder's
// sync after the rename, the file to append.
const std::set<std::string> bystanderMessages = {
    "",
    cannotWrite(resourceName),
    resourceNotWritable,
    resourceNotReadBack,
    cannotLoad(resourceName) + resourceNotWritable,
    // the start-up's lock: the next action reads the bag anew
    cannotLoad(resourceName),
    cannotAppend("words.txt"),
    // the folder's sync after the output is linked in: the output goes again
    // and the drawn words stay in the bag
    cannotWrite(defaultOutputName),
    // the output's folder could not be opened: nothing went out
    cannotSave(defaultOutputName),
};

// Checks that hold whatever call failed: the bag file holds the old words
// (and a draw made no output) or the new ones, nothing else is left in the
// folder, the bag shown last is the bag in the file, and the run ends as
// usual.
void expectOldOrNewBag(const dialogueAction& action, const runOutcome& outcome,
                       const folderEntries& left) {
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_FALSE(outcome.timedOut);
  // The action's lock could not be had: it changed nothing.
  if (outcome.standardError == resourceUntouchable) {
    EXPECT_EQ(left, action.before);
    return;
  }
  const std::string bag = left.count(resourceName) ? left.at(resourceName) : "";
  // A draw whose bag keeps its old words makes no output.
  const bool oldBagAlone =
      bag == action.before.at(resourceName) && namesIn(left) == namesIn(action.before);
  EXPECT_TRUE(oldBagAlone || namesIn(left) == namesIn(action.after));
  EXPECT_TRUE(bag == action.before.at(resourceName) || bag == action.after.at(resourceName))
      << "the bag file holds " << printable(bag);
  EXPECT_EQ(lastBagSizeShown(outcome.standardOutput),
            static_cast<long long>(splitAtWhiteSpace(bag).size()));
  EXPECT_EQ(bystanderMessages.count(outcome.standardError), 1u)
      << "unexpected message " << printable(outcome.standardError);
  if (outcome.standardError.empty()) {
    EXPECT_EQ(left, action.after);
  }
}

TEST(FaultSystemCalls, EveryFailedCallOfAnAppendKeepsTheOldBagOrWritesTheNewOne) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  dialogueAction append;
  append.input = appendThenLookInput("words.txt");
  append.prepare = [](const scratchFolder& folder) {
    folder.write(resourceName, "ant bee cat dog eel ");
    folder.write("words.txt", "fox gnu");
  };
  append.study();
  ASSERT_EQ(append.after.at(resourceName), "ant bee cat dog eel fox gnu ");

  for (const systemCall& call : append.calls) {
    SCOPED_TRACE(described(call));
    scratchFolder folder;
    auto outcome = append.runWith(folder, call, "error=" + errorFor(call.name));
    const folderEntries left = snapshot(folder.path());
    switch (call.role) {
      case callRole::console:  // the console's failure must not change the files' fate
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(left, append.after);
        break;
      case callRole::newBag:
        expectRun(outcome, appendThenLookOutput(5, 5), cannotWrite(resourceName));
        EXPECT_EQ(left, append.before);
        break;
      default:
        expectOldOrNewBag(append, outcome, left);
    }
  }
}

TEST(FaultSystemCalls, EveryFailedCallOfAGenerationKeepsEveryWordInTheBagOrTheOutput) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  dialogueAction generation;
  generation.input = "N\n3\nn\ny\nx\nn\n";
  generation.outputName = defaultOutputName;
  generation.prepare = [](const scratchFolder& folder) {
    folder.write(resourceName, plain(numberedWords("word", 12)));
  };
  generation.study();
  ASSERT_EQ(generation.after.count(defaultOutputName), 1u);
  const std::string cleanOutput = generation.cleanRun.standardOutput;
  ASSERT_NE(cleanOutput.find(sizeLine(9) + continueQuestion + passHead(9)), std::string::npos);

  for (const systemCall& call : generation.calls) {
    SCOPED_TRACE(described(call));
    scratchFolder folder;
    auto outcome = generation.runWith(folder, call, "error=" + errorFor(call.name));
    const folderEntries left = snapshot(folder.path());
    switch (call.role) {
      case callRole::console:
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(left, generation.after);
        break;
      case callRole::outputFile:  // the drawn words go back into the bag
        expectRun(
            outcome,
            replaced(replaced(cleanOutput, sizeLine(9), sizeLine(12)), passHead(9), passHead(12)),
            isOneOf(call.name, openCalls) ? cannotSave(defaultOutputName)
                                          : cannotWrite(defaultOutputName));
        EXPECT_EQ(left, generation.before);
        break;
      case callRole::newBag:  // no output appears, or it goes again: the words stay in the bag
        expectRun(outcome, replaced(cleanOutput, passHead(9), passHead(12)),
                  cannotWrite(resourceName));
        EXPECT_EQ(left, generation.before);
        break;
      default:
        expectOldOrNewBag(generation, outcome, left);
        if (left.count(resourceName) &&
            left.at(resourceName) == generation.after.at(resourceName)) {
          EXPECT_EQ(left, generation.after) << "drawn words left the bag but are in no output";
        }
    }
  }
}

// ---- kills ----

dialogueAction appendOfTwoWords() {
  dialogueAction append;
  append.input = "A\nwords.txt\nn\n";
  append.prepare = [](const scratchFolder& folder) {
    folder.write(resourceName, "ant bee cat ");
    folder.write("words.txt", "dog eel");
  };
  return append;
}

// The program killed as it enters each of its calls on the files: between any
// two steps of the work, the bag file holds the old or the new words, and
// drawn words are gone from it only once the output holds them.
TEST(FaultKill, KilledBeforeAnyCallOnTheFilesLeavesTheOldOrTheNewBag) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  dialogueAction append = appendOfTwoWords();
  dialogueAction generation;
  generation.input = "N\n2\nY\nn\n";
  generation.outputName = defaultOutputName;
  generation.prepare = [](const scratchFolder& folder) {
    folder.write(resourceName, "ant bee cat dog eel ");
  };
  for (dialogueAction* action : {&append, &generation}) {
    SCOPED_TRACE(printable(action->input));
    action->study();
    for (const systemCall& call : action->calls) {
      if (call.role == callRole::console) continue;
      SCOPED_TRACE(described(call));
      scratchFolder folder;
      auto outcome = action->runWith(folder, call, "signal=KILL");
      EXPECT_FALSE(outcome.timedOut);
      const folderEntries left = snapshot(folder.path());
      const std::string bag = left.count(resourceName) ? left.at(resourceName) : "<missing>";
      const std::string oldBag = action->before.at(resourceName);
      const std::string newBag = action->after.at(resourceName);
      EXPECT_TRUE(bag == oldBag || bag == newBag) << "the bag file holds " << printable(bag);
      if (!action->outputName.empty() && bag == newBag) {
        EXPECT_EQ(left.count(action->outputName) ? left.at(action->outputName) : "<missing>",
                  action->after.at(action->outputName));
      }
    }
  }
}

// Between naming a new file and renaming it over the old one a kill can always
// strike, so what must hold is that such a leftover does not outlast the next
// write-back.
TEST(FaultKill, NoTemporaryFileOutlastsTheNextWriteBackAfterAKill) {
  if (auto reason = whyStraceCannotRun()) GTEST_SKIP() << *reason;
  dialogueAction append = appendOfTwoWords();
  append.study();
  for (const systemCall& call : append.calls) {
    if (call.role == callRole::console) continue;
    SCOPED_TRACE(described(call));
    scratchFolder folder;
    append.runWith(folder, call, "signal=KILL");
    auto outcome = runLextumbler(folder, append.input);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(namesIn(snapshot(folder.path())), namesIn(append.after));
  }
}

TEST(FaultKill, KilledAtRandomMomentsOfALargeWriteBackLeavesTheOldOrTheNewBag) {
  // Large enough that writing, syncing and reading back the bag takes a
  // while, so that the kills land inside that work.
  const std::string oldBag = plain(numberedWords("w", 2000000));
  const std::string newBag = oldBag + "added-1 added-2 ";
  const auto prepare = [&](const scratchFolder& folder) {
    folder.write(resourceName, oldBag);
    folder.write("words.txt", "added-1\nadded-2\n");
  };
  const auto requestFor = [](const scratchFolder& folder) {
    runRequest request = lextumblerRequest(folder, "A\nwords.txt\nn\n");
    request.mark = appendQuestion;
    request.killProgram = programPath;
    return request;
  };

  // Without a kill: the new bag, and how long the action takes (the middle
  // of three runs, as the first may wait for the disk).
  std::vector<long long> durations;
  for (int clean = 0; clean < 3; ++clean) {
    scratchFolder measured;
    prepare(measured);
    const runOutcome outcome = runCommand(requestFor(measured));
    ASSERT_EQ(outcome.exitCode, 0);
    ASSERT_EQ(outcome.standardError, "");
    ASSERT_TRUE(sameBytes(readFile(measured / resourceName), newBag));
    ASSERT_TRUE(outcome.timeAfterMark.has_value());
    durations.push_back(outcome.timeAfterMark->count());
  }
  std::sort(durations.begin(), durations.end());

  std::mt19937 random(20130305);  // the same moments on every run of the test
  std::uniform_int_distribution<long long> delays(0, durations[1]);
  int keptOld = 0;
  int wroteNew = 0;
  int finishedFirst = 0;
  int leftBehind = 0;
  for (int kill = 1; kill <= 40; ++kill) {
    const long long delay = delays(random);
    SCOPED_TRACE("kill " + std::to_string(kill) + " after " + std::to_string(delay) + " us");
    scratchFolder folder;
    prepare(folder);
    runRequest request = requestFor(folder);
    request.killDelay = std::chrono::microseconds(delay);
    const runOutcome outcome = runCommand(request);
    ASSERT_FALSE(outcome.timedOut);
    const std::string bag = readFile(folder / resourceName);
    const bool old = bag == oldBag;
    EXPECT_TRUE(old || sameBytes(bag, newBag));
    // A kill between naming the new bag and renaming it over the old one (a
    // few microseconds that no file system call can close) leaves that one
    // file behind; the next write-back must remove it.
    std::set<std::string> names = namesIn(snapshot(folder.path()));
    names.erase(resourceName);
    names.erase("words.txt");
    if (!names.empty()) {
      ++leftBehind;
      EXPECT_EQ(names.size(), 1u);
      EXPECT_EQ(names.begin()->rfind(".thing3.txt.", 0), 0u) << *names.begin();
      EXPECT_EQ(runCommand(lextumblerRequest(folder, "A\nwords.txt\nn\n")).exitCode, 0);
      EXPECT_EQ(namesIn(snapshot(folder.path())),
                (std::set<std::string>{resourceName, "words.txt"}));
    }
    if (!outcome.killSent) {
      EXPECT_EQ(outcome.exitCode, 0);
      ++finishedFirst;
    } else {
      ++(old ? keptOld : wroteNew);
    }
  }
  std::cout << "[   INFO   ] 40 kills: " << keptOld << " left the old bag, " << wroteNew
            << " the new one, " << finishedFirst << " came after the end; " << leftBehind
            << " left a new bag not yet renamed, removed by the next write-back\n";
  // The kills are timed to strike while the action runs, and the action is
  // almost all write-back: if most came after its end, the checks above
  // would have proved nothing.
  EXPECT_GE(keptOld + wroteNew, 20) << "too few kills landed inside the write-back";
}

// ---- file size limit ----

TEST(FaultFileSizeLimit, AboveTheOutputButBelowTheNewBagKeepsTheOldBagAndNoOutput) {
  const wordList bag = numberedWords("a-word-long-enough-to-count-", 10);
  const auto prepare = [&](const scratchFolder& folder) { folder.write(resourceName, plain(bag)); };
  const std::string input = "N\n2\nn\ny\nx\nn\n";
  scratchFolder unlimited;
  prepare(unlimited);
  const runOutcome clean = runLextumbler(unlimited, input);
  const std::string output = readFile(unlimited / defaultOutputName);
  const size_t newBagSize = readFile(unlimited / resourceName).size();
  runSettings settings;
  settings.fileSizeLimit = 150;
  ASSERT_LE(output.size(), *settings.fileSizeLimit);
  ASSERT_GT(newBagSize, *settings.fileSizeLimit);

  scratchFolder folder;
  prepare(folder);
  auto outcome = runLextumbler(folder, input, settings);

  // The new bag cannot be written, so the output never appears: the two
  // drawn words are back in the bag, and only there.
  expectRun(outcome, replaced(clean.standardOutput, passHead(8), passHead(10)),
            cannotWrite(resourceName));
  EXPECT_EQ(snapshot(folder.path()), (folderEntries{{resourceName, plain(bag)}}));
}

// A limit set by the shell (ulimit -f) leaves SIGXFSZ at its default, which
// would end the process: the write-back past the limit must still fail as
// a write, and the run go on as under a limit whose signal is ignored.
TEST(FaultFileSizeLimit, TheLimitsSignalEndsNothingWhereItIsNotIgnored) {
  const wordList bag = numberedWords("a-word-forty-bytes-long-to-fill-the-bag-", 20);
  const auto prepare = [&](const scratchFolder& folder) { folder.write(resourceName, plain(bag)); };
  const std::string input = "N\n2\nn\ny\nx\nn\n";
  scratchFolder unlimited;
  prepare(unlimited);
  const runOutcome clean = runLextumbler(unlimited, input);
  ASSERT_LE(readFile(unlimited / defaultOutputName).size(), 512u);
  ASSERT_GT(readFile(unlimited / resourceName).size(), 512u);

  scratchFolder folder;
  prepare(folder);
  runSettings settings;
  settings.runner = {"sh", "-c", "ulimit -f 1 && exec \"$@\"", "sh"};  // 512 bytes
  const runOutcome outcome = runLextumbler(folder, input, settings);
  EXPECT_EQ(outcome.killedBySignal, 0);
  expectRun(outcome, replaced(clean.standardOutput, passHead(18), passHead(20)),
            cannotWrite(resourceName));
  EXPECT_EQ(snapshot(folder.path()), (folderEntries{{resourceName, plain(bag)}}));
}

// ---- permissions and links ----

TEST(FaultPermissions, UnusualPermissionBitsAndTheOwnerOutlastTheWriteBack) {
  struct testCase {
    mode_t mode;
    uid_t owner;
  };
  // Changing a file's owner clears its set-user-ID and set-group-ID bits, so
  // those of a file owned by another user show whether the bits are given
  // after the owner.
  const testCase cases[] = {
      {0604, 0},       {0660, 0},       {02640, 0},     {01640, 0},
      {04755, nobody}, {02775, nobody}, {0606, nobody},
  };
  for (const testCase& c : cases) {
    std::ostringstream what;
    what << "mode " << std::oct << c.mode << " owner " << std::dec << c.owner;
    SCOPED_TRACE(what.str());
    scratchFolder folder;
    folder.write(resourceName, "ant bee ");
    folder.write("words.txt", "cat");
    own(folder / resourceName, c.owner, c.mode);

    auto outcome = runLextumbler(folder, appendThenLookInput("words.txt"));

    expectRun(outcome, appendThenLookOutput(2, 3), "");
    EXPECT_EQ(readFile(folder / resourceName), "ant bee cat ");
    struct stat status {};
    ASSERT_EQ(lstat((folder / resourceName).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.mode);
    EXPECT_EQ(status.st_uid, c.owner);
    EXPECT_EQ(status.st_gid, c.owner);
  }
}

TEST(FaultPermissions, AFileTheUserMayNotWriteIsNotReplacedWhereTheFolderWouldAllowIt) {
  if (auto reason = whyNobodyCannotRun()) GTEST_SKIP() << *reason;
  scratchFolder tools;
  const runSettings asNobody = asNobodyWith(tools);
  // 0464: only the group may write, and the owner's bits are the ones that count.
  for (mode_t mode : {0444, 0464, 0404}) {
    std::ostringstream what;
    what << "mode " << std::oct << mode;
    SCOPED_TRACE(what.str());
    scratchFolder folder;
    own(folder.path(), nobody, 0755);  // nobody may add a file and rename it over
    folder.write(resourceName, "ant\nbee");
    own(folder / resourceName, nobody, mode);
    folder.write("words.txt", "cat");
    const folderEntries before = snapshot(folder.path());

    auto outcome = runLextumbler(folder, appendThenLookInput("words.txt"), asNobody);

    expectRun(outcome, appendThenLookOutput(2, 2), resourceNotWritable);
    EXPECT_EQ(snapshot(folder.path()), before);
    EXPECT_EQ(permissionBits(folder / resourceName), mode);
  }
}

TEST(FaultPermissions, LinksStayLinksAndTheFileAtTheirEndIsTheOneWritten) {
  struct testCase {
    const char* what;
    void (*prepare)(const scratchFolder&);
    std::string standardOutput;
    std::string standardError;
    folderEntries changed;  // entries whose content the run changes or makes
  };
  const testCase cases[] = {
      {"a chain of relative links through other folders",
       [](const scratchFolder& f) {
         std::filesystem::create_directories(f / "hop");
         std::filesystem::create_directories(f / "store");
         f.write("store/bag.txt", "ant bee ");
         chmod((f / "store/bag.txt").c_str(), 0640);
         std::filesystem::create_symlink("hop/link", f / resourceName);
         std::filesystem::create_symlink("../store/bag.txt", f / "hop/link");
       },
       appendThenLookOutput(2, 3),
       "",
       {{"store/bag.txt", "ant bee cat "}}},
      {"an absolute link",
       [](const scratchFolder& f) {
         std::filesystem::create_directories(f / "store");
         f.write("store/bag.txt", "ant bee ");
         std::filesystem::create_symlink(f / "store/bag.txt", f / resourceName);
       },
       appendThenLookOutput(2, 3),
       "",
       {{"store/bag.txt", "ant bee cat "}}},
      {"a link to a file not made yet",
       [](const scratchFolder& f) {
         std::filesystem::create_directories(f / "store");
         std::filesystem::create_symlink("store/bag.txt", f / resourceName);
       },
       appendThenLookOutput(0, 1),
       cannotLoad(resourceName),
       {{"store/bag.txt", "cat "}}},
      {"a loop of links",
       [](const scratchFolder& f) {
         std::filesystem::create_symlink("loop", f / resourceName);
         std::filesystem::create_symlink(resourceName, f / "loop");
       },
       appendThenLookOutput(0, 1),
       cannotLoad(resourceName) + resourceUntouchable,
       {}},
      {"a link to a read-only file",
       [](const scratchFolder& f) {
         std::filesystem::create_directories(f / "store");
         f.write("store/bag.txt", "ant bee ");
         chmod((f / "store/bag.txt").c_str(), 0444);
         std::filesystem::create_symlink("store/bag.txt", f / resourceName);
       },
       appendThenLookOutput(2, 2),
       resourceNotWritable,
       {}},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.what);
    scratchFolder folder;
    c.prepare(folder);
    folder.write("words.txt", "cat");
    folderEntries expected = snapshot(folder.path());
    std::map<std::string, mode_t> modes;
    for (const auto& entry : expected) modes[entry.first] = permissionBits(folder / entry.first);
    for (const auto& [name, content] : c.changed) {
      expected[name] = content;
      modes.emplace(name, 0644);  // a new file: 0666 less the umask
    }
    runSettings settings;
    settings.fileCreationMask = 022;

    auto outcome = runLextumbler(folder, appendThenLookInput("words.txt"), settings);

    expectRun(outcome, c.standardOutput, c.standardError);
    EXPECT_EQ(snapshot(folder.path()), expected);
    for (const auto& [name, mode] : modes) EXPECT_EQ(permissionBits(folder / name), mode) << name;
  }
}

TEST(FaultPermissions, ALinkIntoAFolderThatRefusesNewFilesHasTheNewWordsAppendedInPlace) {
  if (auto reason = whyNobodyCannotRun()) GTEST_SKIP() << *reason;
  scratchFolder tools;
  const runSettings asNobody = asNobodyWith(tools);
  scratchFolder folder;
  own(folder.path(), nobody, 0755);
  std::filesystem::create_directories(folder / "store");
  chmod((folder / "store").c_str(), 0755);  // root's: nobody may not add to it
  folder.write("store/bag.txt", "ant\nbee");
  own(folder / "store/bag.txt", nobody, 0640);
  std::filesystem::create_symlink("store/bag.txt", folder / resourceName);
  folder.write("words.txt", "cat");
  folderEntries expected = snapshot(folder.path());
  // Only appended, after the old end: the old bytes are never rewritten.
  expected["store/bag.txt"] = "ant\nbee cat ";

  auto outcome = runLextumbler(folder, appendThenLookInput("words.txt"), asNobody);

  expectRun(outcome, appendThenLookOutput(2, 3), "");
  EXPECT_EQ(snapshot(folder.path()), expected);
  EXPECT_EQ(permissionBits(folder / "store/bag.txt"), 0640u);
}

// ---- end of input and hostile input on the console ----

// Two inputs that must give the same run: the same console output and the
// same files, each in a fresh folder with the same bag.
void expectSameRun(const std::string& input, const std::string& sameAs,
                   const std::function<void(const scratchFolder&)>& prepare) {
  SCOPED_TRACE(printable(input.size() > 200 ? input.substr(0, 200) + "..." : input) + " as " +
               printable(sameAs));
  scratchFolder folder;
  scratchFolder reference;
  prepare(folder);
  prepare(reference);
  auto outcome = runLextumbler(folder, input);
  auto expected = runLextumbler(reference, sameAs);
  ASSERT_FALSE(outcome.timedOut);
  expectRun(outcome, expected.standardOutput, expected.standardError);
  EXPECT_EQ(snapshot(folder.path()), snapshot(reference.path()));
}

TEST(FaultEndOfInput, AfterAnActionOrInsideACountEndsLikeAnAnswerThatDeclines) {
  const auto prepare = [](const scratchFolder& folder) {
    folder.write(resourceName, "ant\nbee  cat\n\tdog eel fox");
    folder.write("words.txt", "gnu hen");
  };
  const std::pair<std::string, std::string> cases[] = {
      {"A words.txt", "A words.txt n\n"},  // at the continue question after each action
      {"N 2 n", "N 2 n n\n"},
      {"N 2\ny", "N 2 y n\n"},
      {"N\n+", "N\nabc\n"},  // a count cut short is a bad line, then the end
      {"N\n-", "N\nabc\n"},
      {"N\n2147483648", "N\nabc\n"},
  };
  for (const auto& [input, sameAs] : cases) expectSameRun(input, sameAs, prepare);
}

TEST(FaultBadInput, CountsAndAnswersOfAnyBytesAreTakenAsFormattedReadsTakeThem) {
  const auto prepare = [](const scratchFolder& folder) {
    folder.write(resourceName, plain(numberedWords("w", 12)));
    folder.write("words.txt", "gnu hen");
  };
  const std::string badThenFive = "N\nabc\n5\nn\nn\n";
  const std::pair<std::string, std::string> cases[] = {
      {"N\n-0\nn\nn\n", "N\n0\nn\nn\n"},
      {"N\n-2147483648\nn\nn\n", "N\n0\nn\nn\n"},
      {"N\n000000000000000000002147483647\nn\nn\n", "N\n2147483647\nn\nn\n"},
      {"N\n-000000000000000000002147483649\n5\nn\nn\n", badThenFive},
      {"N\n99999999999999999999999999999999\n5\nn\nn\n", badThenFive},
      {"N\n+-5\n5\nn\nn\n", badThenFive},
      {"N\n- 5\n5\nn\nn\n", badThenFive},
      {"N\n\xd9\xa3\n5\nn\nn\n", badThenFive},  // a digit of another script
      {std::string("N\n\0\n5\nn\nn\n", 10), badThenFive},
      {"N\n" + std::string(8 << 20, 'z') + " 7 \n5\nn\nn\n", badThenFive},
      {"N\r\n5\r\ny\r\nn\r\n", "N\n5\ny\nn\n"},
      {"A\r\nwords.txt\r\nn\r\n", "A\nwords.txt\nn\n"},
      {std::string("\0\nn\n", 4), "x\nn\n"},
      {"\xc3\xa1\nn\n", "x\nn\n"},  // á: two bytes, each one answer
  };
  for (const auto& [input, sameAs] : cases) expectSameRun(input, sameAs, prepare);
}

TEST(FaultBadInput, MenuANamesAreTakenAsTypedAndOneOfNoReadableFileLeavesTheBagAsItWas) {
  const std::string longName(5000, 'n');
  const std::string umlautName = "w\xc3\xb6rter.txt";
  struct testCase {
    std::string name;
    std::string standardError;
    std::string bagAfter;
  };
  const std::vector<testCase> cases = {
      {".", cannotAppend("."), "ant bee cat "},
      {"sub/", cannotAppend("sub/"), "ant bee cat "},
      {"linkToSub", cannotAppend("linkToSub"), "ant bee cat "},
      {"/", cannotAppend("/"), "ant bee cat "},
      {longName, cannotAppend(longName), "ant bee cat "},
      {umlautName, "", "ant bee cat dog "},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(printable(c.name.substr(0, 40)));
    scratchFolder folder;
    folder.write(resourceName, "ant\nbee\tcat");
    std::filesystem::create_directory(folder / "sub");
    std::filesystem::create_symlink("sub", folder / "linkToSub");
    folder.write(umlautName, "dog");
    folderEntries expected = snapshot(folder.path());
    expected[resourceName] = c.bagAfter;

    auto outcome = runLextumbler(folder, "A\n" + c.name + "\nn\n");

    expectRun(outcome, banner() + passHead(3) + appendQuestion + continueQuestion + goodbye,
              c.standardError);
    EXPECT_EQ(snapshot(folder.path()), expected);
  }
}

// ---- hostile word files ----

TEST(FaultBadInput, WordFilesOfAnyBytesAddExactlyTheirWords) {
  std::string longLine;
  wordList longLineWords;
  for (int i = 0; i < 300000; ++i) {
    longLineWords.push_back("x" + std::to_string(i * 7919LL % 100003));
    longLine += longLineWords.back() + (i % 3 == 0 ? "\t " : " ");
  }
  struct testCase {
    const char* what;
    std::string content;
    wordList words;
  };
  const std::vector<testCase> cases = {
      {"NUL bytes",
       std::string("a\0b \0 c\0", 8),
       {std::string("a\0b", 3), std::string("\0", 1), std::string("c\0", 2)}},
      {"bytes above 127, no-break space and next line among them",
       "caf\xc3\xa9 \xff\xfe\n\x80\xa0\x85 na\xc3\xafve",
       {"caf\xc3\xa9", "\xff\xfe", "\x80\xa0\x85", "na\xc3\xafve"}},
      {"control characters that are no white space",
       "\x1c\x1d\x1e\x1f \x01x\x7f\x1b",
       {"\x1c\x1d\x1e\x1f", "\x01x\x7f\x1b"}},
      {"CR LF and lone CR line ends",
       "one\r\ntwo\rthree\r\n\r\n\rfour\r",
       {"one", "two", "three", "four"}},
      {"only white space", " \t\n\v\f\r \r\n\n", {}},
      {"nothing", "", {}},
      {"one line of megabytes", longLine, longLineWords},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.what);
    scratchFolder folder;
    folder.write(resourceName, "ant ");
    folder.write("words.txt", c.content);

    auto outcome = runLextumbler(folder, appendThenLookInput("words.txt"));

    expectRun(outcome, appendThenLookOutput(1, 1 + c.words.size()), "");
    EXPECT_TRUE(sameBytes(readFile(folder / resourceName), "ant " + plain(c.words)));
    EXPECT_EQ(snapshot(folder.path()).size(), 2u);
  }
}

TEST(FaultBadInput, WordsOfTensOfMegabytesPassWholeThroughAppendWriteBackAndDraw) {
  // Any bytes but the six white-space ones, so that a word cut or joined
  // anywhere shows.
  std::mt19937 random(5);
  const auto longWord = [&](size_t size) {
    std::string word(size, 'x');
    for (char& c : word) {
      do c = static_cast<char>(random() & 0xff);
      while (c == ' ' || (c >= '\t' && c <= '\r'));
    }
    return word;
  };
  const wordList words = {longWord(24 << 20), "short", longWord(16 << 20)};
  scratchFolder folder;
  folder.write(resourceName, "");
  folder.write("words.txt", words[0] + "\r\n" + words[1] + "\n\n " + words[2]);

  auto outcome = runLextumbler(folder, "A\nwords.txt\nn\n");

  expectRun(outcome, banner() + passHead(0) + appendQuestion + continueQuestion + goodbye, "");
  EXPECT_TRUE(sameBytes(readFile(folder / resourceName), plain(words)));

  // All three drawn into a plain output file, in the order the draw takes them.
  outcome = runLextumbler(folder, "N\n3\nn\nn\n");

  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.standardError, "");
  EXPECT_NE(outcome.standardOutput.find(passHead(3)), std::string::npos);
  EXPECT_NE(outcome.standardOutput.find(sizeLine(0)), std::string::npos);
  EXPECT_EQ(readFile(folder / resourceName), "");
  const std::string output = readFile(folder / defaultOutputName);
  wordList drawn = splitAtWhiteSpace(output);
  std::sort(drawn.begin(), drawn.end());
  wordList sorted = words;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_TRUE(drawn == sorted) << "the output holds " << drawn.size() << " words";
  EXPECT_EQ(output.size(), words[0].size() + words[1].size() + words[2].size() + 3);
}

}  // namespace
