// An append in place and the settling of one that a kill cut short: the
// file is cut back to the recorded end only while it is still the file
// appended to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "blockWriter.h"
#include "fileIdentity.h"
#include "pathNames.h"
#include "recordedAppend.h"
#include "scratchFolder.h"

namespace {

// The tests append to a bag in a scratch folder through recordedAppend: prepare leaves a record
// beside the bag, and append adds the tail and takes the record away. For the settling tests a
// child process stops between the two; the bag or the record is then altered and
// settleInterruptedAppend is called on what is left.
const std::string bagName = "thing3.txt";

// The tail " cat dog " after "ant bee", as an add writes it.
appendedTail tailAfter(off_t oldSize) {
  appendedTail tail;
  tail.oldSize = oldSize;
  // Tells whether the first new word would run on into the old last one. "ant bee" ends in 'e', so
  // a blank goes between, and the result is "ant bee cat dog " although writeTail itself writes no
  // leading blank.
  tail.runsOnInto = [](char last) { return last != ' ' && last != '\n'; };
  tail.writeTail = [](blockWriter& writer) { writer.write("cat dog "); };
  return tail;
}

namedFile bagIn(const scratchFolder& folder) {
  namedFile file;
  file.name = bagName;
  file.target = (folder / bagName).string();
  return file;
}

// A run that wrote its record and half its tail, then was killed: done in a
// child that ends without a word, leaving the record as a kill would.
void appendCutShort(const scratchFolder& folder) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on every path, so no destructor of append runs to touch the
  // record, and the child does not go on to run the remaining tests.
  if (child == 0) {
    recordedAppend append;
    // 7 is the length of "ant bee", the end to which a settling cuts back.
    const appendedTail tail = tailAfter(7);
    const namedFile file = bagIn(folder);
    if (append.prepare(file, fileStateStamp::atName(file.target), tail, nullptr) !=
        appendReadiness::ready) {
      ::_exit(1);
    }
    // The partial tail is written by hand: 3 bytes after the old 7 make "ant bee ca", 10 bytes
    // long.
    const int bag = ::open(file.target.c_str(), O_WRONLY | O_APPEND);
    ::_exit(bag >= 0 && ::write(bag, " ca", 3) == 3 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status is how a failure in the child reaches the test.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::vector<std::string> recordsIn(const scratchFolder& folder);

// "ant bee" with " ca" of its add appended when the kill came, and the
// add's record beside it.
void aBagWhoseAppendWasCutShort(const scratchFolder& folder) {
  folder.write(bagName, "ant bee");
  appendCutShort(folder);
  // A failed assertion in appendCutShort returns from that function alone, so the state is checked
  // again before a test builds on it.
  ASSERT_EQ(recordsIn(folder).size(), 1u);
  ASSERT_EQ(readFile(folder / bagName), "ant bee ca");
}

std::vector<std::string> recordsIn(const scratchFolder& folder) {
  std::vector<std::string> records;
  for (const std::string& name : folder.names()) {
    // The end of a record's name is not known in advance, so names are matched by their beginning.
    if (name.rfind("." + bagName + ".lextumbler-append-", 0) == 0) records.push_back(name);
  }
  return records;
}

}  // namespace

TEST(recordedAppendInPlace, TheTailGoesAfterTheOldEndAndTheRecordGoes) {
  scratchFolder folder;
  folder.write(bagName, "ant bee");
  struct stat before {};
  ASSERT_EQ(::lstat((folder / bagName).c_str(), &before), 0);
  recordedAppend append;
  const appendedTail tail = tailAfter(7);
  const namedFile file = bagIn(folder);
  ASSERT_EQ(append.prepare(file, fileStateStamp::of(before), tail, nullptr),
            appendReadiness::ready);
  EXPECT_EQ(recordsIn(folder).size(), 1u) << "the record stands before the append";
  EXPECT_TRUE(append.append().succeeded());
  EXPECT_EQ(readFile(folder / bagName), "ant bee cat dog ");
  // The whole folder is listed, so any other file left behind would show as well as the record.
  EXPECT_EQ(folder.names(), std::vector<std::string>{bagName});
}

TEST(recordedAppendInPlace, AFileNotAsExpectedOrWithTwoLinksIsNotAppendedTo) {
  scratchFolder folder;
  folder.write(bagName, "ant bee");
  const namedFile file = bagIn(folder);
  const appendedTail tail = tailAfter(7);
  {
    recordedAppend append;
    fileStateStamp other = fileStateStamp::atName(file.target);
    // A size of 8 instead of 7 plays a bag that changed after it was looked at.
    other.size += 1;
    EXPECT_EQ(append.prepare(file, other, tail, nullptr), appendReadiness::changedMeanwhile);
  }
  // The stamp below is taken after this link is made, since linking alters the file's status; the
  // refusal is then due to the second link and not to a change.
  ASSERT_EQ(::link(file.target.c_str(), (folder / "second").c_str()), 0);
  {
    recordedAppend append;
    EXPECT_EQ(append.prepare(file, fileStateStamp::atName(file.target), tail, nullptr),
              appendReadiness::notInPlace);
  }
  EXPECT_EQ(readFile(folder / bagName), "ant bee");
  EXPECT_EQ(recordsIn(folder), std::vector<std::string>{});
}

// What became of the file between the kill and the settling, and what the
// settling must leave of it.
TEST(recordedAppendSettling, CutsBackOnlyTheFileAppendedTo) {
  struct settlingCase {
    const char* what;
    std::function<void(const scratchFolder&)> meanwhile;
    std::string bagAfter;
  };
  // Each change would make a blind cut to 7 bytes do harm: the replacing file would shrink to "yak
  // ant", and the one cut to 3 bytes would grow by four zero bytes.
  const settlingCase cases[] = {
      {"left as the kill left it", [](const scratchFolder&) {}, "ant bee"},
      {"replaced by another file",
       [](const scratchFolder& folder) {
         folder.write("new", "yak ant bee ca");
         std::filesystem::rename(folder / "new", folder / bagName);
       },
       "yak ant bee ca"},
      {"rewritten before the old end",
       [](const scratchFolder& folder) {
         // Overwriting "ant" with "emu" keeps the size at 10, so the size alone cannot show this
         // change.
         const int bag = ::open((folder / bagName).c_str(), O_WRONLY);
         ASSERT_EQ(::pwrite(bag, "emu", 3, 0), 3);
         ::close(bag);
       },
       "emu bee ca"},
      {"cut shorter than the old end",
       [](const scratchFolder& folder) { ASSERT_EQ(::truncate((folder / bagName).c_str(), 3), 0); },
       "ant"},
  };
  for (const settlingCase& c : cases) {
    SCOPED_TRACE(c.what);
    scratchFolder folder;
    aBagWhoseAppendWasCutShort(folder);
    c.meanwhile(folder);
    const appendSettling settled = settleInterruptedAppend((folder / bagName).string());
    EXPECT_EQ(settled.what, appendSettling::state::settled);
    EXPECT_EQ(readFile(folder / bagName), c.bagAfter);
    // The record goes even where the bag was left alone, so a later settling does not meet it
    // again.
    EXPECT_EQ(folder.names(), std::vector<std::string>{bagName});
  }
}

TEST(recordedAppendSettling, ATornRecordOrASecondOneStopsAndChangesNothing) {
  struct spoiledCase {
    const char* what;
    std::function<void(const scratchFolder&, const std::string& record)> spoil;
    appendSettling::state expected;
  };
  const spoiledCase cases[] = {
      {"a record cut short",
       [](const scratchFolder& folder, const std::string& record) {
         ASSERT_EQ(::truncate((folder / record).c_str(), 30), 0);
       },
       appendSettling::state::torn},
      {"a record changed in place",
       [](const scratchFolder& folder, const std::string& record) {
         std::string text = readFile(folder / record);
         // One flipped bit keeps the length, so only a check of the contents can notice it.
         text[text.size() - 2] ^= 1;
         writeFile(folder / record, text);
       },
       appendSettling::state::torn},
      {"a second record",
       [](const scratchFolder& folder, const std::string& record) {
         // The copy equals the first record byte for byte, so it is the number of records that
         // stops the settling, not their contents.
         folder.write("." + bagName + ".lextumbler-append-Second00", readFile(folder / record));
       },
       appendSettling::state::twoRecords},
  };
  for (const spoiledCase& c : cases) {
    SCOPED_TRACE(c.what);
    scratchFolder folder;
    aBagWhoseAppendWasCutShort(folder);
    c.spoil(folder, recordsIn(folder).front());
    // Listed after the spoiling, so that the second record counts among the files that must stay.
    const std::vector<std::string> before = folder.names();
    const appendSettling settled = settleInterruptedAppend((folder / bagName).string());
    EXPECT_EQ(settled.what, c.expected);
    EXPECT_EQ(readFile(folder / bagName), "ant bee ca");
    EXPECT_EQ(folder.names(), before);
  }
}

// A record with a second link is not ours: anyone could have linked it
// there, so it is neither used nor removed.
TEST(recordedAppendSettling, ARecordThatIsNotOursIsIgnored) {
  scratchFolder folder;
  aBagWhoseAppendWasCutShort(folder);
  const std::string record = recordsIn(folder).front();
  ASSERT_EQ(::link((folder / record).c_str(), (folder / "second link").c_str()), 0);
  const appendSettling settled = settleInterruptedAppend((folder / bagName).string());
  // With its only record ignored there is nothing to settle, which also counts as settled; the bag
  // keeps its " ca".
  EXPECT_EQ(settled.what, appendSettling::state::settled);
  EXPECT_EQ(readFile(folder / bagName), "ant bee ca");
  EXPECT_EQ(recordsIn(folder), std::vector<std::string>{record});
}
