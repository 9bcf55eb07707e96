// Links that may be followed: in a folder shared with everyone, only the
// runner's and the folder owner's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "programRun.h"
#include "scratchFolder.h"
#include "trustedLinks.h"

namespace {

constexpr uid_t nobodyUser = 65534;

}  // namespace

TEST(trustedLinksFollowing, InAStickyFolderForAllOnlyTheRunnersAndTheFolderOwnersLinksAreFollowed) {
  if (!!whyNobodyCannotRun()) GTEST_SKIP() << "needs root to give links to another user";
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
      {"shared", 0, true},            // the runner's own link
      {"shared", nobodyUser, false},  // planted by another user
      {"private", nobodyUser, true},  // a folder not shared with everyone
  };
  for (const auto& test : cases) {
    const std::string link = std::string(test.folder) + "/bag.txt";
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink("../private/target.txt", link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), test.linkOwner, test.linkOwner), 0);
    std::string target;
    const stepOutcome followed = followTrustedLinks(link, target);
    EXPECT_EQ(followed.succeeded(), test.followed) << link << " of " << test.linkOwner;
    if (test.followed) {
      EXPECT_EQ(target, std::string(test.folder) + "/../private/target.txt");
    } else {
      EXPECT_EQ(followed.error(), EACCES);
    }
  }
}
