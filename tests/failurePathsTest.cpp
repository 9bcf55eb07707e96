// The paths a write-back or a reading takes only when something fails or
// stands in the way: a read that fails half-way through a large file, an
// append in place that must be cut back or synced, a bag file swapped for
// another whose size and times say nothing, attributes and access lists that
// cannot be copied, a folder that cannot be synced, a system that refuses
// unnamed files, leftovers that are not files, links whose checks fail or
// change, memory that runs out in a draw, and a console that is full. Each
// is made to happen in a run of the built program, and what the run leaves
// is checked: the words are where they belong, and every failure is told.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dialogueTexts.h"
#include "lextumblerRun.h"
#include "pausedProgram.h"
#include "programRun.h"
#include "runningProgram.h"
#include "scratchFolder.h"
#include "wordLists.h"

namespace {

using runningPrograms::runningProgram;
using runningPrograms::runningProgramRequest;

// ---- strace: where a call is, and making it fail ----

bool runsHere(std::vector<std::string> command) {
  runRequest probe;
  probe.command = std::move(command);
  probe.workingFolder = "/";
  probe.timeLimit = std::chrono::seconds(30);
  return runCommand(probe).exitCode == 0;
}

bool straceRunsHere() {
  static const bool runs = runsHere({"strace", "-qq", "-o", "/dev/null", "true"});
  return runs;
}

// strace as a run's runner, logging the calls named in calls (a comma
// separated list) with the files of their descriptors; only those on path,
// when one is given.
std::vector<std::string> straceLogging(const std::string& calls, const std::string& logFile,
                                       const std::string& path = "") {
  std::vector<std::string> runner = {"strace", "-qq", "-y", "-o", logFile, "-e", "trace=" + calls};
  if (!path.empty()) runner.insert(runner.end(), {"-P", path});
  return runner;
}

// strace as a run's runner, doing whatToDo (error=EIO, retval=N...) to the
// calls of the name that when picks (3, or 2+ for the second and every later
// one), counted among those on path when one is given.
std::vector<std::string> straceDoing(const std::string& call, const std::string& whatToDo,
                                     const std::string& when, const std::string& path = "") {
  std::vector<std::string> runner = {"strace", "-qq", "-o", "/dev/null", "-e", "trace=" + call};
  if (!path.empty()) runner.insert(runner.end(), {"-P", path});
  runner.insert(runner.end(), {"-e", "inject=" + call + ":" + whatToDo + ":when=" + when});
  return runner;
}

// The ordinals, among the calls of the name in an strace log, of those
// whose line holds text.
std::vector<int> ordinalsOf(const std::string& log, const std::string& call,
                            const std::string& text) {
  std::vector<int> found;
  int ordinal = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(call + "(", 0) != 0) continue;
    ++ordinal;
    if (line.find(text) != std::string::npos) found.push_back(ordinal);
  }
  return found;
}

// A path as strace shows it: absolute, its links followed.
std::string pathAsTraced(const std::filesystem::path& path) {
  return std::filesystem::weakly_canonical(path).string();
}

// The bag size in the last pass head, or -1 when none was printed.
long long lastBagSizeShown(const std::string& standardOutput) {
  const std::string before = "the bag of words contains: ";
  const size_t at = standardOutput.rfind(before);
  return at == std::string::npos ? -1 : std::stoll(standardOutput.substr(at + before.size()));
}

// ---- reads that fail half-way ----

// Large enough that reading it takes several blocks of any sensible size.
const std::string largeBag = plain(numberedWords("bag-word-", 40000));
const std::string largeWordFile = plain(numberedWords("added-word-", 40000));

// What a run whose reading failed may leave: the bag file as a run without
// the failure leaves it, or, with the failure told, as one of the files
// read whole leave it (the old bag among them); never a part of a file taken
// for the whole.
void expectNoPartOfAFile(const runOutcome& outcome, const std::string& bagAfter,
                         const std::string& newBag, const std::vector<std::string>& bagsWhenTold,
                         bool dialogue) {
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_EQ(outcome.killedBySignal, 0);
  if (bagAfter != newBag) {
    EXPECT_TRUE(std::find(bagsWhenTold.begin(), bagsWhenTold.end(), bagAfter) != bagsWhenTold.end())
        << "the bag file holds " << splitAtWhiteSpace(bagAfter).size() << " words, where "
        << splitAtWhiteSpace(newBag).size() << " or as the whole files read give were expected";
    EXPECT_NE(outcome.standardError, "") << "a failed reading went untold";
  }
  if (dialogue) {
    EXPECT_EQ(outcome.exitCode, 0);
    // What the dialogue shows last is what the file holds.
    EXPECT_EQ(lastBagSizeShown(outcome.standardOutput),
              static_cast<long long>(splitAtWhiteSpace(bagAfter).size()));
  } else {
    EXPECT_EQ(outcome.exitCode, outcome.standardError.empty() ? 0 : 1)
        << printable(outcome.standardError);
  }
}

