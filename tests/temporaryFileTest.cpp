// New files that nobody sees until they are whole, the names that follow a
// taken one, the links that may be followed, and the signals held while a
// draw commits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Returns only the failure; the name the file really got, which differs when the wanted one is
// taken, comes back in createdAs.
fileFailure createWith(const std::string& name, const std::string& content,
                       std::string& createdAs) {
  return createFileWhole(name, 0640, [&](blockWriter& writer) { writer.write(content); },
                         createdAs)
      .failure;
}

}  // namespace

// The cases fix what counts as a number or an extension: a dash without digits after it is part of
// the name, and neither a leading dot nor a dot in a folder's name starts an extension.
TEST(NextName, CountsOnBeforeTheExtension) {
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
  EXPECT_EQ(createWith("out.txt", "second", createdAs), fileFailure::none);
  EXPECT_EQ(createdAs, "out-2.txt");
  EXPECT_EQ(readFile("out.txt"), "first");
  EXPECT_EQ(readFile("out-2.txt"), "second");
  // Under the common umask 022 a plain new file gets 0644, so 0640 shows that the mode given in
  // createWith arrived.
  EXPECT_EQ(permissionBits("out-2.txt"), 0640u);
  // The exact list also shows that no temporary file stayed behind. '-' sorts before '.', which
  // puts out-2.txt first.
  EXPECT_EQ(here.names(), (std::vector<std::string>{"out-2.txt", "out.txt"}));
}

TEST(CreatedFiles, ThatFailHalfWayLeaveNothing) {
  scratchFolder here(scratchFolder::entered);
  // The child works in the same folder, so names() below sees what it left; its failure comes back
  // as a number in text.
  const std::string result = inChildProcess({false, 100}, [] {
    std::string createdAs;
    return std::to_string(static_cast<int>(createWith("out.txt", std::string(1000, 'x'), createdAs)));
  });
  EXPECT_EQ(result, std::to_string(static_cast<int>(fileFailure::notWritten)));
  EXPECT_TRUE(here.names().empty());
}

TEST(TemporaryFiles, LeftoversThatNobodyHoldsGoAndHeldOnesStay) {
  scratchFolder here(scratchFolder::entered);
  writeFile("kept.txt", "old");
  writeFile(".kept.txt.a1B2c3", "left by a killed run");
  writeFile(".kept.txt.heldXY", "being written");
  writeFile(".kept.txt.toolong7", "not ours");
  // The lock, not the content, marks a file as being written, so it must be held before the
  // clean-up runs. A flock belongs to this open of the file, so it also stands against another
  // open in the same process.
  const fileDescriptor writer(::open(".kept.txt.heldXY", O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);
  removeUnheldLeftovers(".", "kept.txt");
  EXPECT_EQ(here.names(),
            (std::vector<std::string>{".kept.txt.heldXY", ".kept.txt.toolong7", "kept.txt"}));
}

TEST(TemporaryFiles, FitTheNameLimitForLongNames) {
  scratchFolder here(scratchFolder::entered);
  // Linux file systems commonly allow 255 bytes in a name. With a dot in front, and a dot and six
  // characters behind, 250 would become 258, so the temporary name cannot simply be built from the
  // whole name.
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
  // The umask cuts the mode given to mkdir: 022 would turn 01777 into 01755. The chmod after it
  // makes the folder writable for all, which the first two cases depend on.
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
    // Two cases use the shared folder, so the earlier link has to go before symlink can make the
    // next; on the first turn there is nothing to remove.
    const std::string link = std::string(test.folder) + "/bag.txt";
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink("../private/target.txt", link.c_str()), 0);
    // lchown changes the link itself; chown would follow it and give away target.txt instead.
    ASSERT_EQ(::lchown(link.c_str(), test.linkOwner, test.linkOwner), 0);
    std::string target;
    // Cleared so that an EACCES seen below cannot be left over from an earlier call.
    errno = 0;
    EXPECT_EQ(followTrustedLinks(link, target), test.followed) << link << " of " << test.linkOwner;
    if (test.followed) {
      // The link's text is relative to the folder it lies in, so the two are joined as they stand,
      // with the ".." kept.
      EXPECT_EQ(target, std::string(test.folder) + "/../private/target.txt");
    } else {
      EXPECT_EQ(errno, EACCES);
    }
  }
}

TEST(HeldSignals, WaitUntilTheHoldEndsAndThenTakeEffect) {
  static volatile sig_atomic_t arrived = 0;
  struct sigaction noting {};
  noting.sa_handler = [](int) { arrived = 1; };
  struct sigaction previous {};
  // The handler must be in place before the raise, since SIGTERM would by default end the test
  // process.
  sigaction(SIGTERM, &noting, &previous);
  {
    const heldSignals held;
    ::raise(SIGTERM);
    EXPECT_EQ(arrived, 0);
  }
  // A pending signal is delivered before the call that unblocks it returns, so no wait is needed
  // after the scope ends.
  EXPECT_EQ(arrived, 1);
  sigaction(SIGTERM, &previous, nullptr);
}
