#include "standardInputCopy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "blockWriter.h"
#include "temporaryFile.h"
#include "wordReading.h"

namespace {

std::string nameOfDescriptor(int fd) { return "/dev/fd/" + std::to_string(fd); }

// Where a copy may be made: the system's folder for temporary files.
std::string temporaryFolder() {
  const char* const named = std::getenv("TMPDIR");
  return named != nullptr && *named != '\0' ? named : "/tmp";
}

// Copies from where from stands to its end into to. False, with errno, when
// a read or a write fails.
bool copyToTheEnd(int from, int to) {
  std::unique_ptr<char[]> block(new char[wordReading::blockSize]);
  blockWriter writer(to);
  std::string piece;
  for (;;) {
    const long got = wordReading::readBlock(from, block.get());
    if (got < 0) return false;
    if (got == 0) break;
    piece.assign(block.get(), static_cast<std::size_t>(got));
    writer.write(piece);
  }
  return writer.finish();
}

}  // namespace

standardInputCopy::standardInputCopy() : whyNotTaken(EBADF) {}
standardInputCopy::standardInputCopy(standardInputCopy&&) noexcept = default;
standardInputCopy& standardInputCopy::operator=(standardInputCopy&&) noexcept = default;
standardInputCopy::~standardInputCopy() = default;

standardInputCopy standardInputCopy::take() {
  standardInputCopy taken;
  struct stat status {};
  if (::fstat(STDIN_FILENO, &status) != 0) {
    taken.whyNotTaken = errno;
    return taken;
  }
  taken.whyNotTaken = 0;
  taken.isRegularFile = S_ISREG(status.st_mode);
  taken.device = status.st_dev;
  taken.inode = status.st_ino;
  // A regular file holds still: it is read in place, under the lock.
  if (taken.isRegularFile && ::lseek(STDIN_FILENO, 0, SEEK_CUR) == 0) return taken;
  taken.copy.reset(new temporaryFile(temporaryFolder(), "lextumbler-input"));
  if (!taken.copy->isOpen() || !copyToTheEnd(STDIN_FILENO, taken.copy->get())) {
    taken.whyNotTaken = errno;
    taken.copy.reset();
  }
  return taken;
}

std::string standardInputCopy::nameToRead() {
  if (readOnce) return "/dev/null";
  readOnce = true;
  return nameOfDescriptor(copy ? copy->get() : STDIN_FILENO);
}

bool standardInputCopy::isTheFileAt(const std::string& path) const {
  struct stat status {};
  return isRegularFile && ::stat(path.c_str(), &status) == 0 && status.st_dev == device &&
         status.st_ino == inode;
}