TEST(ReadFailures, AReadThatFailsAnywhereInALargeFileNeverPassesForTheWholeFile) {
  if (!straceRunsHere()) GTEST_SKIP() << "strace cannot trace here";
  struct readCase {
    const char* what;
    std::string failingFile;
    std::string input;                   // for the dialogue
    std::vector<std::string> arguments;  // for a command
    std::vector<std::string> bagsWhenTold = {largeBag};
  };
  const readCase cases[] = {
      {"the bag, loaded as the dialogue starts",
       resourceName,
       appendThenLookInput("small.txt"),
       {}},
      {"a word file appended in menu A", "large.txt", appendThenLookInput("large.txt"), {}},
      {"a word file of add, after one that is added",
       "large.txt",
       "",
       {"add", "small.txt", "large.txt"},
       {largeBag, largeBag + "fox gnu "}},
  };
  const auto prepare = [](const scratchFolder& folder) {
    folder.write(resourceName, largeBag);
    folder.write("small.txt", "fox gnu");
    folder.write("large.txt", largeWordFile);
  };
  for (const readCase& c : cases) {
    SCOPED_TRACE(c.what);
    const bool dialogue = c.arguments.empty();
    const auto run = [&](const scratchFolder& folder, std::vector<std::string> runner) {
      runSettings settings;
      settings.runner = std::move(runner);
      return dialogue ? runLextumbler(folder, c.input, settings)
                      : runWithArguments(folder, c.arguments, settings);
    };
    scratchFolder clean;
    prepare(clean);
    const runOutcome cleanRun = run(clean, {});
    ASSERT_EQ(cleanRun.standardError, "");
    const std::string newBag = readFile(clean / resourceName);
    ASSERT_NE(newBag, largeBag);

    scratchFolder traced;
    scratchFolder logFolder;
    prepare(traced);
    run(traced,
        straceLogging("read", (logFolder / "log").string(), pathAsTraced(traced / c.failingFile)));
    const int reads = static_cast<int>(ordinalsOf(readFile(logFolder / "log"), "read", "").size());
    // The first, every one in between and the last, that finds the end.
    ASSERT_GE(reads, 4) << "the file is read in too few pieces to fail half-way";

    for (int failing = 1; failing <= reads; ++failing) {
      SCOPED_TRACE("read " + std::to_string(failing) + " of " + std::to_string(reads));
      scratchFolder folder;
      prepare(folder);
      const runOutcome outcome =
          run(folder, straceDoing("read", "error=EIO", std::to_string(failing),
                                  pathAsTraced(folder / c.failingFile)));
      expectNoPartOfAFile(outcome, readFile(folder / resourceName), newBag, c.bagsWhenTold,
                          dialogue);
      EXPECT_EQ(folder.names(), clean.names());
    }
  }
}

// add by a whole copy copies the bag's bytes rather than reading its words:
// a copy that fails, inside the kernel or by reads, keeps the old bag and
// says why. (The add in place copies nothing.)
TEST(ReadFailures, ABagWhoseCopyFailsIsKeptAsItWasByAdd) {
  if (!straceRunsHere()) GTEST_SKIP() << "strace cannot trace here";
  const addWayInForce byCopy(addWays().back());
  const struct {
    const char* what;
    std::vector<std::string> injections;  // call:what:when
  } cases[] = {
      {"the copy in the kernel", {"copy_file_range:error=EIO:when=1"}},
      // The kernel cannot copy between the two; the first read is the look
      // at the bag's last byte.
      {"the copy by reads", {"copy_file_range:error=EXDEV:when=1+", "pread64:error=EIO:when=2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scratchFolder folder;
    folder.write(resourceName, largeBag);
    folder.write("small.txt", "fox gnu");
    runSettings settings;
    settings.runner = {"strace",    "-qq", "-o",
                       "/dev/null", "-P",  pathAsTraced(folder / resourceName)};
    for (const std::string& injection : c.injections) {
      settings.runner.insert(settings.runner.end(), {"-e", "inject=" + injection});
    }
    const runOutcome outcome = runWithArguments(folder, {"add", "small.txt"}, settings);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.standardError, "lextumbler: " + resourceName + ": Input/output error\n");
    EXPECT_TRUE(readFile(folder / resourceName) == largeBag);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"small.txt", resourceName}));
  }
}

// A pipe cannot be named to strace's -P: its reads are counted among all of
// the run's reads instead, in a run that logs them first.
TEST(ReadFailures, APipeWhoseReadFailsPartWayAddsNothing) {
  if (!straceRunsHere()) GTEST_SKIP() << "strace cannot trace here";
#if defined(__SANITIZE_ADDRESS__)
  // The sanitized run time makes reads of its own, as many as it needs,
  // so a read's ordinal in one run names another read in the next; the
  // plain build runs this test.
  GTEST_SKIP() << "the sanitized run time's own reads shift the ordinals";
#endif
  const auto addFromAPipe = [](const scratchFolder& folder, const std::string& strace) {
    runRequest request;
    request.command = {"sh", "-c", "cat words.txt | " + strace + " \"$0\" add -", programPath};
    request.workingFolder = folder.path().string();
    request.timeLimit = std::chrono::minutes(1);
    return runCommand(request);
  };
  const auto prepare = [](const scratchFolder& folder) {
    folder.write(resourceName, "fox gnu ");
    folder.write("words.txt", largeWordFile);
  };
  scratchFolder traced;
  scratchFolder logFolder;
  prepare(traced);
  const std::string log = (logFolder / "log").string();
  ASSERT_EQ(addFromAPipe(traced, "strace -qq -y -o " + log + " -e trace=read").exitCode, 0);
  const std::vector<int> pipeReads = ordinalsOf(readFile(log), "read", "<pipe:");
  ASSERT_GE(pipeReads.size(), 3u) << "the pipe is read in too few pieces to fail part way";

  for (int failing : pipeReads) {
    SCOPED_TRACE("read " + std::to_string(failing));
    scratchFolder folder;
    prepare(folder);
    const runOutcome outcome = addFromAPipe(
        folder, "strace -qq -o /dev/null -e trace=read -e inject=read:error=EIO:when=" +
                    std::to_string(failing));
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.standardError, "lextumbler: -: Input/output error\n");
    EXPECT_EQ(readFile(folder / resourceName), "fox gnu ");
  }
}

