// New files that nobody sees until they are whole, the names that follow a
// taken one, the links that may be followed, and the signals held while a
// draw commits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "heldSignals.h"
#include "safeFileReplacement.h"
#include "temporaryFile.h"
#include "capturedBag.h"
#include "programRun.h"
#include "scratchFolder.h"
#include "wordLists.h"
#include "trustedLinks.h"

namespace {

constexpr uid_t nobodyUser = 65534;

fileFailure createWith(const std::string& name, const std::string& content,
                       std::string& createdAs) {
  // The content is written from inside the callback, so a failing write shows up in the failure
  // that createFileWhole returns, not here.
  return createFileWhole(name, 0640, [&](blockWriter& writer) { writer.write(content); },
                         createdAs)
      .failure;
}

}  // namespace

TEST(NextName, CountsOnBeforeTheExtension) {
  // The unnumbered name counts as the first, so its successor gets -2. Only digits after the last
  // dash are a counter: "out-9" goes on to "out-10", but "a-b" becomes "a-b-2". A dot in a folder
  // name or at the start of the file name does not begin an extension.
  const struct {
    std::string taken;
    std::string next;
  } cases[] = {
      {"TueMar051407092013LT.txt", "TueMar051407092013LT-2.txt"},
      {"TueMar051407092013LT-2.txt", "TueMar051407092013LT-3.txt"},
      {"out-9.txt", "out-10.txt"},
      {"plain", "plain-2"},
      {"dir.d/plain", "dir.d/plain-2"},
      {".hidden", ".hidden-2"},
      {"a-b.txt", "a-b-2.txt"},
  };
  for (const auto& test : cases) EXPECT_EQ(nextNameAfter(test.taken), test.next) << test.taken;
}

TEST(CreatedFiles, AppearWholeUnderTheFirstFreeNameWithTheirPermissionBits) {
  scratchFolder here(scratchFolder::entered);
  std::string createdAs;
  EXPECT_EQ(createWith("out.txt", "first", createdAs), fileFailure::none);
  EXPECT_EQ(createdAs, "out.txt");
  // A taken name is no failure: the earlier file keeps its content, and createdAs tells the caller
  // which name was used instead.
  EXPECT_EQ(createWith("out.txt", "second", createdAs), fileFailure::none);
  EXPECT_EQ(createdAs, "out-2.txt");
  EXPECT_EQ(readFile("out.txt"), "first");
  EXPECT_EQ(readFile("out-2.txt"), "second");
  EXPECT_EQ(permissionBits("out-2.txt"), 0640u);
  // The full listing also shows that no temporary name stays beside the finished files.
  EXPECT_EQ(here.names(), (std::vector<std::string>{"out-2.txt", "out.txt"}));
}

TEST(CreatedFiles, ThatFailHalfWayLeaveNothing) {
  scratchFolder here(scratchFolder::entered);
  // The 100 byte file size limit applies in a child process, so that the tests after this one can
  // still write. The 1000 bytes run into it, and the failure comes back as text because the child
  // cannot set variables of its parent.
  const std::string result = inChildProcess({false, 100}, [] {
    std::string createdAs;
    return std::to_string(static_cast<int>(createWith("out.txt", std::string(1000, 'x'), createdAs)));
  });
  EXPECT_EQ(result, std::to_string(static_cast<int>(fileFailure::notWritten)));
  EXPECT_TRUE(here.names().empty());
}

namespace {

// The name a run killed between naming its new file and renaming it leaves
// behind; made by a real run, so that the sweep is held to the names the
// files really get.
std::string leftoverOfAKilledRun(const scratchFolder& here, const std::string& baseName) {
  // Listing the folder first keeps the caller's own files, such as kept.txt, from being taken for
  // the leftover.
  const std::vector<std::string> before = here.names();
  inChildProcess({}, [&] {
    temporaryFile replacement(".", baseName);
    replacement.putInPlaceOf("no such folder/" + baseName);  // named, then the rename fails
    ::_exit(0);  // as a kill would: nothing cleans up
    return std::string();
  });
  for (const std::string& name : here.names()) {
    if (std::find(before.begin(), before.end(), name) == before.end()) return name;
  }
  return "<no leftover>";
}

}  // namespace

