#include "wordReading.h"

#include <unistd.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <cerrno>
#include <cstring>
#include <new>

#include "bitCounting.h"

using wordReading::blockSize;

long wordReading::readBlock(int fd, char* block, stepOutcome& failure) {
  for (;;) {
    const ssize_t got = ::read(fd, block, blockSize);
    if (got >= 0) return got;
    if (errno != EINTR) {
      failure = stepOutcome::ofFailedCall();
      return got;
    }
  }
}

namespace {
// Back to the start of the file, for the reading that follows a count.
stepOutcome rewind(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return stepOutcome::ofFailedCall();
  return stepOutcome::done();
}
}  // namespace

stepOutcome countWordsIn(int fd, std::size_t& count, progress* read) {
  const stepOutcome counted = countWordsToTheEnd(fd, count, read);
  if (!counted) return counted;
  return rewind(fd);
}

namespace {

constexpr std::align_val_t pageAlignment{4096};

}  // namespace

void wordReading::readBlockRelease::operator()(char* block) const {
  ::operator delete[](block, pageAlignment);
}

wordReading::readBlockMemory wordReading::newReadBlock() {
  return readBlockMemory(static_cast<char*>(::operator new[](blockSize, pageAlignment)));
}

namespace {

// A byte at a time: the rule itself, and the bytes after the last whole
// group of the faster ways.
std::size_t wordStartsByteByByte(const char* bytes, std::size_t count, bool& wordBefore) {
  std::size_t starts = 0;
  bool inWord = wordBefore;
  for (std::size_t at = 0; at < count; ++at) {
    const bool inWordNow = !isWordSpace(bytes[at]);
    starts += static_cast<std::size_t>(inWordNow && !inWord);
    inWord = inWordNow;
  }
  wordBefore = inWord;
  return starts;
}

// The words that start in a group of 64 bytes, given which bytes belong to
// words; inWord (1 or 0) tells of the byte before the group, and then of the
// group's last byte. Built into each way, with its bit counting instruction.
inline __attribute__((always_inline)) std::size_t startsInGroup(std::uint64_t wordBytes,
                                                                std::uint64_t& inWord) {
  const std::uint64_t starts = wordBytes & ~((wordBytes << 1) | inWord);
  inWord = wordBytes >> 63;
  return static_cast<std::size_t>(__builtin_popcountll(starts));
}

// A way of counting that looks at whole groups of 64 bytes only (count a
// multiple of 64), made whole: the bytes after the last whole group are
// counted a byte at a time.
template <std::size_t (*inWholeGroups)(const char*, std::size_t, std::uint64_t&)>
std::size_t wordStartsWithTheRest(const char* bytes, std::size_t count, bool& wordBefore) {
  const std::size_t whole = count - count % wordReading::groupSize;
  std::uint64_t inWord = wordBefore;
  const std::size_t starts = inWholeGroups(bytes, whole, inWord);
  wordBefore = inWord != 0;
  return starts + wordStartsByteByByte(bytes + whole, count - whole, wordBefore);
}

// 16 bytes a step with SSE2, which every x86-64 processor has
// (wordReading::wordBytesOfGroup).
WITH_BIT_COUNTING_INSTRUCTION std::size_t startsInGroups(const char* bytes, std::size_t count,
                                                         std::uint64_t& inWord) {
  std::size_t starts = 0;
  for (std::size_t at = 0; at < count; at += wordReading::groupSize) {
    starts +=
        startsInGroup(wordReading::wordBytesOfGroup(bytes + at, wordReading::groupSize), inWord);
  }
  return starts;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define WITH_WORD_STARTS_IN_AVX2 1

// For each low half of a byte (0 to 15), the one white space byte that ends
// in it, or a byte that does not (so that no byte can equal it). A byte is
// then white space exactly when it equals the entry of its low half: the
// shuffle that looks the entries up gives 0 for the bytes from 128 up,
// which no white space byte is.
struct spaceByLowHalf {
  char entry[16];
  constexpr spaceByLowHalf() : entry() {
    for (int half = 0; half < 16; ++half) entry[half] = static_cast<char>(half == 0 ? 1 : 0);
    for (const char* byte = wordSpaceBytes; *byte != '\0'; ++byte) {
      entry[static_cast<unsigned char>(*byte) % 16] = *byte;
    }
  }
};
constexpr spaceByLowHalf spaceTable{};

// Whether spaceTable says exactly what wordSpace says, for all 256 bytes:
// each white space byte below 128 and alone in its low half.
constexpr bool spaceTableIsWordSpace() {
  for (int byte = 0; byte < 256; ++byte) {
    const bool fromTable = byte < 128 && spaceTable.entry[byte % 16] == static_cast<char>(byte);
    if (fromTable != wordSpace.holds[byte]) return false;
  }
  return true;
}
static_assert(spaceTableIsWordSpace(), "the white space bytes differ in their low halves");

// 32 bytes a step: a shuffle and a compare find the white space of 32
// bytes, one bit a byte.
__attribute__((target("avx2,popcnt"))) std::size_t startsInGroupsWithAvx2(const char* bytes,
                                                                          std::size_t count,
                                                                          std::uint64_t& inWord) {
  const __m128i lane = _mm_loadu_si128(reinterpret_cast<const __m128i*>(spaceTable.entry));
  const __m256i table = _mm256_broadcastsi128_si256(lane);
  std::size_t starts = 0;
  for (std::size_t at = 0; at < count; at += wordReading::groupSize) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at + 32));
    const auto lowSpace = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, low), low)));
    const auto highSpace = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, high), high)));
    starts += startsInGroup(~(lowSpace | (std::uint64_t{highSpace} << 32)), inWord);
  }
  return starts;
}
#endif

