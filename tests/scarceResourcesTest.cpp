// lextumbler where something runs short: memory, the file system's inodes, a
// /proc to name unnamed files through, room in a file name, or the names a
// temporary file could take. The dialogue goes on, ends with exit 0, and the
// bag file holds its old words or its new ones, never a mix and never less.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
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
#include "wordTally.h"

namespace {

using namespace wordTally;

const std::string addFailed = "there is an error. element index exceeds the vector dimensions. \n";

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::set<std::string> namesIn(const scratchFolder& folder) {
  std::set<std::string> names;
  for (const auto& entry : snapshot(folder.path())) names.insert(entry.first);
  return names;
}

// ---- memory ----

// An address-space limit cannot hold under AddressSanitizer, which reserves
// terabytes of it at start; the plain build runs these cases.
std::optional<std::string> whyMemoryCannotBeLimited() {
#if defined(__SANITIZE_ADDRESS__)
  return "AddressSanitizer reserves more address space than any limit would leave";
#else
  return std::nullopt;
#endif
}

runSettings withAddressSpaceOf(rlim_t bytes) {
  runSettings settings;
  settings.runner = {"prlimit", "--as=" + std::to_string(bytes)};
  // A program that stops reading at the first failed allocation ends in a
  // few seconds; one that reads on is cut off here.
  settings.timeLimit = std::chrono::seconds(30);
  return settings;
}

constexpr rlim_t halfAGigabyte = rlim_t{512} << 20;

TEST(MemoryRunsOut, AnEndlessFileAppendedFailsOnceAndTheDialogueGoesOn) {
  if (auto reason = whyMemoryCannotBeLimited()) GTEST_SKIP() << *reason;
  // /dev/zero is one endless word; /dev/urandom endless words.
  for (const std::string endless : {"/dev/zero", "/dev/urandom"}) {
    SCOPED_TRACE(endless);
    scratchFolder folder;
    folder.write(resourceName, "ant bee ");
    folder.write("words.txt", "cat");

    const runOutcome outcome = runLextumbler(folder, "A\n" + endless + "\ny\nA\nwords.txt\nn\n",
                                             withAddressSpaceOf(halfAGigabyte));

    EXPECT_FALSE(outcome.timedOut);
    const std::string before = banner() + passHead(2) + appendQuestion;
    const std::string withoutMessage =
        before + continueQuestion + passHead(2) + appendQuestion + continueQuestion + goodbye;
    const std::string withMessage = before + addFailed + continueQuestion + passHead(2) +
                                    appendQuestion + continueQuestion + goodbye;
    EXPECT_TRUE(outcome.standardOutput == withoutMessage || outcome.standardOutput == withMessage)
        << outcome.standardOutput.size() << " bytes of output, "
        << occurrences(outcome.standardOutput, addFailed) << " of them failure messages; it ends "
        << printable(
               outcome.standardOutput.substr(outcome.standardOutput.size() -
                                             std::min<size_t>(outcome.standardOutput.size(), 300)));
    EXPECT_EQ(outcome.standardError, cannotAppend(endless));
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.killedBySignal, 0);
    EXPECT_EQ(readFile(folder / resourceName), "ant bee cat ");
  }
}

