// One bag shared with others: several lextumblers acting on it at once, an
// editor changing it between two actions, and another user planting links
// in a folder that everyone may write. No word is lost or doubled, the
// editor's change is kept, and no planted link leads a write or a read to a
// file that the link's owner could not reach himself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dialogueTexts.h"
#include "lextumblerRun.h"
#include "mountedFileSystem.h"
#include "pausedProgram.h"
#include "programRun.h"
#include "runningProgram.h"
#include "scratchFolder.h"
#include "systemCalls.h"
#include "wordLists.h"
#include "wordTally.h"

namespace {

using namespace std::chrono_literals;
using runningPrograms::runningProgram;
using runningPrograms::runningProgramRequest;
using namespace wordTally;

runningProgramRequest lextumblerWithRealClock(const scratchFolder& folder) {
  runningProgramRequest request;
  request.command = {programPath};
  request.workingFolder = folder.path().string();
  return request;
}

runningProgramRequest lextumblerWithFrozenClock(const scratchFolder& folder) {
  runningProgramRequest request = lextumblerWithRealClock(folder);
  request.command = {"faketime", "-f", defaultClock, programPath};
  return request;
}

// ---- several lextumblers at once ----

TEST(SharedBag, LextumblersAppendingAndDrawingAtOnceLoseAndDoubleNoWord) {
  constexpr int trials = 3;
  constexpr int processCount = 4;
  constexpr int actionsEach = 6;
  std::mt19937 random(20130305);  // the same scripts on every run of the test
  for (int trial = 1; trial <= trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    scratchFolder folder;
    std::set<std::string> wentIn;
    const wordList startingBag = numberedWords("start-", 1000);
    wentIn.insert(startingBag.begin(), startingBag.end());
    folder.write(resourceName, plain(startingBag));

    // Every process appends files of words of its own and draws at random;
    // every word is unique, so each one can be traced.
    std::vector<std::string> scripts(processCount);
    std::set<std::string> appendedFiles;
    int draws = 0;
    for (int process = 0; process < processCount; ++process) {
      for (int action = 0; action < actionsEach; ++action) {
        const bool appends = action == 0 ? process % 2 == 0 : random() % 2 == 0;
        if (appends) {
          const std::string name =
              "p" + std::to_string(process) + "a" + std::to_string(action) + ".txt";
          const wordList words = numberedWords(name + "-", 50 + static_cast<int>(random() % 200));
          wentIn.insert(words.begin(), words.end());
          folder.write(name, plain(words));
          appendedFiles.insert(name);
          scripts[process] += "A\n" + name + "\n";
        } else {
          ++draws;
          scripts[process] += "N\n" + std::to_string(1 + random() % 30) + "\n" +
                              (random() % 2 == 0 ? "y" : "n") + "\n";
        }
        scripts[process] += action + 1 < actionsEach ? "y\n" : "n\n";
      }
    }

    // All start together, on the real clock: processes that draw in the same
    // second share an output name.
    std::vector<std::unique_ptr<runningProgram>> programs;
    for (int process = 0; process < processCount; ++process) {
      runningProgramRequest request = lextumblerWithRealClock(folder);
      request.discardOutput = true;
      programs.push_back(std::make_unique<runningProgram>(request));
    }
    for (int process = 0; process < processCount; ++process) {
      programs[process]->send(scripts[process]);
      programs[process]->closeInput();
    }
    for (auto& program : programs) {
      const runOutcome outcome = program->finish(50s);
      EXPECT_FALSE(outcome.timedOut);
      EXPECT_EQ(outcome.exitCode, 0);
      EXPECT_EQ(outcome.standardError, "");
    }

    std::map<std::string, int> found;
    int outputs = 0;
    std::vector<std::string> strangers;
    for (const auto& [name, content] : snapshot(folder.path())) {
      if (appendedFiles.count(name) != 0) continue;
      if (name != resourceName && !isOutputName(name)) {
        strangers.push_back(name);
        continue;
      }
      outputs += name == resourceName ? 0 : 1;
      for (const auto& [word, count] : wordCountsOf(content)) found[word] += count;
    }
    const wordBalance balance = balanceOf(wentIn, found);
    std::cout << "[   INFO   ] trial " << trial << ": " << wentIn.size() << " words went in, "
              << balance.lost << " lost, " << balance.doubled << " doubled; " << outputs
              << " output files for " << draws << " draws\n";
    EXPECT_EQ(balance.lost, 0);
    EXPECT_EQ(balance.doubled, 0);
    EXPECT_EQ(balance.foreign, 0);
    EXPECT_EQ(outputs, draws) << "each draw makes its own output file";
    EXPECT_TRUE(strangers.empty()) << "left behind: " << strangers.front();
  }
}

// ---- an editor between two actions ----

TEST(SharedBag, AChangeMadeByAnotherProgramBetweenTwoActionsIsKept) {
  const std::string appendGnu = "A\nwords2.txt\nn\n";
  const std::string appendGnuTranscript = appendQuestion + continueQuestion + goodbye;
  struct editCase {
    const char* what;
    std::function<void(const scratchFolder&)> edit;
    size_t countShown;  // in the pass head after the edit
    std::string secondAction;
    std::string secondTranscript;
    std::string bagAfter;
    std::string drawn;  // what the output file of the second action holds
  };
  // Another lextumbler's add: in place the file stays the same, only its
  // size and times tell.
  const auto addedByACommand = [](const addWay& way) {
    return [&way](const scratchFolder& f) {
      f.write("hen.txt", "hen");
      const addWayInForce inForce(way);
      const runOutcome added = runWithArguments(f, {"add", "hen.txt"});
      ASSERT_EQ(added.exitCode, 0) << added.standardError;
    };
  };
  const std::vector<editCase> cases = {
      {"grown by another lextumbler's add in place", addedByACommand(addWays().front()), 5,
       appendGnu, appendGnuTranscript, "ant bee cat dog hen gnu ", ""},
      {"grown by another lextumbler's add by a whole copy", addedByACommand(addWays().back()), 5,
       appendGnu, appendGnuTranscript, "ant bee cat dog hen gnu ", ""},
      {"rewritten in place at the same size",
       [](const scratchFolder& f) {
         const int file = ::open((f / resourceName).c_str(), O_WRONLY);
         ASSERT_GE(file, 0);
         ASSERT_EQ(::pwrite(file, "ape", 3, 0), 3);
         ::close(file);
       },
       4, appendGnu, appendGnuTranscript, "ape bee cat dog gnu ", ""},
      {"replaced by a new file, as many editors save",
       [](const scratchFolder& f) {
         f.write("saved.tmp", "eel\nfox\n");
         std::filesystem::rename(f / "saved.tmp", f / resourceName);
       },
       2, appendGnu, appendGnuTranscript, "eel fox gnu ", ""},
      {"grown at its end",
       [](const scratchFolder& f) { std::ofstream(f / resourceName, std::ios::app) << "\nhen"; }, 5,
       appendGnu, appendGnuTranscript, "ant bee cat dog hen gnu ", ""},
      {"removed", [](const scratchFolder& f) { std::filesystem::remove(f / resourceName); }, 0,
       appendGnu, appendGnuTranscript, "gnu ", ""},
      {"cut to one word, which the next draw takes",
       [](const scratchFolder& f) { f.write(resourceName, "yak "); }, 1, "N\n1\nn\nn\n",
       countQuestion + formatQuestion + "number of available words = 1\nindex = 0\n" + bagRanEmpty +
           sizeLine(0) + continueQuestion + goodbye,
       "", "yak "},
  };
  for (const editCase& c : cases) {
    SCOPED_TRACE(c.what);
    scratchFolder folder;
    folder.write(resourceName, "ant bee cat ");
    folder.write("words1.txt", "dog");
    folder.write("words2.txt", "gnu");
    runningProgram program(lextumblerWithRealClock(folder));

    program.send("A\nwords1.txt\n");
    ASSERT_TRUE(program.waitFor(continueQuestion));
    // A person edits a while after the write-back; on kernels whose file
    // times are coarse, an edit within the same tick shows no other time.
    std::this_thread::sleep_for(20ms);
    c.edit(folder);
    program.send("y\n");
    ASSERT_TRUE(program.waitFor(passHead(0).substr(passHead(0).rfind("to append"))));
    program.send(c.secondAction);
    const runOutcome outcome = program.finish();

    expectRun(outcome,
              banner() + passHead(3) + appendQuestion + continueQuestion + passHead(c.countShown) +
                  c.secondTranscript,
              "");
    EXPECT_EQ(readFile(folder / resourceName), c.bagAfter);
    std::string drawn;
    for (const auto& [name, content] : snapshot(folder.path()))
      if (isOutputName(name)) drawn += content;
    EXPECT_EQ(drawn, c.drawn);
  }
}

// On a btrfs subvolume, stat gives the bag another device (0:2a) than
// /proc/locks gives its lock (00:29): the holder is still named, found by
// the inode and its open files.
TEST(SharedBag, TheWaitOnABtrfsSubvolumeNamesTheHolder) {
  const mountedFileSystem fileSystem({"mkfs.btrfs", "-q", "--mixed"});
  if (auto reason = fileSystem.whyNotMounted()) GTEST_SKIP() << *reason;
  const std::filesystem::path subvolume = fileSystem.mountPoint() / "sub";
  runRequest create;
  create.command = {"btrfs", "subvolume", "create", subvolume.string()};
  create.workingFolder = "/";
  ASSERT_EQ(runCommand(create).exitCode, 0);
  writeFile(subvolume / resourceName, "ant ");
  writeFile(subvolume / "words.txt", "bee");
  runningProgramRequest holding;
  holding.command = {"flock", "-x", resourceName, "-c", "echo locked; cat"};
  holding.workingFolder = subvolume.string();
  runningProgram holder(holding);
  ASSERT_TRUE(holder.waitFor("locked\n"));
  runningProgramRequest adding;
  adding.command = {programPath, "add", "words.txt"};
  adding.workingFolder = subvolume.string();
  runningProgram waiting(adding);
  ASSERT_TRUE(waitUntilInSystemCall(waiting.id(), SYS_flock, [](const systemCallArguments& given) {
    return given.size() > 1 && given[1] == LOCK_EX;
  }));
  holder.finish();
  const runOutcome outcome = waiting.finish();

  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.standardError, "lextumbler: " + resourceName +
                                       ": waiting for the lock on the bag, held by process " +
                                       std::to_string(holder.id()) + " (flock)\n");
  EXPECT_EQ(readFile(subvolume / resourceName), "ant bee ");
}

