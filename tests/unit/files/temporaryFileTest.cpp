// Temporary files: the sweep of our own leftovers, and names that fit the
// file system's limit.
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

#include "capturedBag.h"
#include "programRun.h"
#include "safeFileReplacement.h"
#include "scratchFolder.h"
#include "temporaryFile.h"
#include "wordLists.h"

namespace {

// The name a run killed between naming its new file and renaming it leaves
// behind; made by a real run, so that the sweep is held to the names the
// files really get.
std::string leftoverOfAKilledRun(const scratchFolder& here, const std::string& baseName) {
  const std::vector<std::string> before = here.names();
  inChildProcess({}, [&] {
    temporaryFile replacement(".", baseName);
    replacement.putInPlaceOf("no such folder/" + baseName);  // named, then the rename fails
    ::_exit(0);                                              // as a kill would: nothing cleans up
    return std::string();
  });
  for (const std::string& name : here.names()) {
    if (std::find(before.begin(), before.end(), name) == before.end()) return name;
  }
  return "<no leftover>";
}

}  // namespace

TEST(temporaryFileNamesAndSweep, TheSweepRemovesOnlyOurOwnLeftoversThatNobodyHolds) {
  scratchFolder here(scratchFolder::entered);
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
      {held, false},                                         // a run still writing it
      {".kept.txt.backup", false},                           // the user's own copy
      {".kept.txt.2024-05", false},                          // a name like an old run's
      {".kept.txt.W4zvLi", false},                           // rsync's file in flight
      {".kept.txt." + std::to_string(ended) + "-0", false},  // no release made these
      {".kept.txt.lextumbler-temp-toolong7", false},
      {".kept.txt.lextumbler-prepared-a1B2c3", false},  // the commit's recovery owns these
      {".kept.txt.lextumbler-commit", false},
      {".other.txt.lextumbler-temp-a1B2c3", false},  // another bag's
  };
  for (const auto& test : cases) {
    if (test.name != leftover) writeFile(test.name, "left over");
  }
  const fileDescriptor writer(::open(held.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);

  removeUnheldLeftovers(".", "kept.txt");

  for (const auto& test : cases) {
    EXPECT_EQ(::access(test.name.c_str(), F_OK) != 0, test.removed) << test.name;
  }
  EXPECT_EQ(readFile("kept.txt"), "old");
}

TEST(temporaryFileNamesAndSweep, FitTheNameLimitForLongNames) {
  scratchFolder here(scratchFolder::entered);
  const std::string longName(250, 'n');
  writeFile(longName, "old");
  EXPECT_EQ(replaceFileSafely(namedFile{longName, longName},
                              [](blockWriter& writer) { writer.write("new"); })
                .failure,
            fileFailure::none);
  EXPECT_EQ(readFile(longName), "new");
  EXPECT_EQ(here.names(), std::vector<std::string>{longName});
}
