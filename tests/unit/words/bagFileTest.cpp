// What tells one state of the bag file from another: two looks are the same
// state only where every part of the stamp agrees.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "bagFile.h"

TEST(fileStateStampOf, TwoLooksAreTheSameStateOnlyWhereEveryPartAgrees) {
  struct stat seen {};
  seen.st_dev = 2049;
  seen.st_ino = 131;
  seen.st_size = 48;
  seen.st_mtim = {1362492429, 500};
  seen.st_ctim = {1362492429, 700};
  const struct {
    const char* what;
    std::function<void(struct stat&)> change;
  } cases[] = {
      // A file moved in from elsewhere (mv) under the same name and with
      // the same size and times is another file all the same.
      {"another inode", [](struct stat& s) { s.st_ino = 132; }},
      {"another device", [](struct stat& s) { s.st_dev = 2050; }},
      {"another size", [](struct stat& s) { s.st_size = 49; }},
      {"another modification second", [](struct stat& s) { s.st_mtim.tv_sec += 1; }},
      {"another modification nanosecond", [](struct stat& s) { s.st_mtim.tv_nsec += 1; }},
      {"another change second", [](struct stat& s) { s.st_ctim.tv_sec += 1; }},
      {"another change nanosecond", [](struct stat& s) { s.st_ctim.tv_nsec += 1; }},
  };
  EXPECT_EQ(fileStateStamp::of(seen), fileStateStamp::of(seen));
  for (const auto& c : cases) {
    struct stat other = seen;
    c.change(other);
    EXPECT_NE(fileStateStamp::of(other), fileStateStamp::of(seen)) << c.what;
  }
}
