// Marked names nobody can take in advance, and the rule for which files
// under them are ours.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fileDescriptor.h"
#include "markedFiles.h"
#include "scratchFolder.h"

// Makes marked names and asks isMarkedNameOf whether each belongs to a given base name and kind,
// then tries files of several sorts in a scratch folder with openIfOurs. There the rule is worked
// out first, from the open folder and the bag's name, and then handed to each open. The two tests
// share no state.
TEST(markedFilesNames, EachNameIsNewFitsOneNameAndIsKnownAgainForItsBagAndKindAlone) {
  const std::string longName(NAME_MAX, 'a');
  struct nameCase {
    const char* what;
    std::string baseName;
  };
  for (const nameCase& c : {nameCase{"a short name", "thing3.txt"},
                            nameCase{"a name as long as one may be", longName}}) {
    SCOPED_TRACE(c.what);
    const std::string first = randomMarkedName(c.baseName, "commit");
    const std::string second = randomMarkedName(c.baseName, "commit");
    EXPECT_NE(first, second);
    // The long base name already fills NAME_MAX, so it must be shortened to make room for the mark
    // and still be known again.
    EXPECT_LE(first.size(), static_cast<std::size_t>(NAME_MAX));
    EXPECT_TRUE(isMarkedNameOf(first, c.baseName, "commit"));
    EXPECT_FALSE(isMarkedNameOf(first, c.baseName, "prepared"));
    EXPECT_FALSE(isMarkedNameOf(first, "other.txt", "commit"));
    // One character too few or too many is enough to be refused: a matching beginning does not
    // make a name ours.
    EXPECT_FALSE(isMarkedNameOf(first.substr(0, first.size() - 1), c.baseName, "commit"));
    EXPECT_FALSE(isMarkedNameOf(first + "x", c.baseName, "commit"));
  }
  // Two long names alike for as long as a shortened name keeps are still
  // told apart.
  const std::string oneBag = longName.substr(0, 240) + "1";
  // Both names have 241 characters and differ in the last alone, so keeping just their beginnings
  // would make them look the same.
  const std::string otherBag = longName.substr(0, 240) + "2";
  EXPECT_FALSE(isMarkedNameOf(randomMarkedName(oneBag, "commit"), otherBag, "commit"));
}

TEST(markedFilesOwnership, OnlyAPlainFileWithOneLinkOfAnAcceptedUserIsOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  scratchFolder folder;
  folder.write("thing3.txt", "words ");
  folder.write("ours", "");
  folder.write("linked", "");
  // From here "linked" has a link count of 2. The symbolic link below leads to "ours", which
  // passes by itself, so its refusal shows that links are not followed.
  ASSERT_EQ(::link((folder / "linked").c_str(), (folder / "second link").c_str()), 0);
  ASSERT_EQ(::symlink("ours", (folder / "a link").c_str()), 0);
  ASSERT_EQ(::mkdir((folder / "a folder").c_str(), 0700), 0);
  folder.write("a stranger's", "");
  // A user who may write neither the bag nor its folder.
  ASSERT_EQ(::chown((folder / "a stranger's").c_str(), 12345, 12345), 0);
  const fileDescriptor opened(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
  const ownershipRule rule = ownershipRuleFor(opened.get(), "thing3.txt");
  struct ownershipCase {
    const char* name;
    bool ours;
  };
  for (const ownershipCase& c :
       {ownershipCase{"ours", true}, ownershipCase{"linked", false}, ownershipCase{"a link", false},
        ownershipCase{"a folder", false}, ownershipCase{"a stranger's", false}}) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, so that no answer is carried over from the one before.
    struct stat status {};
    bool lookedAtOurs = false;
    const fileDescriptor file =
        openIfOurs(opened.get(), c.name, rule, O_RDONLY, status, lookedAtOurs);
    EXPECT_EQ(file.isOpen(), c.ours);
    EXPECT_EQ(lookedAtOurs, c.ours);
  }
}