// The words of an input are counted under the lock; an input that grows
// after that (a log being written, an endless producer) adds those words
// and no more, so that the add ends.
TEST(ReadFailures, AnInputThatGrowsDuringAddAddsTheWordsCountedUnderTheLock) {
  if (!straceRunsHere()) GTEST_SKIP() << "strace cannot trace here";
  using namespace runningPrograms;
  scratchFolder folder;
  folder.write(resourceName, "fox gnu ");
  folder.write("words.txt", "alpha beta");
  // The second read of the input finds its end: the count is done.
  pausedProgram adding({programPath, "add", "words.txt"}, folder.path().string(),
                       {"read", 2, "words.txt"});
  ASSERT_TRUE(adding.waitUntilPaused());
  std::ofstream(folder / "words.txt", std::ios::app) << " gamma delta";
  adding.resume();
  const runOutcome outcome = adding.finish();

  EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError;
  EXPECT_EQ(readFile(folder / resourceName), "fox gnu alpha beta ");
}

TEST(ReadFailures, ABagThatFailsHalfWayWhenReadAnewIsNeverWrittenOver) {
  if (!straceRunsHere()) GTEST_SKIP() << "strace cannot trace here";
  // No bag at first; another program then puts a large one in place while
  // the dialogue waits at its menu, so the next action reads it anew.
  const auto runWith = [](const scratchFolder& folder, std::vector<std::string> runner) {
    folder.write("small.txt", "fox gnu");
    runningProgramRequest request;
    request.command = std::move(runner);
    request.command.push_back(programPath);
    request.workingFolder = folder.path().string();
    runningProgram program(request);
    const std::string menuEnd = "to generate new contexts from the resource file press N \n";
    EXPECT_TRUE(program.waitFor(menuEnd));
    folder.write("arriving.txt", largeBag);
    std::filesystem::rename(folder / "arriving.txt", folder / resourceName);
    program.send(appendThenLookInput("small.txt"));
    return program.finish();
  };
  scratchFolder clean;
  const runOutcome cleanRun = runWith(clean, {});
  ASSERT_EQ(cleanRun.standardError, cannotLoad(resourceName));
  const std::string newBag = readFile(clean / resourceName);
  ASSERT_EQ(newBag, largeBag + "fox gnu ");

  scratchFolder traced;
  scratchFolder logFolder;
  runWith(traced,
          straceLogging("read", (logFolder / "log").string(), pathAsTraced(traced / resourceName)));
  const int reads = static_cast<int>(ordinalsOf(readFile(logFolder / "log"), "read", "").size());
  ASSERT_GE(reads, 4) << "the bag is read in too few pieces to fail half-way";

  for (int failing = 1; failing <= reads; ++failing) {
    SCOPED_TRACE("read " + std::to_string(failing) + " of " + std::to_string(reads));
    scratchFolder folder;
    const runOutcome outcome =
        runWith(folder, straceDoing("read", "error=EIO", std::to_string(failing),
                                    pathAsTraced(folder / resourceName)));
    expectNoPartOfAFile(outcome, readFile(folder / resourceName), newBag, {largeBag}, true);
  }
}

// ---- the append in place, where the folder refuses new files ----

// A folder of root's that the user nobody may not add to, holding a bag
// that nobody may write: the one case where words are written into the bag
// file itself.
struct refusingFolder {
  scratchFolder tools;
  runSettings asNobody = asNobodyWith(tools);
  scratchFolder folder;
  std::string oldBag = plain(numberedWords("old-word-", 100));

  refusingFolder() {
    own(folder.path(), 0, 0755);
    folder.write(resourceName, oldBag);
    own(folder / resourceName, 0, 0666);  // someone else's, writable for all
    folder.write("words.txt", plain(numberedWords("new-word-", 300)));
  }

  ino_t bagInode() const {
    struct stat status {};
    return ::stat((folder / resourceName).c_str(), &status) == 0 ? status.st_ino : 0;
  }
};

// Whether a successful fsync or fdatasync follows, in an strace log, the
// last successful call of the name.
bool syncedAfterLast(const std::string& log, const std::string& call) {
  bool pending = false;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const bool succeeded = line.find(") = -1") == std::string::npos;
    if (line.rfind(call + "(", 0) == 0 && succeeded) {
      pending = true;
    } else if ((line.rfind("fsync(", 0) == 0 || line.rfind("fdatasync(", 0) == 0) && succeeded) {
      pending = false;
    }
  }
  return !pending;
}