TEST(TemporaryFiles, TheSweepRemovesOnlyOurOwnLeftoversThatNobodyHolds) {
  scratchFolder here(scratchFolder::entered);
  // The child has ended and been waited for, which gives a process number that belonged to a real
  // but finished process. A name built from it below must still survive the sweep.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  writeFile("kept.txt", "old");
  const std::string leftover = leftoverOfAKilledRun(here, "kept.txt");
  const std::string held = ".kept.txt.lextumbler-temp-heldXY";
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {leftover, true},
      {held, false},                               // a run still writing it
      {".kept.txt.backup", false},                 // the user's own copy
      {".kept.txt.2024-05", false},                // a name like an old run's
      {".kept.txt.W4zvLi", false},                 // rsync's file in flight
      {".kept.txt." + std::to_string(ended) + "-0", false},  // no release made these
      {".kept.txt.lextumbler-temp-toolong7", false},
      {".kept.txt.lextumbler-prepared-a1B2c3", false},  // the commit's recovery owns these
      {".kept.txt.lextumbler-commit", false},
      {".other.txt.lextumbler-temp-a1B2c3", false},  // another bag's
  };
  for (const auto& test : cases) {
    // The real leftover exists already; the other names are made here, before the sweep runs.
    if (test.name != leftover) writeFile(test.name, "left over");
  }
  // flock ties the lock to this open file description, so even a second open in the same process
  // finds the file held. The descriptor must live past the sweep, since closing it drops the lock.
  const fileDescriptor writer(::open(held.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);

  removeUnheldLeftovers(".", "kept.txt");

  for (const auto& test : cases) {
    EXPECT_EQ(::access(test.name.c_str(), F_OK) != 0, test.removed) << test.name;
  }
  EXPECT_EQ(readFile("kept.txt"), "old");
}

TEST(TemporaryFiles, FitTheNameLimitForLongNames) {
  scratchFolder here(scratchFolder::entered);
  // A temporary name of the usual shape would need 1 + 250 + 17 + 6 = 274 bytes here, more than
  // the 255 that common file systems allow, so the replacement works only if that name is
  // shortened.
  const std::string longName(250, 'n');
  writeFile(longName, "old");
  EXPECT_EQ(replaceFileSafely(resolveBagPath(longName), [](blockWriter& writer) {
              writer.write("new");
            }).failure,
            fileFailure::none);
  EXPECT_EQ(readFile(longName), "new");
  EXPECT_EQ(here.names(), std::vector<std::string>{longName});
}

TEST(TrustedLinks, InAStickyFolderForAllOnlyTheRunnersAndTheFolderOwnersLinksAreFollowed) {
  if (!!whyNobodyCannotRun()) GTEST_SKIP() << "needs root to give links to another user";
  // The umask can take bits from the mode given to mkdir, so chmod sets 01777 once more. Without
  // write permission for all, the folder would not be the kind under test.
  scratchFolder here(scratchFolder::entered);
  ::mkdir("shared", 01777);
  ::chmod("shared", 01777);
  ::mkdir("private", 0755);
  writeFile("private/target.txt", "secret");
  const struct {
    const char* folder;
    uid_t linkOwner;
    bool followed;
  } cases[] = {
      {"shared", 0, true},             // the runner's own link
      {"shared", nobodyUser, false},   // planted by another user
      {"private", nobodyUser, true},   // a folder not shared with everyone
  };
  for (const auto& test : cases) {
    // Two cases share the path shared/bag.txt, and symlink fails on an existing name, so the link
    // of the case before goes first.
    const std::string link = std::string(test.folder) + "/bag.txt";
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink("../private/target.txt", link.c_str()), 0);
    // lchown changes the owner of the link itself, where chown would follow it and change
    // target.txt.
    ASSERT_EQ(::lchown(link.c_str(), test.linkOwner, test.linkOwner), 0);
    std::string target;
    // Cleared so that an error left by an earlier call cannot pass for the EACCES expected below.
    errno = 0;
    EXPECT_EQ(followTrustedLinks(link, target), test.followed) << link << " of " << test.linkOwner;
    if (test.followed) {
      // A relative target is joined to the link's own folder, and the ".." is kept as it stands.
      EXPECT_EQ(target, std::string(test.folder) + "/../private/target.txt");
    } else {
      EXPECT_EQ(errno, EACCES);
    }
  }
}

TEST(HeldSignals, WaitUntilTheHoldEndsAndThenTakeEffect) {
  // Static, so that the handler, a lambda without captures, can reach it, and of the type that a
  // signal handler may set.
  static volatile sig_atomic_t arrived = 0;
  struct sigaction noting {};
  noting.sa_handler = [](int) { arrived = 1; };
  // The handler applies to the whole process, so the previous one is kept and put back at the end.
  struct sigaction previous {};
  sigaction(SIGTERM, &noting, &previous);
  {
    // The inner block bounds the hold: the raised signal stays pending until held is destroyed at
    // the brace, and has been handled by the next check.
    const heldSignals held;
    ::raise(SIGTERM);
    EXPECT_EQ(arrived, 0);
  }
  EXPECT_EQ(arrived, 1);
  sigaction(SIGTERM, &previous, nullptr);
}