TEST(MemoryRunsOut, ABagTooLargeToLoadIsNeverWrittenOver) {
  if (auto reason = whyMemoryCannotBeLimited()) GTEST_SKIP() << *reason;
  // Four million one-letter words: 8 MB on disk, but 32 bytes each in a list.
  std::string bag;
  bag.reserve(8 << 20);
  for (int i = 0; i < 4000000; ++i) {
    bag += static_cast<char>('a' + i % 26);
    bag += ' ';
  }
  scratchFolder folder;
  folder.write(resourceName, bag);
  folder.write("words.txt", "cat");

  const runOutcome outcome =
      runLextumbler(folder, "A\nwords.txt\ny\nN\n1\nn\nn\n", withAddressSpaceOf(64 << 20));

  EXPECT_FALSE(outcome.timedOut);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.killedBySignal, 0);
  EXPECT_EQ(outcome.standardError.rfind(cannotLoad(resourceName), 0), 0u)
      << printable(outcome.standardError);
  // At most one failure message each time the bag file is read, never one
  // for each word: the same message never stands twice in a row.
  EXPECT_EQ(occurrences(outcome.standardOutput, addFailed + addFailed), 0u);
  EXPECT_EQ(occurrences(outcome.standardOutput, " " + addFailed + " " + addFailed), 0u);
  EXPECT_LT(outcome.standardOutput.size(), 8192u);
  EXPECT_EQ(outcome.standardOutput.rfind(continueQuestion + goodbye),
            outcome.standardOutput.size() - (continueQuestion + goodbye).size());
  EXPECT_TRUE(readFile(folder / resourceName) == bag) << "the bag file was written over";
  std::set<std::string> names = namesIn(folder);
  EXPECT_EQ(names.erase(resourceName) + names.erase("words.txt") + names.erase(defaultOutputName),
            3u);
  EXPECT_TRUE(names.empty()) << "left behind: " << *names.begin();
}

// The commands stream the bag file, so a bag larger than all the memory
// they may use is counted, added to and drawn from all the same.
TEST(MemoryRunsOut, CommandsWorkOnABagLargerThanTheirAddressSpace) {
  if (auto reason = whyMemoryCannotBeLimited()) GTEST_SKIP() << *reason;
  constexpr int words = 12 << 20;  // "ab " each: 36 MiB, a third more than the limit
  constexpr rlim_t limit = rlim_t{28} << 20;
  std::string bag;
  bag.reserve(3 * static_cast<std::size_t>(words) + 64);
  for (int i = 0; i < words; ++i) bag += "ab ";
  scratchFolder folder;
  folder.write(resourceName, bag);
  folder.write("more.txt", "cd ef");
  std::string().swap(bag);
  const auto runWith = [&](const std::vector<std::string>& arguments) {
    return runWithArguments(folder, arguments, withAddressSpaceOf(limit));
  };

  expectRun(runWith({"count"}), std::to_string(words) + "\n", "");
  expectRun(runWith({"add", "more.txt"}), "", "");
  const runOutcome drawing = runWith({"draw", "10", "--stdout"});
  expectRun(drawing, drawing.standardOutput, "");
  const wordList drawn = splitAtWhiteSpace(drawing.standardOutput);
  EXPECT_EQ(drawn.size(), 10u);
  expectRun(runWith({"count"}), std::to_string(words + 2 - 10) + "\n", "");
  // Every word is once in the bag or the output.
  const std::string after = readFile(folder / resourceName);
  EXPECT_EQ(after.size(), 3 * (static_cast<std::size_t>(words) + 2 - 10));
  for (const std::string added : {"cd", "ef"}) {
    const bool inBag = after.find(added + " ") != std::string::npos;
    EXPECT_EQ((inBag ? 1 : 0) + std::count(drawn.begin(), drawn.end(), added), 1) << added;
  }
}

// ---- a file system with no free inode ----