TEST(AppendInPlace, AnAppendCutShortByTheFileSizeLimitLeavesTheBagByteForByteAsBefore) {
  if (auto reason = whyNobodyCannotRun()) GTEST_SKIP() << *reason;
  refusingFolder place;
  runSettings settings = place.asNobody;
  // Room for a part of the new words only.
  settings.fileSizeLimit = place.oldBag.size() + 200;
  // strace's log goes to standard error: a file would meet the limit too.
  const bool traced = straceRunsHere();
  if (traced) {
    settings.runner = {"strace",
                       "-qq",
                       "-y",
                       "-e",
                       "signal=none",
                       "-e",
                       "trace=ftruncate,fsync,fdatasync",
                       "-P",
                       pathAsTraced(place.folder / resourceName)};
  }
  const folderEntries before = snapshot(place.folder.path());

  runOutcome outcome = runLextumbler(place.folder, appendThenLookInput("words.txt"), settings);

  static const std::regex tracedCall("(ftruncate|fsync|fdatasync)\\([^\n]*\n");
  std::string calls;
  for (auto call = std::sregex_iterator(outcome.standardError.begin(), outcome.standardError.end(),
                                        tracedCall);
       call != std::sregex_iterator(); ++call)
    calls += call->str();
  outcome.standardError = std::regex_replace(outcome.standardError, tracedCall, "");
  expectRun(outcome, appendThenLookOutput(100, 100), cannotWrite(resourceName));
  EXPECT_EQ(snapshot(place.folder.path()), before);
  EXPECT_EQ(permissionBits(place.folder / resourceName), 0666u);
  // A bag cut back to its old size must be on the disk so too.
  if (traced) {
    EXPECT_TRUE(syncedAfterLast(calls, "ftruncate")) << calls;
  }
}

TEST(AppendInPlace, TheAppendedWordsAreSyncedAfterTheirLastWrite) {
  if (auto reason = whyNobodyCannotRun()) GTEST_SKIP() << *reason;
  if (!straceRunsHere()) GTEST_SKIP() << "strace cannot trace here";
  refusingFolder place;
  const ino_t inode = place.bagInode();
  scratchFolder logFolder;
  own(logFolder.path(), nobody, 0755);
  const std::string log = (logFolder / "log").string();
  runSettings settings = place.asNobody;
  settings.runner = straceLogging("write,pwrite64,writev,fsync,fdatasync", log,
                                  pathAsTraced(place.folder / resourceName));

  const runOutcome outcome =
      runLextumbler(place.folder, appendThenLookInput("words.txt"), settings);

  expectRun(outcome, appendThenLookOutput(100, 400), "");
  EXPECT_EQ(readFile(place.folder / resourceName),
            place.oldBag + plain(numberedWords("new-word-", 300)));
  EXPECT_EQ(place.bagInode(), inode) << "the bag was replaced, not appended to";
  const std::string calls = readFile(log);
  EXPECT_NE(calls.find("write"), std::string::npos) << calls;
  EXPECT_TRUE(syncedAfterLast(calls, "write") && syncedAfterLast(calls, "pwrite64") &&
              syncedAfterLast(calls, "writev"))
      << "the appended words are not synced after their last write:\n"
      << calls;
}

// Where the bag's folder refuses new files, a pipe's words for add - are
// copied to TMPDIR instead, and then appended in place; where TMPDIR cannot
// take them either, the message names the place that was tried.
TEST(AppendInPlace, StandardInputFromAPipeIsCopiedToTheTemporaryFolderAndAppended) {
  if (auto reason = whyNobodyCannotRun()) GTEST_SKIP() << *reason;
  const std::string words = plain(numberedWords("piped-", 50));
  const struct {
    std::string temporaryFolder;
    int exitCode;
    std::string standardError;
    std::string bagAfter;
  } cases[] = {
      {"/tmp", 0, "", plain(numberedWords("old-word-", 100)) + words},
      {"/missing/folder", 1,
       "lextumbler: -: cannot copy into /missing/folder: No such file or directory\n",
       plain(numberedWords("old-word-", 100))},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.temporaryFolder);
    refusingFolder place;
    runSettings settings = place.asNobody;
    // From a pipe: a file as standard input would be read in place.
    settings.runner = {"sh", "-c", "cat | TMPDIR=" + test.temporaryFolder + " exec \"$@\"", "sh"};

    const runOutcome outcome = runWithArguments(place.folder, {"add", "-"}, settings, words);

    EXPECT_EQ(outcome.exitCode, test.exitCode);
    EXPECT_EQ(outcome.standardError, test.standardError);
    EXPECT_EQ(readFile(place.folder / resourceName), test.bagAfter);
  }
}

// ---- file systems of a test's own ----

// A file system mounted for one test in a mount namespace of the test
// process's own, so that even a test killed half-way leaves no mount behind:
// ext4 with small inodes on a loop device, which keeps whole seconds only,
// or a small tmpfs, which fills up soon.
class fileSystemOfItsOwn {
 public:
  enum kind { coarseTimes, small };
  static constexpr unsigned long smallSize = 72ul << 20;

