#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "programRun.h"
#include "safeFileReplacement.h"
#include "scratchFolder.h"

namespace {

fileFailure replaceWith(const char* name, const std::string& content) {
  return replaceFileSafely(resolveBagPath(name), [&](blockWriter& writer) { writer.write(content); })
      .failure;
}

std::string linkTarget(const char* name) {
  char target[256] = {};
  const ssize_t length = ::readlink(name, target, sizeof target - 1);
  return length < 0 ? "(not a link)" : std::string(target, static_cast<std::size_t>(length));
}

}  // namespace

TEST(SafeFileReplacement, NewFileGetsTheUsualPermissionsAndNoTemporaryStays) {
  scratchFolder here(scratchFolder::entered);
  const mode_t previous = ::umask(027);
  const fileFailure outcome = replaceWith("fresh.txt", "new");
  ::umask(previous);
  EXPECT_EQ(outcome, fileFailure::none);
  EXPECT_EQ(readFile("fresh.txt"), "new");
  EXPECT_EQ(permissionBits("fresh.txt"), 0640u);
  EXPECT_EQ(here.names(), std::vector<std::string>{"fresh.txt"});
}

TEST(SafeFileReplacement, ReplacedFileKeepsItsPermissionBits) {
  scratchFolder here(scratchFolder::entered);
  for (mode_t mode : {0600u, 0640u, 0664u, 0755u, 0200u}) {
    writeFile("kept.txt", "old content", mode);
    EXPECT_EQ(replaceWith("kept.txt", "new"), fileFailure::none);
    EXPECT_EQ(readFile("kept.txt"), "new");
    EXPECT_EQ(permissionBits("kept.txt"), mode) << std::oct << mode;
  }
  EXPECT_EQ(here.names(), std::vector<std::string>{"kept.txt"});
}

TEST(SafeFileReplacement, SymbolicLinksStayAndTheFileTheyNameIsReplaced) {
  scratchFolder here(scratchFolder::entered);
  ::mkdir("store", 0755);
  writeFile("store/real.txt", "old", 0640);
  ::symlink("real.txt", "store/inner");       // relative to its own folder
  ::symlink("store/inner", "thing3.txt");     // a chain of two links
  ::symlink("store/absent.txt", "dangling");  // names a file not made yet

  EXPECT_EQ(replaceWith("thing3.txt", "new"), fileFailure::none);
  EXPECT_EQ(linkTarget("thing3.txt"), "store/inner");
  EXPECT_EQ(linkTarget("store/inner"), "real.txt");
  EXPECT_EQ(readFile("store/real.txt"), "new");
  EXPECT_EQ(permissionBits("store/real.txt"), 0640u);

  EXPECT_EQ(replaceWith("dangling", "made"), fileFailure::none);
  EXPECT_EQ(linkTarget("dangling"), "store/absent.txt");
  EXPECT_EQ(readFile("store/absent.txt"), "made");
}

TEST(SafeFileReplacement, FilesThatMustNotBeReplacedAreNotOpened) {
  scratchFolder here(scratchFolder::entered);
  ::mkdir("folder", 0755);
  writeFile("readOnly.txt", "old", 0444);
  writeFile("noBits.txt", "old", 0000);
  for (const char* name : {"folder", "readOnly.txt", "noBits.txt", "no/such/file.txt"}) {
    EXPECT_EQ(replaceWith(name, "new"), fileFailure::notOpened) << name;
  }
  EXPECT_EQ(readFile("readOnly.txt"), "old");
  EXPECT_EQ(readFile("noBits.txt"), "old");
  EXPECT_EQ(here.names(), (std::vector<std::string>{"folder", "noBits.txt", "readOnly.txt"}));
}

TEST(SafeFileReplacement, FailedWriteLeavesTheOldFileAndNoTemporary) {
  scratchFolder here(scratchFolder::entered);
  writeFile("kept.txt", "old content");
  const std::string outcome = inChildProcess({false, 4096}, [] {
    const std::string big(10000, 'x');
    return std::to_string(static_cast<int>(replaceWith("kept.txt", big)));
  });
  EXPECT_EQ(outcome, std::to_string(static_cast<int>(fileFailure::notWritten)));
  EXPECT_EQ(readFile("kept.txt"), "old content");
  EXPECT_EQ(here.names(), std::vector<std::string>{"kept.txt"});
}

TEST(SafeFileReplacement, LeftoversOfEndedRunsGoAndThoseOfLiveRunsStay) {
  scratchFolder here(scratchFolder::entered);
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  writeFile("kept.txt", "old");
  const std::string endedRuns = ".kept.txt." + std::to_string(ended) + "-0";
  const std::string liveRun = ".kept.txt.1-0";  // init never ends
  for (const std::string& name : {endedRuns, liveRun, std::string(".kept.txt.notARun"),
                                  std::string(".other.txt." + std::to_string(ended) + "-0")}) {
    writeFile(name, "left over");
  }
  EXPECT_EQ(replaceWith("kept.txt", "new"), fileFailure::none);
  EXPECT_EQ(here.names(),
            (std::vector<std::string>{".kept.txt.1-0", ".kept.txt.notARun",
                                      ".other.txt." + std::to_string(ended) + "-0", "kept.txt"}));
}