bool sameStatus(const struct stat& one, const struct stat& other) {
  return one.st_ino == other.st_ino && one.st_size == other.st_size &&
         one.st_mtim.tv_sec == other.st_mtim.tv_sec &&
         one.st_mtim.tv_nsec == other.st_mtim.tv_nsec &&
         one.st_ctim.tv_sec == other.st_ctim.tv_sec && one.st_ctim.tv_nsec == other.st_ctim.tv_nsec;
}

// Where times are kept to the second or coarser, an edit in the same second
// as the write-back leaves the file's status as it was.
TEST(SharedBag, AnEditThatLeavesTheStatusAsItWasIsKeptWhereTimesAreCoarse) {
  struct fileSystemCase {
    const char* what;
    std::vector<std::string> make;
  };
  const fileSystemCase cases[] = {
      {"ext4 with 128-byte inodes (whole seconds)", {"mkfs.ext4", "-q", "-F", "-I", "128"}},
      {"ext3 with 128-byte inodes (whole seconds)", {"mkfs.ext3", "-q", "-F", "-I", "128"}},
  };
  std::optional<std::string> casesLeftOut;
  for (const fileSystemCase& c : cases) {
    SCOPED_TRACE(c.what);
    const mountedFileSystem fileSystem(c.make);
    if (auto reason = fileSystem.whyNotMounted()) {
      casesLeftOut = std::string(c.what) + " left out: " + *reason;
      continue;
    }
    bool editHidden = false;
    // An edit that falls into the next second shows by itself; such a try
    // proves nothing and is made again.
    for (int attempt = 0; attempt < 5 && !editHidden; ++attempt) {
      scratchFolder folder(scratchFolder::leftAlone, fileSystem.mountPoint().string());
      folder.write(resourceName, "");
      folder.write("words1.txt", "aa bb cc");
      folder.write("words2.txt", "xx");
      const std::string bag = (folder / resourceName).string();
      runningProgram program(lextumblerWithRealClock(folder));

      program.send("A\nwords1.txt\n");
      ASSERT_TRUE(program.waitFor(continueQuestion));
      struct stat written {};
      ASSERT_EQ(stat(bag.c_str(), &written), 0);
      ASSERT_EQ(readFile(bag), "aa bb cc ");
      const int editor = open(bag.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(editor, 0);
      ASSERT_EQ(pwrite(editor, "dd ee ff ", 9, 0), 9);
      close(editor);
      struct stat edited {};
      ASSERT_EQ(stat(bag.c_str(), &edited), 0);
      editHidden = sameStatus(written, edited);
      program.send("y\nA\nwords2.txt\nn\n");
      const runOutcome outcome = program.finish();

      if (!editHidden) continue;
      expectRun(outcome,
                banner() + passHead(0) + appendQuestion + continueQuestion + passHead(3) +
                    appendQuestion + continueQuestion + goodbye,
                "");
      EXPECT_EQ(readFile(bag), "dd ee ff xx ");
    }
    EXPECT_TRUE(editHidden) << "no edit fell into the second of the write-back";
  }
  if (casesLeftOut) GTEST_SKIP() << *casesLeftOut;
}

// ---- links planted by another user ----

// Links that another user planted: made by root and given to nobody. Root
// runs lextumbler among them, in a folder like /tmp (everyone may write, with
// the sticky bit) unless a case says otherwise.
std::optional<std::string> whyLinksCannotBePlanted() {
  if (geteuid() != 0) return "only root can give a link to another user";
  return std::nullopt;
}

void plantLink(const std::string& target, const std::filesystem::path& at, uid_t owner) {
  std::filesystem::create_symlink(target, at);
  ASSERT_EQ(lchown(at.c_str(), owner, owner), 0);
}

// A root file outside the shared folder, which the planted links point at.
// It is held open, so that a file put in its place cannot take its inode
// number.
struct rootFile {
  scratchFolder folder;
  std::filesystem::path path = folder / "target.txt";
  const std::string words = "secret1 secret2 ";
  int held = -1;

  rootFile() {
    folder.write("target.txt", words);
    chmod(path.c_str(), 0644);
    chmod(folder.path().c_str(), 0755);
    held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~rootFile() { ::close(held); }
  rootFile(const rootFile&) = delete;
  rootFile& operator=(const rootFile&) = delete;

  // The same file, neither written nor replaced, and nothing made beside it.
  void expectUntouched() const {
    struct stat original {};
    struct stat now {};
    ASSERT_EQ(fstat(held, &original), 0);
    ASSERT_EQ(lstat(path.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, original.st_ino) << "the root file was replaced";
    EXPECT_EQ(readFile(path), words);
    EXPECT_EQ(snapshot(folder.path()).size(), 1u);
  }
};

// No file in the folder holds a word of the root file.
void expectNoSecretIn(const scratchFolder& folder) {
  for (const auto& [name, content] : snapshot(folder.path())) {
    EXPECT_EQ(content.find("secret"), std::string::npos) << name << " holds " << content;
  }
}

TEST(PlantedLinks, ALinkInAStickyWorldWritableFolderIsFollowedOnlyWhenItsOwnerMayBeTrusted) {
  if (auto reason = whyLinksCannotBePlanted()) GTEST_SKIP() << *reason;
  struct linkCase {
    const char* what;
    uid_t folderOwner;
    mode_t folderMode;
    uid_t linkOwner;
    std::optional<uid_t> hopOwner;  // a second link in the chain, in the same folder
    bool followed;
  };
  const linkCase cases[] = {
      {"another user's link", 0, 01777, nobody, std::nullopt, false},
      {"the runner's own link", 0, 01777, 0, std::nullopt, true},
      {"the folder owner's link", nobody, 01777, nobody, std::nullopt, true},
      {"the runner's link to another user's link", 0, 01777, 0, nobody, false},
      {"another user's link where the folder has no sticky bit", 0, 0777, nobody, std::nullopt,
       true},
  };
  for (const linkCase& c : cases) {
    SCOPED_TRACE(c.what);
    rootFile target;
    scratchFolder folder;
    own(folder.path(), c.folderOwner, c.folderMode);
    folder.write("words.txt", "cat dog");
    if (c.hopOwner) {
      plantLink(target.path.string(), folder / "hop", *c.hopOwner);
      plantLink("hop", folder / resourceName, c.linkOwner);
    } else {
      plantLink(target.path.string(), folder / resourceName, c.linkOwner);
    }

    // The draw takes more than the bag holds: every word the bag holds ends
    // in the output.
    const runOutcome outcome = runLextumbler(folder, "A\nwords.txt\ny\nN\n9\nn\nn\n");

    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(folder / resourceName));
    const std::string drawn = readFile(folder / defaultOutputName);
    if (c.followed) {
      EXPECT_EQ(outcome.standardError, "");
      EXPECT_EQ(readFile(target.path), "");
      EXPECT_EQ(wordCountsOf(drawn), wordCountsOf(target.words + "cat dog"));
    } else {
      EXPECT_EQ(outcome.standardError,
                cannotLoad(resourceName) + resourceUntouchable + resourceUntouchable);
      target.expectUntouched();
      expectNoSecretIn(folder);
      EXPECT_EQ(wordCountsOf(drawn), wordCountsOf("cat dog"));
    }
  }
}

TEST(PlantedLinks, ALinkPlantedBetweenTwoActionsOfARunIsNotFollowed) {
  if (auto reason = whyLinksCannotBePlanted()) GTEST_SKIP() << *reason;
  rootFile target;
  scratchFolder folder;
  own(folder.path(), 0, 01777);
  folder.write("words.txt", "cat dog");
  runningProgram program(lextumblerWithFrozenClock(folder));

  program.send("A\nwords.txt\n");
  ASSERT_TRUE(program.waitFor(continueQuestion));
  ASSERT_EQ(readFile(folder / resourceName), "cat dog ");
  std::filesystem::remove(folder / resourceName);
  plantLink(target.path.string(), folder / resourceName, nobody);
  program.send("y\nN\n9\nn\nn\n");
  const runOutcome outcome = program.finish();

  EXPECT_EQ(outcome.exitCode, 0);
  // No bag at the start, then a bag that can no longer be read: each is
  // reported once, and the write-back is held back.
  EXPECT_EQ(outcome.standardError,
            cannotLoad(resourceName) + cannotLoad(resourceName) + resourceUntouchable);
  target.expectUntouched();
  expectNoSecretIn(folder);
  EXPECT_TRUE(std::filesystem::is_symlink(folder / resourceName));
}

// The kernel's protected_regular, for the bag: the planter would read every
// word the runner adds.
TEST(PlantedBags, AFileInAStickyWorldWritableFolderIsUsedOnlyWhenItsOwnerMayBeTrusted) {
  if (auto reason = whyLinksCannotBePlanted()) GTEST_SKIP() << *reason;
  struct bagCase {
    const char* what;
    uid_t folderOwner;
    mode_t folderMode;
    uid_t bagOwner;
    bool used;
  };
  const bagCase cases[] = {
      {"another user's bag", 0, 01777, nobody, false},
      {"the runner's own bag", 0, 01777, 0, true},
      {"the folder owner's bag", nobody, 01777, nobody, true},
      {"another user's bag where the folder has no sticky bit", 0, 0777, nobody, true},
  };
  for (const bagCase& c : cases) {
    SCOPED_TRACE(c.what);
    scratchFolder folder;
    own(folder.path(), c.folderOwner, c.folderMode);
    folder.write(resourceName, "ant ");
    own(folder / resourceName, c.bagOwner, 0666);
    struct stat planted {};
    ASSERT_EQ(lstat((folder / resourceName).c_str(), &planted), 0);
    folder.write("words.txt", "secret1 secret2");

    // The draw takes more than the bag holds: every word the bag holds ends
    // in the output.
    const runOutcome outcome = runLextumbler(folder, "A\nwords.txt\ny\nN\n9\nn\nn\n");

    EXPECT_EQ(outcome.exitCode, 0);
    const std::string drawn = readFile(folder / defaultOutputName);
    if (c.used) {
      EXPECT_EQ(outcome.standardError, "");
      EXPECT_EQ(readFile(folder / resourceName), "");
      EXPECT_EQ(wordCountsOf(drawn), wordCountsOf("ant secret1 secret2"));
      continue;
    }
    EXPECT_EQ(outcome.standardError,
              cannotLoad(resourceName) + resourceUntouchable + resourceUntouchable);
    struct stat after {};
    ASSERT_EQ(lstat((folder / resourceName).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, planted.st_ino) << "the planted bag was replaced";
    EXPECT_EQ(after.st_uid, nobody);
    EXPECT_EQ(readFile(folder / resourceName), "ant ");
    EXPECT_EQ(wordCountsOf(drawn), wordCountsOf("secret1 secret2"));
    EXPECT_EQ(permissionBits(folder / defaultOutputName) & 0077, 0u)
        << "the planter may read the drawn words";
  }
}

TEST(PlantedLinks,
     WhatIsPlantedAtTheOutputNameWhileTheCountIsAnsweredIsNeitherReplacedNorFollowed) {
  if (auto reason = whyLinksCannotBePlanted()) GTEST_SKIP() << *reason;
  struct plantCase {
    const char* what;
    std::function<void(const std::filesystem::path& at, const rootFile& target)> plant;
  };
  const plantCase cases[] = {
      {"another user's link to a root file",
       [](const std::filesystem::path& at, const rootFile& target) {
         plantLink(target.path.string(), at, nobody);
       }},
      {"another user's link to a file not made yet",
       [](const std::filesystem::path& at, const rootFile& target) {
         plantLink((target.folder / "new.txt").string(), at, nobody);
       }},
      {"another user's file",
       [](const std::filesystem::path& at, const rootFile&) {
         std::ofstream(at) << "mine ";
         own(at, nobody, 0666);
       }},
      {"a folder", [](const std::filesystem::path& at,
                      const rootFile&) { std::filesystem::create_directory(at); }},
  };
  for (const plantCase& c : cases) {
    SCOPED_TRACE(c.what);
    rootFile target;
    scratchFolder folder;
    own(folder.path(), 0, 01777);
    folder.write(resourceName, "ant bee cat dog ");
    runningProgram program(lextumblerWithFrozenClock(folder));

    program.send("N\n2\n");
    ASSERT_TRUE(program.waitFor(formatQuestion));
    c.plant(folder / defaultOutputName, target);
    const folderEntries planted = snapshot(folder.path());
    program.send("n\nn\n");
    const runOutcome outcome = program.finish();

    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.standardError, "");
    target.expectUntouched();
    const folderEntries left = snapshot(folder.path());
    for (const auto& [name, content] : planted) {
      if (name == resourceName) continue;
      EXPECT_EQ(left.count(name) ? left.at(name) : "<missing>", content) << name;
    }
    const std::string second = "TueMar051407092013LT-2.txt";
    if (left.count(second) == 0) {
      ADD_FAILURE() << "the drawn words are not under the next free name " << second;
      continue;
    }
    std::map<std::string, int> all = wordCountsOf(left.at(resourceName));
    for (const auto& [word, count] : wordCountsOf(left.at(second))) all[word] += count;
    EXPECT_EQ(all, wordCountsOf("ant bee cat dog"));
    EXPECT_EQ(wordCountsOf(left.at(second)).size(), 2u);
  }
}

}  // namespace

namespace {

wordList sortedWords(const std::string& text) {
  wordList words = splitAtWhiteSpace(text);
  std::sort(words.begin(), words.end());
  return words;
}

}  // namespace

// ---- a program that writes the bag without the lock ----

// Another program appends to the bag (`echo eel >> thing3.txt`) while an
// action has it, held still at a chosen call so that the append comes at
// that very moment. The last look before the rename sees it: a command acts
// again on the new content, so the appended word survives and every word
// stays once; the dialogue gives its usual message and the bag holds the
// appended word.
TEST(OutsideWriters, WordsAppendedDuringAnActionSurviveIt) {
  if (auto reason = runningPrograms::whyStraceCannotPause()) GTEST_SKIP() << *reason;
  using namespace runningPrograms;
  const std::string bagBefore = "ant bee cat ";
  struct appendCase {
    const char* what;
    std::vector<std::string> given;
    std::string input;
    pausePoint at;
    std::string bagAfter;  // "" for a draw's: its words are checked
    std::string standardError = "";
    std::string standardOutput = "";  // checked where given
  };
  const appendCase cases[] = {
      // The one read of the bag's last byte: the end the copy goes to.
      {"add, as the bag's end is looked at",
       {"add", "words.txt"},
       "",
       {"pread64", 1, resourceName},
       "ant bee cat eel dog gnu "},
      // The new bag synced: what follows is the last look and the rename.
      {"add, right before the rename",
       {"add", "words.txt"},
       "",
       {"fsync", 1, ""},
       "ant bee cat eel dog gnu "},
      {"draw to a file, its output there already", {"draw", "2"}, "", {"linkat", 3, ""}, ""},
      {"draw to standard output", {"draw", "2", "--stdout"}, "", {"fsync", 1, ""}, ""},
      {"the dialogue's menu A",
       {},
       "A\nwords.txt\nn\n",
       {"fsync", 1, ""},
       "ant bee cat eel ",
       cannotWrite(resourceName),
       banner() + passHead(3) + appendQuestion + continueQuestion + goodbye},
  };
  for (const appendCase& c : cases) {
    for (const addWay& way : addWays()) {
      // The add is tried both ways; the others add nothing.
      if (way.byCopy && (c.given.empty() || c.given.front() != "add")) continue;
      SCOPED_TRACE(std::string(c.what) + ", " + way.what);
      const addWayInForce inForce(way);
      scratchFolder folder;
      folder.write(resourceName, bagBefore);
      folder.write("words.txt", "dog gnu");
      std::vector<std::string> command = {programPath};
      command.insert(command.end(), c.given.begin(), c.given.end());
      pausedProgram acting(command, folder.path().string(), c.at);
      acting.send(c.input);
      ASSERT_TRUE(acting.waitUntilPaused());
      std::ofstream(folder / resourceName, std::ios::app) << "eel ";
      acting.resume();
      const runOutcome outcome = acting.finish();

      EXPECT_EQ(outcome.exitCode, 0);
      // strace says how it took the file it is to watch.
      EXPECT_EQ(std::regex_replace(outcome.standardError, std::regex("strace: [^\n]*\n"), ""),
                c.standardError);
      if (!c.standardOutput.empty()) {
        EXPECT_EQ(outcome.standardOutput, c.standardOutput);
      }
      const std::string bag = readFile(folder / resourceName);
      if (!c.bagAfter.empty()) {
        EXPECT_EQ(bag, c.bagAfter);
        continue;
      }
      const bool toStandardOutput = c.given.back() == "--stdout";
      const std::string drawn =
          toStandardOutput ? outcome.standardOutput : readFile(folder / defaultOutputName);
      EXPECT_EQ(splitAtWhiteSpace(drawn).size(), 2u);
      EXPECT_EQ(sortedWords(bag + " " + drawn), sortedWords(bagBefore + "eel"));
      const std::vector<std::string> left =
          toStandardOutput ? std::vector<std::string>{resourceName, "words.txt"}
                           : std::vector<std::string>{defaultOutputName, resourceName, "words.txt"};
      EXPECT_EQ(folder.names(), left);
    }
  }
}

// A bag file that another program changes at every try: the add by a whole
// copy acts again three times, then stops with the message, and the bag
// keeps every change. The add in place looks once, before its record: the
// words appended after that look stand before or after its own, each once,
// and the add counts as done.
TEST(OutsideWriters, ABagChangedAtEveryTryStopsTheCommandAfterThreeTriesMore) {
  if (auto reason = runningPrograms::whyStraceCannotPause()) GTEST_SKIP() << *reason;
  using namespace runningPrograms;
  for (const addWay& way : addWays()) {
    SCOPED_TRACE(way.what);
    const addWayInForce inForce(way);
    scratchFolder folder;
    folder.write(resourceName, "ant ");
    folder.write("words.txt", "dog");
    // The new bag synced, at every try; in place, the record, its folder,
    // the append and the folder again.
    pausePoint everySync{"fsync", 1, ""};
    everySync.everyOneAfter = true;
    pausedProgram adding({programPath, "add", "words.txt"}, folder.path().string(), everySync);
    std::string appended;
    for (int tried = 0; tried < 4; ++tried) {
      ASSERT_TRUE(adding.waitUntilPaused());
      const std::string word = "eel" + std::to_string(tried) + " ";
      std::ofstream(folder / resourceName, std::ios::app) << word;
      appended += word;
      adding.resume();
    }
    const runOutcome outcome = adding.finish();
    const std::string standardError =
        std::regex_replace(outcome.standardError, std::regex("strace: [^\\n]*\\n"), "");

    if (way.byCopy) {
      EXPECT_EQ(outcome.exitCode, 1);
      EXPECT_EQ(standardError, "lextumbler: " + resourceName +
                                   ": changed by another program during the action; nothing "
                                   "changed\n");
      EXPECT_EQ(readFile(folder / resourceName), "ant " + appended);
    } else {
      EXPECT_EQ(outcome.exitCode, 0);
      EXPECT_EQ(standardError, "");
      EXPECT_EQ(sortedWords(readFile(folder / resourceName)), sortedWords("ant dog " + appended));
    }
    EXPECT_EQ(folder.names(), (std::vector<std::string>{resourceName, "words.txt"}));
  }
}

// Words that went to standard output cannot be taken back: an append that
// comes while they go (the pipe full, its reader not reading yet) stops the
// draw with a message, and the bag keeps every word and the appended one.
TEST(OutsideWriters, AnAppendWhileADrawsWordsGoOutStopsItWithAMessage) {
  scratchFolder folder;
  const wordList words = numberedWords("word", 3000);
  folder.write(resourceName, plain(words));
  runningProgramRequest request = lextumblerWithRealClock(folder);
  request.command.insert(request.command.end(), {"draw", "3000", "--stdout"});
  request.outputPipeSize = 4096;
  runningProgram drawing(request);
  ASSERT_TRUE(waitUntilInSystemCall(drawing.id(), SYS_write, [](const systemCallArguments& given) {
    return !given.empty() && given[0] == STDOUT_FILENO;
  }));
  std::ofstream(folder / resourceName, std::ios::app) << "eel ";
  const runOutcome outcome = drawing.finish();

  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.standardError, "lextumbler: " + resourceName +
                                       ": changed by another program during the action; "
                                       "nothing changed\n");
  EXPECT_EQ(readFile(folder / resourceName), plain(words) + "eel ");
}

// The bag's name looked free when the action began; another user's file
// planted there before it is written must not take the words, nor be
// replaced by a bag that keeps its owner.
TEST(PlantedBags, AFilePlantedAfterTheNameWasLookedAtIsNeverWrittenOver) {
  if (auto reason = whyLinksCannotBePlanted()) GTEST_SKIP() << *reason;
  if (auto reason = whyNobodyCannotRun()) GTEST_SKIP() << *reason;
  using namespace runningPrograms;
  scratchFolder folder;
  own(folder.path(), 0, 01777);
  folder.write("words.txt", "cat dog");
  // The first open of the bag finds no file: the name is free.
  pausedProgram adding({programPath, "add", "words.txt"}, folder.path().string(),
                       {"openat", 1, resourceName});
  ASSERT_TRUE(adding.waitUntilPaused());
  folder.write(resourceName, "planted ");
  own(folder / resourceName, nobody, 0666);
  adding.resume();
  const runOutcome outcome = adding.finish();

  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(readFile(folder / resourceName), "planted ");
  struct stat bag {};
  ASSERT_EQ(::lstat((folder / resourceName).c_str(), &bag), 0);
  EXPECT_EQ(bag.st_uid, nobody);
}