  fileSystemOfItsOwn(const scratchFolder& scratch, kind made) : mountPoint(scratch / "mounted") {
    if (::geteuid() != 0) {
      whyNot = "a mount needs root";
      return;
    }
    static const bool isolated = ::unshare(CLONE_NEWNS) == 0 &&
                                 ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    std::filesystem::create_directory(mountPoint);
    if (!isolated) {
      whyNot = "no mount namespace of the test's own";
    } else if (made == small) {
      const std::string size = "size=" + std::to_string(smallSize);
      mounted = ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, size.c_str()) == 0;
      if (!mounted) whyNot = "no tmpfs can be mounted here";
    } else {
      mountCoarseTimes(scratch);
    }
  }
  ~fileSystemOfItsOwn() {
    if (mounted) ::umount2(mountPoint.c_str(), MNT_DETACH);
  }
  fileSystemOfItsOwn(const fileSystemOfItsOwn&) = delete;
  fileSystemOfItsOwn& operator=(const fileSystemOfItsOwn&) = delete;

  const std::optional<std::string>& whyNotMounted() const { return whyNot; }
  const std::filesystem::path& path() const { return mountPoint; }

 private:
  void mountCoarseTimes(const scratchFolder& scratch) {
    const std::string image = (scratch / "image").string();
    writeFile(image, "");
    std::filesystem::resize_file(image, 16 << 20);
    if (!runsHere({"mkfs.ext4", "-q", "-F", "-I", "128", image})) {
      whyNot = "mkfs.ext4 cannot make a file system here";
    } else if (!runsHere({"mount", "-o", "loop", image, mountPoint.string()})) {
      whyNot = "no loop device can be mounted here";
    } else {
      mounted = true;
    }
  }

  std::filesystem::path mountPoint;
  bool mounted = false;
  std::optional<std::string> whyNot;
};

// An endless input to add - is copied beside the bag, and stops while its
// file system still has room for the bag's write-back: nothing is added, no
// copy is left, and the run ends.
TEST(EndlessInput, StopsBeforeTheBagsFileSystemIsFull) {
  scratchFolder scratch;
  const fileSystemOfItsOwn fileSystem(scratch, fileSystemOfItsOwn::small);
  if (fileSystem.whyNotMounted()) GTEST_SKIP() << *fileSystem.whyNotMounted();
  const std::string bag = (fileSystem.path() / resourceName).string();
  const std::string words = plain(numberedWords("word", 1000));
  writeFile(bag, words);
  runSettings endless;
  endless.runner = {"sh", "-c", "yes | exec \"$@\"", "sh"};

  const runOutcome outcome = runWithArguments(scratch, {"--bag", bag, "add", "-"}, endless);

  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.standardError,
            "lextumbler: -: input too large for the free space beside the bag\n");
  EXPECT_EQ(snapshot(fileSystem.path()), (folderEntries{{resourceName, words}}));
}

// Waits until a new second has just begun, as the file system's clock,
// which may lag a tick behind, counts it.
void waitForANewSecond() {
  const auto now = std::chrono::system_clock::now();
  const auto second = std::chrono::time_point_cast<std::chrono::seconds>(now);
  std::this_thread::sleep_until(second + std::chrono::milliseconds(1020));
}

TEST(ChangeCheck, ABagSwappedForAnotherOfTheSameSizeAndTimesIsReadAnew) {
  scratchFolder scratch;
  const fileSystemOfItsOwn fileSystem(scratch, fileSystemOfItsOwn::coarseTimes);
  if (fileSystem.whyNotMounted()) GTEST_SKIP() << *fileSystem.whyNotMounted();
  const std::filesystem::path& mounted = fileSystem.path();
  writeFile(mounted / "words.txt", "gnu");
  const std::string menuEnd = "to generate new contexts from the resource file press N \n";
  // The swap must come within the second the old bag was written in, so
  // that only the identity of the file tells the two apart.
  for (int attempt = 1; attempt <= 10; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    waitForANewSecond();
    writeFile(mounted / resourceName, "ant bee cat ");
    struct stat old {};
    ASSERT_EQ(::stat((mounted / resourceName).c_str(), &old), 0);
    runningProgramRequest request;
    request.command = {programPath};
    request.workingFolder = mounted.string();
    runningProgram program(request);
    ASSERT_TRUE(program.waitFor(menuEnd));

    // An editor saves the same number of bytes and puts the old times back.
    writeFile(mounted / "saved.tmp", "ape bee cat ");
    const struct timespec times[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (mounted / "saved.tmp").c_str(), times, 0), 0);
    std::filesystem::rename(mounted / "saved.tmp", mounted / resourceName);
    struct stat swapped {};
    ASSERT_EQ(::stat((mounted / resourceName).c_str(), &swapped), 0);
    if (swapped.st_ctim.tv_sec != old.st_ctim.tv_sec) {  // too late: the times differ
      program.closeInput();
      program.finish();
      continue;
    }
    ASSERT_EQ(swapped.st_ctim.tv_nsec, old.st_ctim.tv_nsec) << "the file system keeps fine times";
    ASSERT_EQ(swapped.st_size, old.st_size);
    ASSERT_NE(swapped.st_ino, old.st_ino);

    program.send("A\nwords.txt\nn\n");
    const runOutcome outcome = program.finish();

    expectRun(outcome, banner() + passHead(3) + appendQuestion + continueQuestion + goodbye, "");
    EXPECT_EQ(readFile(mounted / resourceName), "ape bee cat gnu ");
    return;
  }
  FAIL() << "no swap came within the second of the old bag's writing";
}

// ---- one call made to fail, or to answer otherwise ----