// A tmpfs mounted for one test, in a mount namespace of the test process's
// own, so that even a test killed half-way leaves no mount behind: the
// namespace ends with the process. Unmounted at the end of scope.
class smallTmpfs {
 public:
  smallTmpfs(const std::filesystem::path& at, const std::string& options) : mountPoint(at) {
    if (geteuid() != 0) {
      whyNot = "mounting a tmpfs needs root";
      return;
    }
    if (!inOwnNamespace()) {
      whyNot = std::string("no mount namespace of its own: ") + std::strerror(errno);
      return;
    }
    std::filesystem::create_directory(at);
    if (::mount("lextumblerTest", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
      whyNot = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted = true;
  }
  ~smallTmpfs() {
    if (mounted) ::umount2(mountPoint.c_str(), MNT_DETACH);
  }
  smallTmpfs(const smallTmpfs&) = delete;
  smallTmpfs& operator=(const smallTmpfs&) = delete;

  const std::optional<std::string>& whyNotMounted() const { return whyNot; }

 private:
  static bool inOwnNamespace() {
    static const bool done = ::unshare(CLONE_NEWNS) == 0 &&
                             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return done;
  }

  std::filesystem::path mountPoint;
  bool mounted = false;
  std::optional<std::string> whyNot;
};

TEST(FullFileSystem, WithNoFreeInodeTheOldBagIsKeptExactly) {
  const wordList oldWords = numberedWords("w", 5000);
  struct actionCase {
    const char* what;
    std::string input;
    std::string standardError;
  };
  const actionCase cases[] = {
      {"an append", "A\n" + std::string("APPENDED") + "\ny\nx\nn\n", resourceNotWritable},
      {"a draw", "N\n3\nn\ny\nx\nn\n", cannotSave(defaultOutputName) + resourceNotWritable},
  };
  for (const actionCase& c : cases) {
    SCOPED_TRACE(c.what);
    scratchFolder scratch;
    // The appended words alone are more than the file system holds, so a
    // bag rewritten in its place could not even be finished.
    scratch.write("words.txt", plain(numberedWords("appended-word-", 5000)));
    const std::filesystem::path small = scratch / "small";
    smallTmpfs tmpfs(small, "size=64k,nr_inodes=16,mode=0755");
    if (tmpfs.whyNotMounted()) GTEST_SKIP() << *tmpfs.whyNotMounted();
    { std::ofstream(small / resourceName) << plain(oldWords); }
    for (int filler = 0;; ++filler) {
      const std::filesystem::path name = small / ("filler" + std::to_string(filler));
      const int made = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (made < 0) {
        ASSERT_EQ(errno, ENOSPC);
        break;
      }
      ::close(made);
    }
    const folderEntries before = snapshot(small);
    runRequest request = lextumblerRequest(
        scratch,
        std::regex_replace(c.input, std::regex("APPENDED"), (scratch / "words.txt").string()));
    request.workingFolder = small.string();

    const runOutcome outcome = runCommand(request);

    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.standardError, c.standardError);
    EXPECT_NE(outcome.standardOutput.find(passHead(5000) + noMenuOption), std::string::npos)
        << "the pass after the action shows the old bag";
    const folderEntries after = snapshot(small);
    EXPECT_TRUE(after == before)
        << "the bag file now holds "
        << wordCountsOf(after.count(resourceName) ? after.at(resourceName) : "").size()
        << " different words";
  }
}

// ---- no /proc, long names, planted temporary names ----

std::optional<std::string> whyNamespacesCannotBeMade() {
  if (auto reason = whyNobodyCannotRun()) return reason;
  runRequest probe;
  probe.command = {"unshare", "-m", "-p", "-f", "true"};
  probe.workingFolder = "/";
  probe.timeLimit = std::chrono::seconds(30);
  if (runCommand(probe).exitCode != 0) return "unshare cannot make namespaces here";
  return std::nullopt;
}

TEST(TemporaryFiles, TheBagIsSavedWithoutProcAndThroughALinkToALongName) {
  if (auto reason = whyNamespacesCannotBeMade()) GTEST_SKIP() << *reason;
  scratchFolder tools;
  const std::string program = programCopyFor(tools);
  const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups"};
  // Root could name an unnamed file without /proc; nobody cannot.
  std::vector<std::string> withoutProc = {
      "unshare", "-m", "sh", "-c", "mount -t tmpfs none /proc && exec \"$@\"", "sh"};
  withoutProc.insert(withoutProc.end(), asNobody.begin(), asNobody.end());
  const std::string longName(250, 'n');
  struct placeCase {
    const char* what;
    bool withProc;
    std::string bagFile;  // what thing3.txt links to, or itself
  };
  const placeCase cases[] = {
      {"with /proc, a plain bag", true, resourceName},
      {"with /proc, a link to a 250-byte name", true, longName},
      {"without /proc, a plain bag", false, resourceName},
      {"without /proc, a link to a 250-byte name", false, longName},
  };
  std::optional<std::string> casesLeftOut;
  for (const placeCase& c : cases) {
    SCOPED_TRACE(c.what);
#if defined(__SANITIZE_ADDRESS__)
    if (!c.withProc) {
      casesLeftOut =
          "AddressSanitizer cannot start without /proc; the plain build runs those cases";
      continue;
    }
#endif
    scratchFolder folder;
    own(folder.path(), nobody, 0755);
    folder.write(c.bagFile, "ant bee ");
    own(folder / c.bagFile, nobody, 0644);
    if (c.bagFile != resourceName)
      std::filesystem::create_symlink(c.bagFile, folder / resourceName);
    folder.write("words.txt", "cat");
    runRequest request;
    request.command = c.withProc ? asNobody : withoutProc;
    request.command.push_back(program);
    request.standardInput = "A\nwords.txt\ny\nN\n1\nn\nn\n";
    request.workingFolder = folder.path().string();
    request.environmentToSet = {"TZ=UTC"};
    request.timeLimit = std::chrono::minutes(1);

    const runOutcome outcome = runCommand(request);

    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.standardError, "");
    const std::string bag = readFile(folder / c.bagFile);
    EXPECT_EQ(wordCountsOf(bag).size(), 2u) << printable(bag);
    std::map<std::string, int> all = wordCountsOf(bag);
    std::set<std::string> others;
    for (const auto& [name, content] : snapshot(folder.path())) {
      if (isOutputName(name)) {
        for (const auto& [word, count] : wordCountsOf(content)) all[word] += count;
      } else if (name != c.bagFile && name != resourceName && name != "words.txt") {
        others.insert(name);
      }
    }
    EXPECT_EQ(all, wordCountsOf("ant bee cat"));
    EXPECT_TRUE(others.empty()) << "left behind: " << *others.begin();
    EXPECT_TRUE(c.bagFile == resourceName || std::filesystem::is_symlink(folder / resourceName));
  }
  if (casesLeftOut) GTEST_SKIP() << *casesLeftOut;
}

