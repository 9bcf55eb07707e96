/*
 * Exercises replaceFileSafely in a fresh scratch folder per test, with relative names that rely on
 * the folder having been entered. A test sets up files, links or modes, calls replaceWith, then
 * checks the returned writeOutcome against what is on disk. Comparing the folder's full list of
 * names is what exposes a leftover temporary file, since a stray entry makes the lists differ.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "programRun.h"
#include "safeFileReplacement.h"
#include "scratchFolder.h"

namespace {

writeOutcome replaceWith(const char* name, const std::string& content) {
  return replaceFileSafely(name, [&](blockWriter& writer) { writer.write(content); });
}

std::string linkTarget(const char* name) {
  // readlink adds no terminating zero, so the string is built from the returned length. A target
  // over 255 bytes would come back cut short.
  char target[256] = {};
  const ssize_t length = ::readlink(name, target, sizeof target - 1);
  return length < 0 ? "(not a link)" : std::string(target, static_cast<std::size_t>(length));
}

}  // namespace

TEST(SafeFileReplacement, NewFileGetsTheUsualPermissionsAndNoTemporaryStays) {
  scratchFolder here(scratchFolder::entered);
  // A new file asked for with 0666 ends up as 0666 & ~027 = 0640. The mask belongs to the whole
  // process, so it is put back before any check runs.
  const mode_t previous = ::umask(027);
  const writeOutcome outcome = replaceWith("fresh.txt", "new");
  ::umask(previous);
  EXPECT_EQ(outcome, writeOutcome::written);
  EXPECT_EQ(readFile("fresh.txt"), "new");
  EXPECT_EQ(permissionBits("fresh.txt"), 0640u);
  EXPECT_EQ(here.names(), std::vector<std::string>{"fresh.txt"});
}

TEST(SafeFileReplacement, ReplacedFileKeepsItsPermissionBits) {
  scratchFolder here(scratchFolder::entered);
  for (mode_t mode : {0600u, 0640u, 0664u, 0755u, 0200u}) {
    writeFile("kept.txt", "old content", mode);
    EXPECT_EQ(replaceWith("kept.txt", "new"), writeOutcome::written);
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

  // The path goes thing3.txt, store/inner, store/real.txt: the second link must be resolved from
  // store, not from the current folder.
  EXPECT_EQ(replaceWith("thing3.txt", "new"), writeOutcome::written);
  EXPECT_EQ(linkTarget("thing3.txt"), "store/inner");
  EXPECT_EQ(linkTarget("store/inner"), "real.txt");
  EXPECT_EQ(readFile("store/real.txt"), "new");
  EXPECT_EQ(permissionBits("store/real.txt"), 0640u);

  EXPECT_EQ(replaceWith("dangling", "made"), writeOutcome::written);
  EXPECT_EQ(linkTarget("dangling"), "store/absent.txt");
  EXPECT_EQ(readFile("store/absent.txt"), "made");
}

TEST(SafeFileReplacement, FilesThatMustNotBeReplacedAreNotOpened) {
  scratchFolder here(scratchFolder::entered);
  ::mkdir("folder", 0755);
  writeFile("readOnly.txt", "old", 0444);
  writeFile("noBits.txt", "old", 0000);
  // The last name lacks its parent folder, unlike the dangling link above, whose folder exists and
  // whose file can therefore be made.
  for (const char* name : {"folder", "readOnly.txt", "noBits.txt", "no/such/file.txt"}) {
    EXPECT_EQ(replaceWith(name, "new"), writeOutcome::notOpened) << name;
  }
  EXPECT_EQ(readFile("readOnly.txt"), "old");
  EXPECT_EQ(readFile("noBits.txt"), "old");
  // The extra parentheses keep the macro from splitting the list at its commas.
  EXPECT_EQ(here.names(), (std::vector<std::string>{"folder", "noBits.txt", "readOnly.txt"}));
}

TEST(SafeFileReplacement, FailedWriteLeavesTheOldFileAndNoTemporary) {
  scratchFolder here(scratchFolder::entered);
  writeFile("kept.txt", "old content");
  // The child hands back text, so the outcome travels as its enum number and is compared in that
  // form.
  const std::string outcome = inChildProcess({false, 4096}, [] {
    const std::string big(10000, 'x');
    return std::to_string(static_cast<int>(replaceWith("kept.txt", big)));
  });
  EXPECT_EQ(outcome, std::to_string(static_cast<int>(writeOutcome::notWritten)));
  EXPECT_EQ(readFile("kept.txt"), "old content");
  EXPECT_EQ(here.names(), std::vector<std::string>{"kept.txt"});
}
