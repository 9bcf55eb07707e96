// The bag's lock in this process: what it locks, what it makes and removes,
// what it refuses, and a file replaced while the lock was waited for. Another
// open of the same file stands for another process: flock locks belong to
// an open file, not to a process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "bagLock.h"
#include "fileDescriptor.h"
#include "scratchFolder.h"

namespace {

using namespace std::chrono_literals;

// Which lock another open of name can take now: "none", "shared" or "any";
// "no file" when there is nothing to open.
std::string locksFreeFor(const std::filesystem::path& name) {
  const fileDescriptor other(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!other.isOpen()) return "no file";
  if (::flock(other.get(), LOCK_EX | LOCK_NB) == 0) return "any";
  return ::flock(other.get(), LOCK_SH | LOCK_NB) == 0 ? "shared" : "none";
}

TEST(bagLockTaking, LocksTheBagFileItselfMakesAMissingOneOnlyToChangeItAndRefusesWhatIsNotAFile) {
  struct lockCase {
    const char* what;
    std::function<void(const scratchFolder&)> prepare;
    std::string name;  // the bag's name, as given
    bagUse use;
    int error;                  // 0: the action may go on
    std::string freeWhileHeld;  // at the file the name leads to
    std::string leftAfter;      // the file's content after the lock went; "<none>" when gone
  };
  const auto bag = [](const scratchFolder& f) { f.write("bag.txt", "ant "); };
  const lockCase cases[] = {
      {"a bag to change", bag, "bag.txt", bagUse::changing, 0, "none", "ant "},
      {"a bag to read", bag, "bag.txt", bagUse::reading, 0, "shared", "ant "},
      {"a link to the bag: the file at its end",
       [&](const scratchFolder& f) {
         bag(f);
         std::filesystem::create_symlink("bag.txt", f / "link.txt");
       },
       "link.txt", bagUse::changing, 0, "none", "ant "},
      {"no bag, to read: nothing made", [](const scratchFolder&) {}, "bag.txt", bagUse::reading, 0,
       "no file", "<none>"},
      {"no bag, to change: made to be locked, gone again when not written",
       [](const scratchFolder&) {}, "bag.txt", bagUse::changing, 0, "none", "<none>"},
      {"no folder to make it in", [](const scratchFolder&) {}, "gone/bag.txt", bagUse::changing,
       ENOENT, "no file", "<none>"},
      {"a folder", [](const scratchFolder& f) { std::filesystem::create_directory(f / "bag.txt"); },
       "bag.txt", bagUse::changing, EISDIR, "any", "<none>"},
      {"a FIFO without a writer, to change",
       [](const scratchFolder& f) { ASSERT_EQ(::mkfifo((f / "bag.txt").c_str(), 0600), 0); },
       "bag.txt", bagUse::changing, EINVAL, "any", "<none>"},
      {"a FIFO without a writer, to read",
       [](const scratchFolder& f) { ASSERT_EQ(::mkfifo((f / "bag.txt").c_str(), 0600), 0); },
       "bag.txt", bagUse::reading, EINVAL, "any", "<none>"},
  };
  for (const lockCase& c : cases) {
    SCOPED_TRACE(c.what);
    scratchFolder folder(scratchFolder::entered);
    c.prepare(folder);
    const std::filesystem::path file = folder / "bag.txt";
    {
      const bagPath path = resolveBagPath(c.name);
      const bagLock lock(path, c.use);
      EXPECT_EQ(lock.isHeld(), c.error == 0);
      EXPECT_EQ(lock.outcome().error, c.error);
      EXPECT_EQ(lock.outcome().fileName, c.name);
      if (c.error == 0 && c.freeWhileHeld == "none") {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        EXPECT_EQ(permissionBits(file), 0666 & ~mask);
      }
      if (std::filesystem::is_regular_file(file) || c.freeWhileHeld == "no file") {
        EXPECT_EQ(locksFreeFor(file), c.freeWhileHeld);
      }
    }
    if (std::filesystem::is_regular_file(file) || !std::filesystem::exists(file)) {
      EXPECT_EQ(std::filesystem::exists(file) ? readFile(file) : "<none>", c.leftAfter);
      EXPECT_EQ(locksFreeFor(file), std::filesystem::exists(file) ? "any" : "no file");
    }
  }
}

TEST(bagLockTaking, AMadeBagThatWasWrittenStays) {
  scratchFolder folder(scratchFolder::entered);
  {
    const bagPath path = resolveBagPath("bag.txt");
    const bagLock lock(path, bagUse::changing);
    ASSERT_TRUE(lock.isHeld());
    folder.write("new.txt", "ant ");
    std::filesystem::rename(folder / "new.txt", folder / "bag.txt");  // as a write-back does
  }
  EXPECT_EQ(readFile(folder / "bag.txt"), "ant ");
}

TEST(bagLockTaking, ABagReplacedWhileTheLockWasAwaitedIsLockedAnew) {
  scratchFolder folder(scratchFolder::entered);
  folder.write("bag.txt", "old ");
  // Another lextumbler holds the old file, and replaces it before it lets go.
  const fileDescriptor holder(::open("bag.txt", O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  std::string lockedContent;
  std::thread waiter([&] {
    const bagPath path = resolveBagPath("bag.txt");
    const bagLock lock(path, bagUse::changing);
    if (!lock.isHeld()) return;
    lockedContent = readFile(folder / "bag.txt") + "/" + locksFreeFor(folder / "bag.txt");
  });
  std::this_thread::sleep_for(100ms);
  folder.write("new.txt", "new ");
  std::filesystem::rename(folder / "new.txt", folder / "bag.txt");
  ::flock(holder.get(), LOCK_UN);
  waiter.join();
  EXPECT_EQ(lockedContent, "new /none");
}

// The holder itself put a new file in the bag's place, as a recovery that
// finishes a commit does: the lock moves to the new file, so that nobody
// else can take it while the holder goes on.
TEST(bagLockTaking, TheHolderFollowsAFileItPutInTheBagsPlace) {
  scratchFolder folder(scratchFolder::entered);
  folder.write("bag.txt", "old ");
  const fileDescriptor oldFile(::open("bag.txt", O_RDONLY | O_CLOEXEC));
  const bagPath path = resolveBagPath("bag.txt");
  bagLock lock(path, bagUse::changing);
  ASSERT_TRUE(lock.isHeld());
  folder.write("new.txt", "new ");
  std::filesystem::rename(folder / "new.txt", folder / "bag.txt");
  EXPECT_EQ(locksFreeFor(folder / "bag.txt"), "any") << "before following";
  lock.followReplacement();
  EXPECT_TRUE(lock.isHeld());
  EXPECT_EQ(locksFreeFor(folder / "bag.txt"), "none");
  EXPECT_EQ(::flock(oldFile.get(), LOCK_EX | LOCK_NB), 0) << "the old file is still locked";
}

}  // namespace