TEST(TemporaryFiles, NamesPlantedWhereTheTemporaryFileGoesDoNotBlockAWriteBack) {
  if (auto reason = whyNamespacesCannotBeMade()) GTEST_SKIP() << *reason;
  scratchFolder folder;
  own(folder.path(), 0, 01777);
  folder.write(resourceName, "ant bee ");
  folder.write("words.txt", "cat");
  // Every name that a run with process id 1 (the first process of a
  // container) would have tried, and some of the kind mkostemp makes.
  std::vector<std::string> planted;
  for (int n = 0; n < 100; ++n) planted.push_back(".thing3.txt.1-" + std::to_string(n));
  for (const char* tail : {"AAAAAA", "XXXXXX", "abcdef", "000000", "zZ9yY8"})
    planted.push_back(std::string(".thing3.txt.") + tail);
  for (const std::string& name : planted) {
    folder.write(name, "planted ");
    own(folder / name, nobody, 0644);
  }
  runRequest request;
  request.command = {"unshare", "--pid", "--fork", programPath};
  request.standardInput = appendThenLookInput("words.txt");
  request.workingFolder = folder.path().string();
  request.environmentToSet = {"TZ=UTC"};
  request.timeLimit = std::chrono::minutes(1);

  const runOutcome outcome = runCommand(request);

  expectRun(outcome, appendThenLookOutput(2, 3), "");
  EXPECT_EQ(readFile(folder / resourceName), "ant bee cat ");
}

}  // namespace