std::size_t (*fastestWordStarts())(const char*, std::size_t, bool&) {
  return wordReading::wordStartCountersHere().back().countStarts;
}

}  // namespace

std::vector<wordReading::wordStartCounter> wordReading::wordStartCountersHere() {
  std::vector<wordStartCounter> ways{{"byte by byte", wordStartsByteByByte},
                                     {"groups of 64", wordStartsWithTheRest<startsInGroups>}};
#ifdef WITH_WORD_STARTS_IN_AVX2
  // Asks the processor, and for AVX2 also whether the system keeps its wide
  // registers across task switches; at any time, the program's start too.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) {
    ways.push_back({"AVX2", wordStartsWithTheRest<startsInGroupsWithAvx2>});
  }
#endif
  return ways;
}

std::size_t wordReading::countWordStarts(const char* bytes, std::size_t count, bool& wordBefore) {
  static const auto fastest = fastestWordStarts();
  return fastest(bytes, count, wordBefore);
}

namespace {

// The count of countWordsToTheEnd; where nulFound is given, it stops at the
// first block that holds a NUL byte and sets *nulFound.
stepOutcome countWordsUpTo(int fd, std::size_t& count, bool* nulFound, progress* read) {
  const wordReading::readBlockMemory block = wordReading::newReadBlock();
  count = 0;
  bool inWord = false;  // the start of the file counts as white space
  for (;;) {
    stepOutcome failure;
    const long got = wordReading::readBlock(fd, block.get(), failure);
    if (got < 0) return failure;
    if (got == 0) return stepOutcome::done();
    if (read != nullptr) read->advanceBy(static_cast<std::uint64_t>(got));
    if (nulFound != nullptr &&
        std::memchr(block.get(), '\0', static_cast<std::size_t>(got)) != nullptr) {
      *nulFound = true;
      return stepOutcome::done();
    }
    count += wordReading::countWordStarts(block.get(), static_cast<std::size_t>(got), inWord);
  }
}

}  // namespace

stepOutcome countWordsToTheEnd(int fd, std::size_t& count, progress* read) {
  return countWordsUpTo(fd, count, nullptr, read);
}

stepOutcome countWordsOfText(int fd, std::size_t& count, bool& holdsNul, progress* read) {
  holdsNul = false;
  const stepOutcome counted = countWordsUpTo(fd, count, &holdsNul, read);
  if (!counted || holdsNul) return counted;
  return rewind(fd);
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