// The user attributes of a file, its links followed: name to value.
std::map<std::string, std::string> userAttributesOf(const std::filesystem::path& path) {
  std::map<std::string, std::string> attributes;
  std::string names(4096, '\0');
  const ssize_t length = ::listxattr(path.c_str(), &names[0], names.size());
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(&names[at])) + 1) {
    const std::string name = &names[at];
    if (name.rfind("user.", 0) != 0) continue;
    std::string value(4096, '\0');
    const ssize_t size = ::getxattr(path.c_str(), name.c_str(), &value[0], value.size());
    attributes[name] = size < 0 ? "<unreadable>" : value.substr(0, static_cast<size_t>(size));
  }
  return attributes;
}

const std::string appendOneWord = appendThenLookInput("words.txt");
const std::string drawThree = "N\n3\nn\ny\nx\nn\n";

void aBagAndWords(const scratchFolder& folder) {
  folder.write(resourceName, plain(numberedWords("word", 12)));
  folder.write("words.txt", "cat");
}

void withAttribute(const scratchFolder& folder, const std::string& name) {
  aBagAndWords(folder);
  ASSERT_EQ(::setxattr((folder / resourceName).c_str(), name.c_str(), "kept", 4, 0), 0)
      << name << ": " << std::strerror(errno);
}

// A bag without an access list, in a folder whose default list a new file
// inherits: the new bag must lose it again.
void withInheritedAccessList(const scratchFolder& folder) {
  aBagAndWords(folder);
  runRequest request;
  request.command = {"setfacl", "-d", "-m", "u:nobody:rwx", "."};
  request.workingFolder = folder.path().string();
  ASSERT_EQ(runCommand(request).exitCode, 0);
}

// thing3.txt is a link to store/bag.txt; with planted, it is the user
// nobody's, in a folder like /tmp, where root must not follow it.
void behindALink(const scratchFolder& folder, bool planted) {
  std::filesystem::create_directory(folder / "store");
  folder.write("store/bag.txt", plain(numberedWords("word", 12)));
  folder.write("words.txt", "cat");
  std::filesystem::create_symlink("store/bag.txt", folder / resourceName);
  if (planted) {
    ASSERT_EQ(::lchown((folder / resourceName).c_str(), nobody, nobody), 0);
    own(folder.path(), 0, 01777);
  }
}

TEST(InjectedFailures, EachCallThatFailsOrAnswersOddlyIsToleratedOrKeepsTheBagAsItWas) {
  if (!straceRunsHere()) GTEST_SKIP() << "strace cannot trace here";
  if (::geteuid() != 0) GTEST_SKIP() << "attributes of the system's own need root";
  {
    scratchFolder probe;
    if (::setxattr(probe.path().c_str(), "user.probe", "1", 1, 0) != 0 ||
        !runsHere({"setfacl", "-m", "u:nobody:r", probe.path().string()}))
      GTEST_SKIP() << "this file system keeps no attributes or access lists";
  }
  struct injectedCase {
    const char* what;
    std::function<void(const scratchFolder&)> prepare;
    std::string input;
    std::string call;
    std::string picked;  // the calls whose traced line holds this; {folder} is the folder's path
    std::string whatToDo;
    // Empty: the run is as one without the fault. Otherwise its message,
    // and the bag is kept as it was.
    std::string standardError;
  };
  const auto attribute = [](const std::string& name) {
    return [name](const scratchFolder& folder) { withAttribute(folder, name); };
  };
  const auto link = [](bool planted) {
    return [planted](const scratchFolder& folder) { behindALink(folder, planted); };
  };
  const injectedCase cases[] = {
    {"an attribute that cannot be copied", attribute("user.origin"), appendOneWord, "fsetxattr",
     "user.origin", "error=ENOSPC", cannotWrite(resourceName)},
    {"an attribute that cannot be read", attribute("user.origin"), appendOneWord, "fgetxattr",
     "user.origin", "error=EIO", cannotWrite(resourceName)},
    {"a list of attributes that cannot be read", attribute("user.origin"), appendOneWord,
     "flistxattr", "", "error=EIO", cannotWrite(resourceName)},
    {"a list of attributes that grew since its size was asked", attribute("user.origin"),
     appendOneWord, "flistxattr", "\"user.origin", "error=ERANGE", ""},
    {"an attribute that grew since its size was asked", attribute("user.origin"), appendOneWord,
     "fgetxattr", "\"kept\"", "error=ERANGE", ""},
    {"a file system that keeps no attributes", aBagAndWords, appendOneWord, "flistxattr", "",
     "error=EOPNOTSUPP", ""},
    {"an attribute of the system's own that cannot be copied", attribute("trusted.origin"),
     appendOneWord, "fsetxattr", "trusted.origin", "error=EPERM", ""},
    {"an inherited access list that cannot be removed", withInheritedAccessList, appendOneWord,
     "fremovexattr", "", "error=EIO", cannotWrite(resourceName)},
    {"an inherited access list on a file system that keeps none", withInheritedAccessList,
     appendOneWord, "fremovexattr", "", "error=EOPNOTSUPP", ""},
    {"a folder that cannot be synced, for the bag", aBagAndWords, appendOneWord, "fsync",
     "<{folder}>)", "error=EINVAL", ""},
    {"a folder that cannot be synced, for an output and the bag", aBagAndWords, drawThree, "fsync",
     "<{folder}>)", "error=EROFS", ""},
    {"no file without a name for the bag", aBagAndWords, appendOneWord, "openat", "O_TMPFILE",
     "error=EOPNOTSUPP", ""},
    {"no file without a name for an output or the bag", aBagAndWords, drawThree, "openat",
     "O_TMPFILE", "error=EISDIR", ""},
    {"a link that cannot be read at once", link(false), appendOneWord, "readlink", "\"thing3.txt\"",
     "error=EIO", ""},
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer takes the answer made up here for bytes written past
    // the buffer, which no kernel wrote: only an unsanitized run can tell.
    {"a link that grew while it was read", link(false), appendOneWord, "readlink", "\"thing3.txt\"",
     "retval=4096", ""},
#endif
    // Without the folder's status a planted link cannot be trusted.
    {"a folder whose status cannot be taken", link(true), appendOneWord, "newfstatat", ", \".\", ",
     "error=EACCES", ""},
  };
  for (const injectedCase& c : cases) {
    SCOPED_TRACE(c.what);
    scratchFolder clean;
    c.prepare(clean);
    const folderEntries before = snapshot(clean.path());
    const auto bagAttributes = [](const scratchFolder& folder) {
      return userAttributesOf(folder / resourceName);
    };
    const auto attributesBefore = bagAttributes(clean);
    const runOutcome cleanRun = runLextumbler(clean, c.input);

    scratchFolder traced;
    scratchFolder logFolder;
    c.prepare(traced);
    runSettings tracing;
    tracing.runner = straceLogging(c.call, (logFolder / "log").string());
    const runOutcome tracedRun = runLextumbler(traced, c.input, tracing);
    std::string picked = c.picked;
    const size_t placeholder = picked.find("{folder}");
    if (placeholder != std::string::npos)
      picked.replace(placeholder, 8, pathAsTraced(traced.path()));
    const std::vector<int> ordinals = ordinalsOf(readFile(logFolder / "log"), c.call, picked);
    // A log without the call may come of a run that never got going (its
    // runner failed to start, or it ended at once): how it ended says which.
    ASSERT_FALSE(ordinals.empty())
        << "no such call: " << readFile(logFolder / "log")
        << "\nthe traced run ended with exit code " << tracedRun.exitCode << ", signal "
        << tracedRun.killedBySignal << ", standard error:\n"
        << tracedRun.standardError;

    for (int ordinal : ordinals) {
      SCOPED_TRACE(c.call + " #" + std::to_string(ordinal));
      scratchFolder folder;
      c.prepare(folder);
      runSettings settings;
      settings.runner = straceDoing(c.call, c.whatToDo, std::to_string(ordinal));

      const runOutcome outcome = runLextumbler(folder, c.input, settings);

      if (c.standardError.empty()) {
        expectRun(outcome, cleanRun.standardOutput, cleanRun.standardError);
        EXPECT_EQ(snapshot(folder.path()), snapshot(clean.path()));
        EXPECT_EQ(bagAttributes(folder), bagAttributes(clean));
      } else {
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.standardError, c.standardError);
        EXPECT_EQ(snapshot(folder.path()), before);
        EXPECT_EQ(bagAttributes(folder), attributesBefore);
      }
    }
  }
}

