// The bag's lock between real processes: who can hold a bag up and who
// cannot, a wait that is never silent, a lock that cannot be had, FIFOs at
// the bag's name and as word files, a dialogue whose output nobody reads,
// and many lextumblers adding to one bag in a folder that cannot be read.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dialogueTexts.h"
#include "lextumblerRun.h"
#include "programRun.h"
#include "runningProgram.h"
#include "scratchFolder.h"
#include "systemCalls.h"
#include "wordLists.h"
#include "wordTally.h"

namespace {

using namespace std::chrono_literals;
using namespace wordTally;
using arguments = std::vector<std::string>;

// Long enough for any run that does not wait on a lock, under load.
constexpr std::chrono::milliseconds noHang = 30s;

runOutcome runWith(const scratchFolder& folder, const arguments& given, runSettings settings = {},
                   const std::string& input = "") {
  settings.timeLimit = noHang;
  runRequest request = lextumblerRequest(folder, input, settings);
  request.command.insert(request.command.end(), given.begin(), given.end());
  return runCommand(request);
}

// Another process that takes every lock it can on paths (folders and files
// alike, opened for reading) and holds them until it goes; as the user
// nobody when asked, and under another process name when given. Its pipes close on exec, so that no
// program started meanwhile keeps it from hearing that it may go.
class lockHolder {
 public:
  lockHolder(const std::vector<std::filesystem::path>& paths, bool asNobody,
             const std::string& processName = "") {
    std::vector<std::string> names;
    for (const auto& path : paths) names.push_back(path.string());
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
      throw std::runtime_error("lockHolder: pipe");
    holder = ::fork();
    if (holder < 0) throw std::runtime_error("lockHolder: fork");
    if (holder == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      if (asNobody && (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                       ::setresuid(nobody, nobody, nobody) != 0))
        ::_exit(3);
      if (!processName.empty()) ::prctl(PR_SET_NAME, processName.c_str());
      char taken = 0;
      for (const std::string& name : names) {
        const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ++taken;
      }
      (void)!::write(ready[1], &taken, 1);
      char nothing;
      (void)!::read(release[0], &nothing, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    releaseEnd = release[1];
    if (::read(ready[0], &locksTaken, 1) != 1) locksTaken = -1;
    ::close(ready[0]);
  }
  ~lockHolder() { letGo(); }

  void letGo() {
    if (holder <= 0) return;
    ::close(releaseEnd);
    int status = 0;
    ::waitpid(holder, &status, 0);
    holder = 0;
  }

  pid_t id() const { return holder; }
  int taken() const { return locksTaken; }

 private:
  pid_t holder = 0;
  int releaseEnd = -1;
  char locksTaken = 0;
};

std::string waitingLine(const std::string& bag, const std::string& holder) {
  return "lextumbler: " + bag + ": waiting for the lock on the bag, held by " + holder + "\n";
}

TEST(BagLockContention, OnlyThoseWhoMayOpenTheBagHoldItUpAndTheyAreNamed) {
  if (auto reason = whyNobodyCannotRun()) GTEST_SKIP() << *reason;
  struct holdCase {
    const char* what;
    bool byStranger;
    mode_t bagMode;
    std::vector<std::string> held;  // "." is the folder
    int locksTaken;
    bool waits;
  };
  const holdCase cases[] = {
      {"a stranger, on the folder and a private bag", true, 0600, {".", resourceName}, 1, false},
      {"a stranger, on the folder and a public bag", true, 0644, {".", resourceName}, 2, true},
      {"the owner, on another bag in the same folder", false, 0600, {".", "other.txt"}, 2, false},
  };
  for (const holdCase& c : cases) {
    SCOPED_TRACE(c.what);
    scratchFolder folder;
    ::chmod(folder.path().c_str(), 0755);
    writeFile(folder / resourceName, "ant ", c.bagMode);
    folder.write("other.txt", "yak ");
    folder.write("words.txt", "bee");
    std::vector<std::filesystem::path> held;
    for (const std::string& name : c.held) held.push_back(folder / name);
    lockHolder holder(held, c.byStranger);
    ASSERT_EQ(holder.taken(), c.locksTaken);

    runSettings settings;
    // A wait outlasts the run: it is ended two seconds in.
    if (c.waits) settings.timeLimit = 2s;
    runRequest request = lextumblerRequest(folder, "", settings);
    request.command.insert(request.command.end(), {"add", "words.txt"});
    const runOutcome outcome = runCommand(request);

    if (c.waits) {
      EXPECT_TRUE(outcome.timedOut);
      EXPECT_EQ(
          outcome.standardError,
          waitingLine(resourceName, "process " + std::to_string(holder.id()) + " (endToEndTests)"));
      EXPECT_EQ(readFile(folder / resourceName), "ant ");
      holder.letGo();
      const runOutcome after = runWith(folder, {"add", "words.txt"});
      EXPECT_EQ(after.exitCode, 0);
    } else {
      EXPECT_EQ(outcome.exitCode, 0);
      EXPECT_EQ(outcome.standardError, "");
    }
    EXPECT_EQ(readFile(folder / resourceName), "ant bee ");
  }
}

// Runs command (no faketime: a test that closes a stream needs its number
// free) in folder while holder holds the bag's lock; once the command waits
// for it without trying again, its line shown, the holder lets go.
runOutcome runPastTheLock(const scratchFolder& folder, const arguments& command,
                          lockHolder& holder) {
  runningPrograms::runningProgramRequest request;
  request.command = command;
  request.workingFolder = folder.path().string();
  runningPrograms::runningProgram waiting(request);
  const bool waits = waitUntilInSystemCall(
      waiting.id(), SYS_flock,
      [](const systemCallArguments& given) { return given.size() > 1 && given[1] == LOCK_EX; });
  EXPECT_TRUE(waits);
  holder.letGo();
  return waiting.finish(noHang);
}

// With standard error closed at start, the line that shows a wait goes
// nowhere: not into the bag, whose lock would otherwise have taken its
// number, nor into its other links.
TEST(BagLockContention, AWaitWithStandardErrorClosedWritesNothingIntoTheBag) {
  scratchFolder folder;
  folder.write(resourceName, "ant ");
  folder.write("words.txt", "bee");
  std::filesystem::create_hard_link(folder / resourceName, folder / "hard.txt");
  lockHolder holder({folder / resourceName}, false);
  ASSERT_EQ(holder.taken(), 1);

  const runOutcome outcome = runPastTheLock(
      folder, {"sh", "-c", "exec \"$@\" 2>&-", "sh", programPath, "add", "words.txt"}, holder);

  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(
      snapshot(folder.path()),
      (folderEntries{{resourceName, "ant bee "}, {"hard.txt", "ant "}, {"words.txt", "bee"}}));
}

// Anyone who may read a public bag may hold its lock, under any process
// name: the line that shows the wait quotes that name, and the bag's, as
// names are quoted, so no escape code reaches the terminal.
TEST(BagLockContention, TheWaitShowsTheHoldersNameAndTheBagsQuoted) {
  scratchFolder folder;
  const std::string bag = "b\x1b[2J.txt";
  folder.write(bag, "ant ");
  folder.write("words.txt", "bee");
  lockHolder holder({folder / bag}, false, "x\x1b]2;y\a");
  ASSERT_EQ(holder.taken(), 1);
  const std::string holderId = std::to_string(holder.id());

  const runOutcome outcome =
      runPastTheLock(folder, {programPath, "--bag", bag, "add", "words.txt"}, holder);

  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(
      outcome.standardError,
      waitingLine("'b'$'\\033''[2J.txt'", "process " + holderId + " ('x'$'\\033'']2;y'$'\\a')"));
  EXPECT_EQ(readFile(folder / bag), "ant bee ");
}

TEST(BagLockContention, FortyAddsAtOnceInAFolderThatCannotBeReadAddEveryWordOnce) {
  if (auto reason = whyNobodyCannotRun()) GTEST_SKIP() << *reason;
  constexpr int adds = 40;
  scratchFolder tools;
  const runSettings asNobody = asNobodyWith(tools);
  scratchFolder folder;
  std::set<std::string> wentIn;
  for (int add = 0; add < adds; ++add) {
    const std::string word = "word" + std::to_string(add);
    writeFile(folder / (word + ".txt"), word, 0644);
    wentIn.insert(word);
  }
  // No bag yet: the first adds make it.
  own(folder.path(), nobody, 0300);
  std::vector<runOutcome> outcomes(adds);
  std::vector<std::thread> runs;
  for (int add = 0; add < adds; ++add) {
    runs.emplace_back([&, add] {
      outcomes[add] = runWith(folder, {"add", "word" + std::to_string(add) + ".txt"}, asNobody);
    });
  }
  for (std::thread& run : runs) run.join();
  for (const runOutcome& outcome : outcomes) {
    EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError;
  }
  const wordBalance balance = balanceOf(wentIn, wordCountsOf(readFile(folder / resourceName)));
  std::cout << "[   INFO   ] " << adds << " adds at once: " << balance.lost << " words lost, "
            << balance.doubled << " doubled\n";
  EXPECT_EQ(balance.lost, 0);
  EXPECT_EQ(balance.doubled, 0);
}

std::optional<std::string> whyStraceCannotInject() {
  runRequest probe;
  probe.command = {"strace", "-qq", "-o", "/dev/null", "true"};
  probe.workingFolder = "/";
  probe.timeLimit = noHang;
  if (runCommand(probe).exitCode != 0) return "strace cannot trace here";
  return std::nullopt;
}

TEST(BagLockContention, ALockThatCannotBeHadChangesNothing) {
  if (auto reason = whyStraceCannotInject()) GTEST_SKIP() << *reason;
  const std::string noLocks = "lextumbler: " + resourceName + ": No locks available\n";
  struct failCase {
    arguments given;
    std::string input;
    int exitCode;
    std::string standardError;
  };
  const failCase cases[] = {
      {{"add", "words.txt"}, "", 1, noLocks},
      {{"draw", "1"}, "", 1, noLocks},
      {{"count"}, "", 1, noLocks},
      {{},
       "A\nwords.txt\ny\nN\n1\nn\nn\n",
       0,
       cannotLoad(resourceName) + resourceUntouchable + resourceUntouchable},
  };
  for (const failCase& c : cases) {
    SCOPED_TRACE(c.input.empty() ? c.given.front() : "the dialogue");
    scratchFolder folder;
    folder.write(resourceName, "ant ");
    folder.write("words.txt", "bee");
    const folderEntries before = snapshot(folder.path());
    runSettings settings;
    settings.runner = {"strace", "-qq",         "-o", "/dev/null",
                       "-e",     "trace=flock", "-e", "inject=flock:error=ENOLCK"};
    const runOutcome outcome = runWith(folder, c.given, settings, c.input);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(outcome.standardError, c.standardError);
    EXPECT_EQ(snapshot(folder.path()), before);
  }
}

TEST(BagLockContention, AFifoAsTheBagOrAsAWordFileHangsNobody) {
  const std::string notAFile = "lextumbler: " + resourceName + ": Invalid argument\n";
  struct fifoCase {
    const char* what;
    std::string fifo;
    arguments given;
    std::string input;
    int exitCode;
    std::string standardError;
  };
  const fifoCase cases[] = {
      {"the bag, to add", resourceName, {"add", "words.txt"}, "", 1, notAFile},
      {"the bag, to count", resourceName, {"count"}, "", 1, notAFile},
      {"the bag, in the dialogue",
       resourceName,
       {},
       "A\nwords.txt\nn\n",
       0,
       cannotLoad(resourceName) + resourceUntouchable},
      {"a word file, in the dialogue", "words.txt", {}, "A\nwords.txt\nn\n", 0, ""},
  };
  for (const fifoCase& c : cases) {
    SCOPED_TRACE(c.what);
    scratchFolder folder;
    if (c.fifo != resourceName) folder.write(resourceName, "ant ");
    if (c.fifo != "words.txt") folder.write("words.txt", "bee");
    ASSERT_EQ(::mkfifo((folder / c.fifo).c_str(), 0666), 0);
    const runOutcome outcome = runWith(folder, c.given, {}, c.input);
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(outcome.standardError, c.standardError);
  }
}

// A FIFO named to add is read as cat reads it: the open waits for a writer
// who comes later, and every word it sends arrives. Meanwhile the bag is not
// locked, so another command goes on at once.
TEST(BagLockContention, AFifoToAddWaitsForItsWriterAndHoldsNobodyUp) {
  scratchFolder folder;
  folder.write(resourceName, "ant ");
  ASSERT_EQ(::mkfifo((folder / "words.fifo").c_str(), 0666), 0);
  runningPrograms::runningProgramRequest request;
  request.command = {programPath, "add", "words.fifo"};
  request.workingFolder = folder.path().string();
  runningPrograms::runningProgram adding(request);
  // The open that waits, the one without O_NONBLOCK.
  ASSERT_TRUE(waitUntilInSystemCall(adding.id(), SYS_openat, [](const systemCallArguments& given) {
    return given.size() > 2 && given[2] == (O_RDONLY | O_NOCTTY | O_CLOEXEC);
  }));

  EXPECT_EQ(runWith(folder, {"count"}).standardOutput, "1\n");
  std::ofstream(folder / "words.fifo") << "bee cat";
  const runOutcome outcome = adding.finish(noHang);

  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.standardError, "");
  EXPECT_EQ(readFile(folder / resourceName), "ant bee cat ");
}

runningPrograms::runningProgramRequest dialogueIn(const scratchFolder& folder) {
  runningPrograms::runningProgramRequest request;
  request.command = {"faketime", "-f", defaultClock, programPath};
  request.workingFolder = folder.path().string();
  return request;
}

TEST(BagLockContention, AFifoSwappedInBetweenTwoActionsHangsNobody) {
  scratchFolder folder;
  folder.write(resourceName, "ant ");
  folder.write("words.txt", "bee");
  runningPrograms::runningProgram dialogue(dialogueIn(folder));
  dialogue.send("A\nwords.txt\n");
  ASSERT_TRUE(dialogue.waitFor(continueQuestion));
  std::filesystem::remove(folder / resourceName);
  ASSERT_EQ(::mkfifo((folder / resourceName).c_str(), 0666), 0);
  dialogue.send("y\nA\nwords.txt\nn\n");
  const runOutcome outcome = dialogue.finish(noHang);
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.standardError, resourceUntouchable);
}

TEST(BagLockContention, ADialogueWhoseOutputNobodyReadsHoldsNoOtherLextumblerUp) {
  scratchFolder folder;
  folder.write(resourceName, plain(numberedWords("word", 5000)));
  folder.write("words.txt", "bee");
  runningPrograms::runningProgramRequest request = dialogueIn(folder);
  request.outputPipeSize = 4096;  // far less than the trace of the draw
  runningPrograms::runningProgram dialogue(request);
  dialogue.send("N\n3000\nn\nn\n");
  // The draw is committed, its trace still waiting for a reader.
  const auto deadline = std::chrono::steady_clock::now() + noHang;
  while (wordCountsOf(readFile(folder / resourceName)).size() != 2000 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(wordCountsOf(readFile(folder / resourceName)).size(), 2000u);

  const runOutcome added = runWith(folder, {"add", "words.txt"});
  EXPECT_FALSE(added.timedOut);
  EXPECT_EQ(added.exitCode, 0);
  EXPECT_EQ(wordCountsOf(readFile(folder / resourceName)).count("bee"), 1u);
  const runOutcome outcome = dialogue.finish(noHang);
  EXPECT_EQ(outcome.exitCode, 0);
}

}  // namespace
