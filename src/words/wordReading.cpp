#include "wordReading.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bitCounting.h"

using wordReading::blockSize;

long wordReading::readBlock(int fd, char* block) {
  for (;;) {
    const ssize_t got = ::read(fd, block, blockSize);
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool countWordsIn(int fd, std::size_t& count, progress* read) {
  return countWordsToTheEnd(fd, count, read) && ::lseek(fd, 0, SEEK_SET) == 0;
}

namespace {

// The count of countWordsToTheEnd; where nulFound is given, it stops at the
// first block that holds a NUL byte and sets *nulFound.
WITH_BIT_COUNTING_INSTRUCTION bool countWordsUpTo(int fd, std::size_t& count, bool* nulFound,
                                                  progress* read) {
  // Written out rather than through forEachGroupIn: the count must be built
  // with the bit counting instruction, which a function handed in is not.
  std::unique_ptr<char[]> block(new char[blockSize]);
  count = 0;
  bool inWord = false;  // the start of the file counts as white space
  for (;;) {
    const long got = wordReading::readBlock(fd, block.get());
    if (got < 0) return false;
    if (got == 0) return true;
    if (read != nullptr) read->advanceBy(static_cast<std::uint64_t>(got));
    if (nulFound != nullptr &&
        std::memchr(block.get(), '\0', static_cast<std::size_t>(got)) != nullptr) {
      *nulFound = true;
      return true;
    }
    for (long group = 0; group < got; group += wordReading::groupSize) {
      const std::uint64_t wordBytes = wordReading::wordBytesOfGroup(
          block.get() + group, std::min(wordReading::groupSize, got - group));
      const std::uint64_t starts = wordReading::wordEdges(wordBytes, inWord) & wordBytes;
      count += static_cast<std::size_t>(__builtin_popcountll(starts));
      inWord = (wordBytes >> 63) != 0;
    }
  }
}

}  // namespace

bool countWordsToTheEnd(int fd, std::size_t& count, progress* read) {
  return countWordsUpTo(fd, count, nullptr, read);
}

bool countWordsOfText(int fd, std::size_t& count, bool& holdsNul, progress* read) {
  holdsNul = false;
  return countWordsUpTo(fd, count, &holdsNul, read) && (holdsNul || ::lseek(fd, 0, SEEK_SET) == 0);
}

WITH_BIT_COUNTING_INSTRUCTION std::size_t wordReading::wordSpaceIn(const char* bytes,
                                                                   std::size_t count) {
  std::size_t spaces = 0;
  for (std::size_t group = 0; group < count; group += groupSize) {
    const long inGroup = static_cast<long>(std::min<std::size_t>(groupSize, count - group));
    const std::uint64_t wordBytes = wordBytesOfGroup(bytes + group, inGroup);
    const std::uint64_t ofGroup =
        inGroup == groupSize ? ~std::uint64_t{0} : (std::uint64_t{1} << inGroup) - 1;
    spaces += static_cast<std::size_t>(__builtin_popcountll(~wordBytes & ofGroup));
  }
  return spaces;
}