TEST(NamedTemporaryFiles, AnOutputWhoseNameIsTakenMeanwhileMovesOnToTheNextFreeName) {
  if (!straceRunsHere()) GTEST_SKIP() << "strace cannot trace here";
  scratchFolder traced;
  scratchFolder logFolder;
  aBagAndWords(traced);
  runSettings tracing;
  tracing.runner = straceLogging("openat", (logFolder / "log").string());
  const runOutcome cleanRun = runLextumbler(traced, drawThree, tracing);
  const std::vector<int> unnamed = ordinalsOf(readFile(logFolder / "log"), "openat", "O_TMPFILE");
  ASSERT_FALSE(unnamed.empty());

  // The output's file gets a name of its own at once; then another
  // program takes the output's name before it is renamed there.
  scratchFolder folder;
  aBagAndWords(folder);
  runSettings settings;
  settings.runner = {
      "strace", "-qq",
      "-o",     "/dev/null",
      "-e",     "trace=openat,renameat2",
      "-e",     "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(unnamed.front()),
      "-e",     "inject=renameat2:error=EEXIST:when=1"};

  const runOutcome outcome = runLextumbler(folder, drawThree, settings);

  expectRun(outcome, cleanRun.standardOutput, "");
  folderEntries expected = snapshot(traced.path());
  const std::string secondName = "TueMar051407092013LT-2.txt";
  expected[secondName] = expected.at(defaultOutputName);
  expected.erase(defaultOutputName);
  EXPECT_EQ(snapshot(folder.path()), expected);
}

TEST(LeftoverSweep, EntriesThatAreNoFileOfAKilledRunAreLeftAlone) {
  if (auto reason = whyNobodyCannotRun()) GTEST_SKIP() << *reason;
  refusingFolder place;
  const scratchFolder& folder = place.folder;
  own(folder.path(), nobody, 0755);  // nobody's now: new files may be made
  // Names of the sweep's pattern: what a killed run left, which goes, and
  // a folder, a pipe and another user's private file, which stay.
  const auto temporaryNamed = [](const char* randomPart) {
    return std::string(".thing3.txt.lextumbler-temp-") + randomPart;
  };
  folder.write(temporaryNamed("KILLED"), "half a bag");
  own(folder / temporaryNamed("KILLED"), nobody, 0600);
  std::filesystem::create_directory(folder / temporaryNamed("FOLDER"));
  ASSERT_EQ(::mkfifo((folder / temporaryNamed("FIFO00")).c_str(), 0666), 0);
  own(folder / temporaryNamed("FIFO00"), nobody, 0666);
  folder.write(temporaryNamed("ROOTS0"), "root's");
  own(folder / temporaryNamed("ROOTS0"), 0, 0600);

  const runOutcome outcome = runLextumbler(folder, appendOneWord, place.asNobody);

  expectRun(outcome, appendThenLookOutput(100, 400), "");
  EXPECT_EQ(readFile(folder / resourceName), place.oldBag + readFile(folder / "words.txt"));
  EXPECT_EQ(folder.names(),
            (std::vector<std::string>{temporaryNamed("FIFO00"), temporaryNamed("FOLDER"),
                                      temporaryNamed("ROOTS0"), resourceName, "words.txt"}));
  EXPECT_EQ(readFile(folder / temporaryNamed("ROOTS0")), "root's");
}

