/*
 * Reads blocks from a descriptor and counts words and blanks by bit masks, one bit per byte of a
 * group.
 */
#include "wordReading.h"

#include <unistd.h>

#include <cerrno>

#include "bitCounting.h"

using wordReading::blockSize;

// Tries again when a signal interrupts the read; 0 means the end, a negative result a failure.
long wordReading::readBlock(int fd, char* block) {
  for (;;) {
    const ssize_t got = ::read(fd, block, blockSize);
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool countWordsIn(int fd, std::size_t& count) {
  // Rewinds for the reading that follows, so a pipe, which cannot seek, gives false.
  return countWordsToTheEnd(fd, count) && ::lseek(fd, 0, SEEK_SET) == 0;
}

WITH_BIT_COUNTING_INSTRUCTION bool countWordsToTheEnd(int fd, std::size_t& count) {
  count = 0;
  return forEachGroupIn(fd, [&count](const char*, long, std::uint64_t wordBytes, bool wordBefore) {
    // Edges that are word bytes are first bytes: "ab cd" counts 2. wordBefore keeps a word running
    // across two groups from counting twice.
    const std::uint64_t starts = wordReading::wordEdges(wordBytes, wordBefore) & wordBytes;
    count += static_cast<std::size_t>(__builtin_popcountll(starts));
  });
}

WITH_BIT_COUNTING_INSTRUCTION std::size_t wordReading::wordSpaceIn(const char* bytes,
                                                                   std::size_t count) {
  std::size_t spaces = 0;
  for (std::size_t group = 0; group < count; group += groupSize) {
    const long inGroup = static_cast<long>(std::min<std::size_t>(groupSize, count - group));
    const std::uint64_t wordBytes = wordBytesOfGroup(bytes + group, inGroup);
    // Masks off bits past the end, which would count as blanks: 3 bytes give binary 111. A full
    // group is set apart because shifting by all 64 bits is undefined.
    const std::uint64_t ofGroup =
        inGroup == groupSize ? ~std::uint64_t{0} : (std::uint64_t{1} << inGroup) - 1;
    spaces += static_cast<std::size_t>(__builtin_popcountll(~wordBytes & ofGroup));
  }
  return spaces;
}
