/*
 * Drives the safe replacement and creation of files against real files in scratch folders, and
 * checks both the reported fileFailure and what is left on disk. Small helpers reduce a call to
 * its failure code, so that a test can compare it directly or send it out of a child process as a
 * number. Tests that need another user or a limit on file size run the call in a child, because
 * neither change could simply be taken back in the test process. The list of names left in the
 * folder is compared as a whole, which is how a forgotten temporary file would show.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "programRun.h"
#include "safeFileReplacement.h"
#include "scratchFolder.h"
#include "trustedLinks.h"

namespace {

// The file that name stands for, its links followed as a caller follows them.
namedFile fileNamed(const char* name) {
  // The target starts as the name itself and is handed to followTrustedLinks to be filled in; the
  // replacement then gets both the name as given and the file behind it.
  namedFile file{name, name};
  followTrustedLinks(name, file.target);
  return file;
}

fileFailure replaceWith(const char* name, const std::string& content) {
  return replaceFileSafely(fileNamed(name), [&](blockWriter& writer) { writer.write(content); })
      .failure;
}

std::string linkTarget(const char* name) {
  // readlink writes no terminating zero, so the string is built from the returned length. Targets
  // beyond 255 bytes would be cut short. A missing name gives "(not a link)" too, as readlink
  // fails for it in the same way.
  char target[256] = {};
  const ssize_t length = ::readlink(name, target, sizeof target - 1);
  return length < 0 ? "(not a link)" : std::string(target, static_cast<std::size_t>(length));
}

// A user other than root, with a primary group and further groups.
struct someUser {
  uid_t user;
  gid_t group;
  std::vector<gid_t> furtherGroups;
};

// replaceWith, run as the user in a child process.
fileFailure replaceAs(const someUser& who, const char* name, const std::string& content) {
  // The switch of user cannot be undone once root is given up, so it happens in a child and the
  // test process stays root for its checks and for the next case.
  const pid_t child = ::fork();
  if (child == 0) {
    // The order matters: groups first, then the group id, the user id last, because without root's
    // user id the process may no longer set the other two. Real, effective and saved ids are all
    // set, so that no way back to root remains. Exit status 100 reports a failed switch, and _exit
    // keeps the child from running the test program's own exit handlers.
    if (::setgroups(who.furtherGroups.size(), who.furtherGroups.data()) != 0 ||
        ::setresgid(who.group, who.group, who.group) != 0 ||
        ::setresuid(who.user, who.user, who.user) != 0) {
      ::_exit(100);
    }
    ::_exit(static_cast<int>(replaceWith(name, content)));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal has no exit status to read, so it is treated like a failed switch
  // rather than as some fileFailure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 100)
    throw std::runtime_error("cannot switch user");
  // An exit status carries eight bits, so this way back works for fileFailure values below 256
  // other than 100.
  return static_cast<fileFailure>(WEXITSTATUS(status));
}

fileFailure createWith(const std::string& name, const std::string& content,
                       std::string& createdAs) {
  return createFileWhole(
             name, 0640, [&](blockWriter& writer) { writer.write(content); }, createdAs)
      .failure;
}

}  // namespace

TEST(safeFileReplacementReplacing, NewFileGetsTheUsualPermissionsAndNoTemporaryStays) {
  scratchFolder here(scratchFolder::entered);
  // The umask makes the expected bits certain: 0666 without 027 is 0640. It belongs to the whole
  // process, so it is put back before the first expectation.
  const mode_t previous = ::umask(027);
  const fileFailure outcome = replaceWith("fresh.txt", "new");
  ::umask(previous);
  EXPECT_EQ(outcome, fileFailure::none);
  EXPECT_EQ(readFile("fresh.txt"), "new");
  EXPECT_EQ(permissionBits("fresh.txt"), 0640u);
  EXPECT_EQ(here.names(), std::vector<std::string>{"fresh.txt"});
}

TEST(safeFileReplacementReplacing, ReplacedFileKeepsItsPermissionBits) {
  scratchFolder here(scratchFolder::entered);
  // These modes differ from what a new file would get. Under a umask of 022, for example, 0664
  // would shrink to 0644, and 0755 has execute bits that 0666 lacks, so a match shows that the
  // bits were taken from the old file.
  for (mode_t mode : {0600u, 0640u, 0664u, 0755u, 0200u}) {
    writeFile("kept.txt", "old content", mode);
    EXPECT_EQ(replaceWith("kept.txt", "new"), fileFailure::none);
    EXPECT_EQ(readFile("kept.txt"), "new");
    EXPECT_EQ(permissionBits("kept.txt"), mode) << std::oct << mode;
  }
  EXPECT_EQ(here.names(), std::vector<std::string>{"kept.txt"});
}

TEST(safeFileReplacementReplacing, SymbolicLinksStayAndTheFileTheyNameIsReplaced) {
  scratchFolder here(scratchFolder::entered);
  ::mkdir("store", 0755);
  writeFile("store/real.txt", "old", 0640);
  ::symlink("real.txt", "store/inner");       // relative to its own folder
  ::symlink("store/inner", "thing3.txt");     // a chain of two links
  ::symlink("store/absent.txt", "dangling");  // names a file not made yet

  // The chain goes from thing3.txt to store/inner and on to real.txt, which counts from store, not
  // from the working folder. Both links must read as before, while the content and the bits 0640
  // are looked for at the end of the chain.
  EXPECT_EQ(replaceWith("thing3.txt", "new"), fileFailure::none);
  EXPECT_EQ(linkTarget("thing3.txt"), "store/inner");
  EXPECT_EQ(linkTarget("store/inner"), "real.txt");
  EXPECT_EQ(readFile("store/real.txt"), "new");
  EXPECT_EQ(permissionBits("store/real.txt"), 0640u);

  // A link to a file not made yet leads to that file being created where the link points, and the
  // link itself stays.
  EXPECT_EQ(replaceWith("dangling", "made"), fileFailure::none);
  EXPECT_EQ(linkTarget("dangling"), "store/absent.txt");
  EXPECT_EQ(readFile("store/absent.txt"), "made");
}

TEST(safeFileReplacementReplacing, FilesThatMustNotBeReplacedAreNotOpened) {
  scratchFolder here(scratchFolder::entered);
  ::mkdir("folder", 0755);
  writeFile("readOnly.txt", "old", 0444);
  writeFile("noBits.txt", "old", 0000);
  // Four grounds for the same refusal: a folder, two files without any write bit, and a path whose
  // folders do not exist. The write bit is what counts, not the read bit: the test above replaces
  // a file of mode 0200.
  for (const char* name : {"folder", "readOnly.txt", "noBits.txt", "no/such/file.txt"}) {
    EXPECT_EQ(replaceWith(name, "new"), fileFailure::notOpened) << name;
  }
  EXPECT_EQ(readFile("readOnly.txt"), "old");
  EXPECT_EQ(readFile("noBits.txt"), "old");
  EXPECT_EQ(here.names(), (std::vector<std::string>{"folder", "noBits.txt", "readOnly.txt"}));
}

TEST(safeFileReplacementReplacing, FailedWriteLeavesTheOldFileAndNoTemporary) {
  scratchFolder here(scratchFolder::entered);
  writeFile("kept.txt", "old content");
  // The second value is the limit on file size in bytes. The 10000 bytes of content pass 4096, so
  // the write fails after it has begun. The child can hand back only a string, hence the failure
  // code as a number.
  const std::string outcome = inChildProcess({false, 4096}, [] {
    const std::string big(10000, 'x');
    return std::to_string(static_cast<int>(replaceWith("kept.txt", big)));
  });
  EXPECT_EQ(outcome, std::to_string(static_cast<int>(fileFailure::notWritten)));
  EXPECT_EQ(readFile("kept.txt"), "old content");
  EXPECT_EQ(here.names(), std::vector<std::string>{"kept.txt"});
}

// The last look before the rename: a file that another program changed
// since the new content was made from it keeps that change, and nothing of
// the new content stays.
TEST(safeFileReplacementReplacing, AFileChangedSinceItWasReadIsNotReplaced) {
  const struct {
    const char* what;
    std::function<void()> change;
    fileFailure failure;
    std::string after;
  } changes[] = {
      {"left alone", [] {}, fileFailure::none, "new "},
      {"appended to", [] { std::ofstream("bag.txt", std::ios::app) << "eel "; },
       fileFailure::changedMeanwhile, "ant eel "},
      {"replaced",
       [] {
         // "yak " is as long as "ant ", so the size cannot give this change away; the rename puts
         // a different file under the name.
         writeFile("other.txt", "yak ");
         std::filesystem::rename("other.txt", "bag.txt");
       },
       fileFailure::changedMeanwhile, "yak "},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    scratchFolder here(scratchFolder::entered);
    writeFile("bag.txt", "ant ");
    // The steps must keep this order: stamp the old file, prepare the new content, let the other
    // program's change happen, then place. The case without a change shows that preparing does not
    // itself spoil the stamp.
    struct stat asRead {};
    ASSERT_EQ(::lstat("bag.txt", &asRead), 0);
    preparedFile prepared;
    prepared.expectOldFile(fileStateStamp::of(asRead));
    ASSERT_TRUE(prepareReplacement(
                    fileNamed("bag.txt"), [](blockWriter& writer) { writer.write("new "); },
                    nullptr, prepared)
                    .succeeded());
    c.change();

    EXPECT_EQ(placePrepared(prepared, nullptr).failure, c.failure);
    EXPECT_EQ(readFile("bag.txt"), c.after);
    EXPECT_EQ(here.names(), std::vector<std::string>{"bag.txt"});
  }
}

// alice shares her bag with the group staff; bob writes it back.
TEST(safeFileReplacementReplacing, ASharedFileKeepsItsGroupOrIsNotReplaced) {
  // Giving a file to alice and becoming bob both need root, so without it the test is skipped, not
  // failed.
  if (auto reason = whyNobodyCannotRun()) GTEST_SKIP() << *reason;
  constexpr uid_t alice = 2001;
  constexpr gid_t staff = 2100;
  const someUser bob{2002, 2002, {}};
  const someUser bobInStaff{2002, 2002, {staff}};
  struct sharingCase {
    const char* what;
    someUser writer;
    mode_t mode;
    fileFailure outcome;
    uid_t ownerAfter;
    gid_t groupAfter;
  };
  // Bob becomes the owner whenever he replaces the file. As a member of staff he may pass the new
  // file to that group. Otherwise it would get his own group, and alice would be judged by the
  // bits for others: with 0662 these are 2, so she could write but not read, and the replacement
  // is refused; with 0666 they are 6, and she loses nothing.
  const sharingCase cases[] = {
      {"a member of the group: the group stays", bobInStaff, 0660, fileFailure::none, bob.user,
       staff},
      {"neither stays, and alice would lose her reading", bob, 0662, fileFailure::notWritten, alice,
       staff},
      {"neither stays, but everyone may read and write it", bob, 0666, fileFailure::none, bob.user,
       bob.group},
  };
  for (const sharingCase& c : cases) {
    SCOPED_TRACE(c.what);
    scratchFolder here(scratchFolder::entered);
    // Bob owns neither the folder nor the file. He needs write permission on the folder to make a
    // new file there and rename it over the old one.
    ASSERT_EQ(::chmod(".", 0777), 0);
    writeFile("shared.txt", "old words ");
    ASSERT_EQ(::chown("shared.txt", alice, staff), 0);
    // chmod is not cut by the umask, so group and other write bits such as those of 0662 arrive in
    // full.
    ASSERT_EQ(::chmod("shared.txt", c.mode), 0);

    EXPECT_EQ(replaceAs(c.writer, "shared.txt", "new words "), c.outcome);

    struct stat after {};
    ASSERT_EQ(::stat("shared.txt", &after), 0);
    EXPECT_EQ(after.st_uid, c.ownerAfter);
    EXPECT_EQ(after.st_gid, c.groupAfter);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(readFile("shared.txt"), c.outcome == fileFailure::none ? "new words " : "old words ");
    EXPECT_EQ(here.names(), std::vector<std::string>{"shared.txt"});
  }
}

// An access ACL as the system stores it, from (tag, permissions) entries; the
// ids of named entries do not matter here.
std::string accessListOf(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& entries) {
  // The braces give four single characters, so the zero bytes are part of the string; a string
  // literal would end at the first of them.
  std::string list = {2, 0, 0, 0};  // version 2, little-endian
  for (const auto& [tag, permissions] : entries) {
    // An entry is two bytes of tag, two of permissions and four of id, low byte first. Tag 0x40
    // with permission 4 becomes 40 00 04 00 and four zero bytes. Permissions stay below 8, so
    // their high byte is always zero.
    const char entry[8] = {static_cast<char>(tag & 0xff),
                           static_cast<char>(tag >> 8),
                           static_cast<char>(permissions),
                           0,
                           0,
                           0,
                           0,
                           0};
    list.append(entry, sizeof entry);
  }
  return list;
}

// A file system that keeps no ACL refuses it as this system refuses one
// with an entry of a kind it does not know: the bits must then not give the
// owning group what only the mask gave.
TEST(safeFileReplacementOutputAccess, WhereTheListCannotBeKeptTheBitsGiveWhatItsOwnEntriesGave) {
  constexpr std::uint16_t owner = 0x01, namedUser = 0x02, owningGroup = 0x04, mask = 0x10,
                          others = 0x20, unknownKind = 0x40;
  // The owning group's real rights are its own entry cut by the mask, not the group bits of the
  // mode. In the first case 0 under mask 4 leaves 0, so 0640 must come out as 0600; in the second
  // 6 under mask 4 leaves 4, and 0640 stays.
  const struct {
    const char* what;
    mode_t mode;  // as the bag shows it: its group bits are the mask
    std::vector<std::pair<std::uint16_t, std::uint16_t>> entries;
    mode_t outputMode;
  } cases[] = {
      {"a named user, the owning group shut out",
       0640,
       {{owner, 6}, {namedUser, 4}, {owningGroup, 0}, {mask, 4}, {others, 0}},
       0600},
      {"the owning group masked down to reading",
       0640,
       {{owner, 6}, {owningGroup, 6}, {mask, 4}, {others, 0}},
       0640},
      {"others may read", 0644, {{owner, 6}, {owningGroup, 4}, {mask, 4}, {others, 4}}, 0644},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    scratchFolder here(scratchFolder::entered);
    accessToGive access(test.mode);
    auto entries = test.entries;
    entries.push_back({unknownKind, 4});
    access.accessControlList = accessListOf(entries);
    std::string createdAs;
    // 022 takes away none of the bits in the expected modes, so a difference can come only from
    // how the list was turned into bits.
    const mode_t previous = ::umask(022);
    const fileOutcome outcome = createFileWhole(
        "out.txt", access, [](blockWriter& writer) { writer.write("drawn "); }, createdAs);
    ::umask(previous);
    EXPECT_EQ(outcome.failure, fileFailure::none);
    EXPECT_EQ(permissionBits("out.txt"), test.outputMode);
  }
}

// A number after the last hyphen is counted on as a number, so 9 is followed by 10; a name without
// one gets "-2". The "b" of "a-b.txt" is no number and stays. A dot in a folder's name or at the
// start of the file name does not begin an extension.
TEST(safeFileReplacementNextName, CountsOnBeforeTheExtension) {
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

TEST(safeFileReplacementCreatedFiles, AppearWholeUnderTheFirstFreeNameWithTheirPermissionBits) {
  scratchFolder here(scratchFolder::entered);
  std::string createdAs;
  EXPECT_EQ(createWith("out.txt", "first", createdAs), fileFailure::none);
  EXPECT_EQ(createdAs, "out.txt");
  // The name is taken by now, so the second file moves on to the next one. createdAs tells the
  // caller which name was really used, and the first file must keep its content.
  EXPECT_EQ(createWith("out.txt", "second", createdAs), fileFailure::none);
  EXPECT_EQ(createdAs, "out-2.txt");
  EXPECT_EQ(readFile("out.txt"), "first");
  EXPECT_EQ(readFile("out-2.txt"), "second");
  EXPECT_EQ(permissionBits("out-2.txt"), 0640u);
  EXPECT_EQ(here.names(), (std::vector<std::string>{"out-2.txt", "out.txt"}));
}

TEST(safeFileReplacementCreatedFiles, ThatFailHalfWayLeaveNothing) {
  scratchFolder here(scratchFolder::entered);
  // 1000 bytes against a limit of 100 make the write fail part way. The folder must then be empty,
  // with neither out.txt nor a temporary file in it.
  const std::string result = inChildProcess({false, 100}, [] {
    std::string createdAs;
    return std::to_string(
        static_cast<int>(createWith("out.txt", std::string(1000, 'x'), createdAs)));
  });
  EXPECT_EQ(result, std::to_string(static_cast<int>(fileFailure::notWritten)));
  EXPECT_TRUE(here.names().empty());
}