TEST(TrustedLinks, AnotherUsersLinkInAStickyFolderThatOnlyAGroupMayWriteIsFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
  scratchFolder folder;
  behindALink(folder, false);
  ASSERT_EQ(::lchown((folder / resourceName).c_str(), nobody, nobody), 0);
  own(folder.path(), 0, 01775);  // sticky, but not everyone's to write

  const runOutcome outcome = runLextumbler(folder, appendOneWord);

  expectRun(outcome, appendThenLookOutput(12, 13), "");
  EXPECT_EQ(readFile(folder / "store/bag.txt"), plain(numberedWords("word", 12)) + "cat ");
  EXPECT_TRUE(std::filesystem::is_symlink(folder / resourceName));
}

// ---- memory that runs out in a draw ----

// An address-space limit cannot hold under AddressSanitizer, which reserves
// terabytes of it at start.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSpaceCanBeLimited = false;
#else
constexpr bool addressSpaceCanBeLimited = true;
#endif

TEST(MemoryRunsOutInADraw, TheDrawnWordsGoBackToTheBagAndNoOutputIsMade) {
  if (!addressSpaceCanBeLimited) GTEST_SKIP() << "AddressSanitizer reserves all address space";
  // Words too long to live inside their string: drawing all of them needs
  // as much memory again as the bag, which the limit leaves only a part of.
  const wordList words = numberedWords(std::string(4000, 'w'), 20000);
  const std::string bag = plain(words);
  // What the program needs besides the bag, found by raising the limit until
  // it counts a small bag.
  scratchFolder probe;
  probe.write(resourceName, "ant bee ");
  rlim_t needed = 8 << 20;
  for (; needed < rlim_t{1} << 31; needed += 8 << 20) {
    runSettings limited;
    limited.runner = {"prlimit", "--as=" + std::to_string(needed)};
    if (runWithArguments(probe, {"count"}, limited).standardOutput == "2\n") break;
  }
  struct drawCase {
    const char* what;
    std::vector<std::string> arguments;  // none: the dialogue
    int exitCode;
  };
  const drawCase cases[] = {
      {"the dialogue", {}, 0},
      {"draw", {"draw", "20000"}, 1},
  };
  for (const drawCase& c : cases) {
    SCOPED_TRACE(c.what);
    scratchFolder folder;
    folder.write(resourceName, bag);
    runSettings settings;
    settings.runner = {"prlimit",
                       "--as=" + std::to_string(needed + bag.size() + bag.size() / 4 + (16 << 20))};
    settings.timeLimit = std::chrono::seconds(60);

    const runOutcome outcome = c.arguments.empty()
                                   ? runLextumbler(folder, "N\n20000\nn\ny\nx\nn\n", settings)
                                   : runWithArguments(folder, c.arguments, settings);

    EXPECT_EQ(outcome.exitCode, c.exitCode) << printable(outcome.standardError);
    EXPECT_EQ(outcome.killedBySignal, 0);
    if (c.arguments.empty()) {
      EXPECT_NE(outcome.standardOutput.find(
                    "there is an error. element index exceeds the vector dimensions. \n"),
                std::string::npos);
      EXPECT_EQ(lastBagSizeShown(outcome.standardOutput), 20000);
    } else {
      EXPECT_NE(outcome.standardError.find("Cannot allocate memory"), std::string::npos)
          << printable(outcome.standardError);
    }
    EXPECT_TRUE(readFile(folder / resourceName) == bag) << "the bag file changed";
    EXPECT_EQ(folder.names(), std::vector<std::string>{resourceName});
  }
}

// ---- a console that is full ----

TEST(FullConsole, ACommandThatCannotPrintSaysSoAndFails) {
  struct printCase {
    std::vector<std::string> arguments;
    std::string bagAfter;
  };
  const std::string bag = "ant bee cat ";
  const printCase cases[] = {
      {{"count"}, bag},
      {{"--version"}, bag},
      {{"--help"}, bag},
      // The words leave the bag only once they are written.
      {{"draw", "2", "--stdout"}, bag},
  };
  for (const printCase& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    scratchFolder folder;
    folder.write(resourceName, bag);
    runSettings settings;
    settings.runner = {"sh", "-c", "exec \"$@\" > /dev/full", "sh"};

    const runOutcome outcome = runWithArguments(folder, c.arguments, settings);

    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.standardError, "lextumbler: standard output: No space left on device\n");
    EXPECT_EQ(snapshot(folder.path()), (folderEntries{{resourceName, c.bagAfter}}));
  }
}

}  // namespace
