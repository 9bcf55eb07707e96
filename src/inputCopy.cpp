#include "inputCopy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "blockWriter.h"
#include "temporaryFile.h"
#include "wordReading.h"

namespace {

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
  for (;;) {
    const long got = wordReading::readBlock(from, block.get());
    if (got < 0) return false;
    if (got == 0) break;
    writer.write(block.get(), static_cast<std::size_t>(got));
  }
  return writer.finish();
}

}  // namespace

inputCopy::inputCopy() : whyNotTaken(EBADF) {}
inputCopy::inputCopy(inputCopy&&) noexcept = default;
inputCopy& inputCopy::operator=(inputCopy&&) noexcept = default;
inputCopy::~inputCopy() = default;

inputCopy inputCopy::atItsEnd() {
  inputCopy taken;
  taken.whyNotTaken = 0;
  return taken;
}

inputCopy inputCopy::ofStandardInput() {
  struct stat status {};
  if (::fstat(STDIN_FILENO, &status) != 0) {
    inputCopy notTaken;
    notTaken.whyNotTaken = errno;
    return notTaken;
  }
  // A regular file holds still: it is read in place, under the lock.
  if (S_ISREG(status.st_mode) && ::lseek(STDIN_FILENO, 0, SEEK_CUR) == 0) {
    inputCopy inPlace;
    inPlace.whyNotTaken = 0;
    inPlace.readInPlace = true;
    return inPlace;
  }
  return takeWhole(STDIN_FILENO);
}

inputCopy inputCopy::takeWhole(int from) {
  inputCopy taken;
  taken.whyNotTaken = 0;
  taken.copy.reset(new temporaryFile(temporaryFolder(), "lextumbler-input"));
  if (!taken.copy->isOpen() || !copyToTheEnd(from, taken.copy->get())) {
    taken.whyNotTaken = errno;
    taken.copy.reset();
  }
  return taken;
}

int inputCopy::descriptor() const {
  if (readInPlace) return STDIN_FILENO;
  return copy ? copy->get() : -1;
}
