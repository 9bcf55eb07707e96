// Splitting word files into words: what white space is, and a reader that
// hands over each word of a file, looking at 64 bytes at a time.
#ifndef LEXTUMBLER_WORD_READING_H
#define LEXTUMBLER_WORD_READING_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "progress.h"
#include "stepOutcome.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The bytes that separate words, and the only ones: blank, horizontal tab,
// line feed, vertical tab, form feed and carriage return. Every other byte,
// NUL and bytes above 127 included, belongs to a word. The reader, the
// write-back's count and the terminal's answers all take white space from here.
constexpr char wordSpaceBytes[] = " \t\n\v\f\r";

// One flag a byte value, made from wordSpaceBytes.
struct wordSpaceTable {
  bool holds[256];
  constexpr wordSpaceTable() : holds() {
    for (const char* byte = wordSpaceBytes; *byte != '\0'; ++byte) {
      holds[static_cast<unsigned char>(*byte)] = true;
    }
  }
};
inline constexpr wordSpaceTable wordSpace{};

// True for exactly the bytes of wordSpaceBytes.
inline bool isWordSpace(char c) { return wordSpace.holds[static_cast<unsigned char>(c)]; }

// Reads the file from where it stands to its end and hands each word to
// takeWord(const char* word, std::size_t length), in file order. Fails,
// with the read's cause, when a read fails before the end; the words handed
// over until then stay handed over. An empty file, or one of white space alone, hands over
// nothing and is not an error. The bytes of each block read are told to
// read, where given; so too by every reading function below.
template <typename wordTaker>
stepOutcome forEachWordIn(int fd, wordTaker&& takeWord, progress* read = nullptr);

// As forEachWordIn, but in constant memory however long a word is: each word
// is handed over in one or more pieces, in order, to
// takePiece(const char* bytes, std::size_t length, bool endsWord); the last
// piece of a word has endsWord true. A word that runs over the end of a
// block comes in several pieces, and only a piece that ends a word may be
// empty. The bytes stay valid only during the call. (forEachWordIn finds the
// words in the same way, written out on its own: it sets the pace of every
// load of the bag.)
template <typename pieceTaker>
stepOutcome forEachWordPieceIn(int fd, pieceTaker&& takePiece, progress* read = nullptr);

// Reads the file from where it stands to its end and hands it over 64 bytes
// at a time to takeGroup(const char* bytes, long count,
// std::uint64_t wordBytes, bool wordBefore): count bytes (1 to 64, fewer
// only at the end of a read), which of them belong to words (see
// wordReading::wordBytesOfGroup) and whether the byte before the group does.
// After the groups of each read, takeBlockEnd(const char* start, const
// char* end, bool wordGoesOn) is told where the bytes read lie (the next
// read overwrites them) and whether a word runs on past them. Fails with the
// cause when a read fails.
template <typename groupTaker, typename blockEndTaker>
stepOutcome forEachGroupIn(int fd, groupTaker&& takeGroup, blockEndTaker&& takeBlockEnd,
                           progress* read = nullptr);

// The number of words in an open regular file, which is read through and
// then rewound, so that a list can be given its size before it is filled.
// Fails with the cause, and the file's position is unknown, when a read
// fails or the file cannot be rewound (a pipe, say).
stepOutcome countWordsIn(int fd, std::size_t& count, progress* read = nullptr);

// As countWordsIn, for a file that is to hold text: reading stops at the
// first block that holds a NUL byte, which no text holds, and holdsNul then
// tells; count and the file's position then mean nothing.
stepOutcome countWordsOfText(int fd, std::size_t& count, bool& holdsNul, progress* read = nullptr);

// The number of words from where the file stands to its end, which is
// where it is left: any readable file, a pipe too. Fails with the cause
// when a read fails.
stepOutcome countWordsToTheEnd(int fd, std::size_t& count, progress* read = nullptr);

// How reading works, for forEachWordIn.
namespace wordReading {
// The vector test below finds white space as the blank and the bytes from
// tab (9) to carriage return (13); it must find just wordSpaceBytes.
constexpr bool isBlankOrTabToReturn() {
  for (int byte = 0; byte < 256; ++byte) {
    if (wordSpace.holds[byte] != (byte == ' ' || (byte >= '\t' && byte <= '\r'))) return false;
  }
  return true;
}
static_assert(isBlankOrTabToReturn(), "white space is the blank and tab to carriage return");

// Large enough that a bag of millions of words costs few system calls;
// small enough that a block is still in the processor's cache when its
// words are looked for, and that its memory costs few page faults.
constexpr std::size_t blockSize = std::size_t{256} << 10;
// Reads up to blockSize bytes; -1 when the read fails, failure then holding
// why.
long readBlock(int fd, char* block, stepOutcome& failure);

// Memory for one block that read() fills, blockSize bytes starting on a
// page. The kernel copies a file into memory that starts off a cache line
// several times slower than into memory that starts on one, and a plain
// new[] of this size starts 16 bytes past a page.
struct readBlockRelease {
  void operator()(char* block) const;
};
using readBlockMemory = std::unique_ptr<char[], readBlockRelease>;
// Throws std::bad_alloc.
readBlockMemory newReadBlock();

// The number of words that start among count bytes in memory: the word
// bytes that follow white space, the first byte counting as following white
// space unless wordBefore. wordBefore then tells whether the last byte
// belongs to a word, so that the count of a file is the sum of the counts of
// its blocks, one after another (it stays as it is when count is 0). Where
// the processor has vector instructions, 32 or 16 bytes are looked at in
// one step.
std::size_t countWordStarts(const char* bytes, std::size_t count, bool& wordBefore);

// One way of counting word starts. countWordStarts takes the fastest that
// the processor runs; each gives the same count.
struct wordStartCounter {
  const char* name;
  std::size_t (*countStarts)(const char* bytes, std::size_t count, bool& wordBefore);
};
// The ways that this processor runs: a byte at a time first, which runs
// everywhere, and the fastest last.
std::vector<wordStartCounter> wordStartCountersHere();

// Bytes are looked at in groups of 64, one bit a byte, lowest bit first: a
// word is then found with a few bit operations rather than a test a byte.
constexpr long groupSize = 64;

// The bits of the bytes of a group that belong to words. Only the first
// count bytes are read (1 to groupSize); the bits above them repeat the last
// byte's, so that no word seems to start or end there.
inline std::uint64_t wordBytesOfGroup(const char* bytes, long count) {
#if defined(__SSE2__)
  if (count == groupSize) {
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i four = _mm_set1_epi8(4);
    const __m128i blank = _mm_set1_epi8(' ');
    std::uint64_t space = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i byte =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + std::ptrdiff_t{16} * part));
      // Tab to carriage return are 9 to 13: less 9, at most 4 without sign.
      const __m128i fromTab = _mm_sub_epi8(byte, nine);
      const __m128i isControl = _mm_cmpeq_epi8(_mm_min_epu8(fromTab, four), fromTab);
      const __m128i isSpace = _mm_or_si128(isControl, _mm_cmpeq_epi8(byte, blank));
      space |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(isSpace)))
               << (16 * part);
    }
    return ~space;
  }
#endif
  std::uint64_t inWords = 0;
  for (long at = 0; at < count; ++at) {
    inWords |= static_cast<std::uint64_t>(!isWordSpace(bytes[at])) << at;
  }
  if (count < groupSize && !isWordSpace(bytes[count - 1])) inWords |= ~std::uint64_t{0} << count;
  return inWords;
}

// The bits of the bytes of a group that are blanks (' '), the one white
// space of the bag file's own layout. Only the first count bytes are read
// (1 to groupSize); the bits above them are 0.
inline std::uint64_t blankBytesOfGroup(const char* bytes, long count) {
#if defined(__SSE2__)
  if (count == groupSize) {
    const __m128i blank = _mm_set1_epi8(' ');
    std::uint64_t blanks = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i byte =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + std::ptrdiff_t{16} * part));
      blanks |= static_cast<std::uint64_t>(
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(byte, blank))))
                << (16 * part);
    }
    return blanks;
  }
#endif
  std::uint64_t blanks = 0;
  for (long at = 0; at < count; ++at) blanks |= static_cast<std::uint64_t>(bytes[at] == ' ') << at;
  return blanks;
}

// The bits where a word starts or ends: where a byte differs from the one
// before it (wordBefore: whether the byte before the group belongs to a word).
inline std::uint64_t wordEdges(std::uint64_t wordBytes, bool wordBefore) {
  return wordBytes ^ ((wordBytes << 1) | static_cast<std::uint64_t>(wordBefore));
}

// The number of white space bytes among count bytes.
std::size_t wordSpaceIn(const char* bytes, std::size_t count);
}  // namespace wordReading

template <typename groupTaker, typename blockEndTaker>
stepOutcome forEachGroupIn(int fd, groupTaker&& takeGroup, blockEndTaker&& takeBlockEnd,
                           progress* read) {
  using namespace wordReading;
  const readBlockMemory block = newReadBlock();
  bool wordBefore = false;  // the start of the file counts as white space
  for (;;) {
    stepOutcome failure;
    const long got = readBlock(fd, block.get(), failure);
    if (got < 0) return failure;
    if (got == 0) return stepOutcome::done();
    if (read != nullptr) read->advanceBy(static_cast<std::uint64_t>(got));
    for (long group = 0; group < got; group += groupSize) {
      const long count = std::min(groupSize, got - group);
      const std::uint64_t wordBytes = wordBytesOfGroup(block.get() + group, count);
      takeGroup(block.get() + group, count, wordBytes, wordBefore);
      wordBefore = (wordBytes >> 63) != 0;
    }
    takeBlockEnd(block.get(), block.get() + got, wordBefore);
  }
}

template <typename pieceTaker>
stepOutcome forEachWordPieceIn(int fd, pieceTaker&& takePiece, progress* read) {
  using wordReading::wordEdges;
  const char* wordStart = nullptr;  // where the piece of the current word starts
  bool inWord = false;              // at the end of the last block read
  const stepOutcome readThrough = forEachGroupIn(
      fd,
      [&](const char* bytes, long, std::uint64_t wordBytes, bool wordBefore) {
        std::uint64_t edges = wordEdges(wordBytes, wordBefore);
        if (edges != 0 && wordBefore) {  // the first edge ends the word begun before
          const char* const end = bytes + __builtin_ctzll(edges);
          edges &= edges - 1;
          takePiece(wordStart, static_cast<std::size_t>(end - wordStart), true);
        }
        // The rest come in pairs, a start and its end, but for a word that
        // runs on into the next group.
        while (edges != 0) {
          const char* const start = bytes + __builtin_ctzll(edges);
          edges &= edges - 1;
          if (edges == 0) {
            wordStart = start;
            break;
          }
          const char* const end = bytes + __builtin_ctzll(edges);
          edges &= edges - 1;
          takePiece(start, static_cast<std::size_t>(end - start), true);
        }
      },
      [&](const char* blockStart, const char* blockEnd, bool wordGoesOn) {
        inWord = wordGoesOn;
        if (!wordGoesOn) return;
        takePiece(wordStart, static_cast<std::size_t>(blockEnd - wordStart), false);
        wordStart = blockStart;  // the next block is read into the same place
      },
      read);
  if (!readThrough) return readThrough;
  if (inWord) takePiece("", 0, true);
  return stepOutcome::done();
}

template <typename wordTaker>
stepOutcome forEachWordIn(int fd, wordTaker&& takeWord, progress* read) {
  using namespace wordReading;
  const readBlockMemory block = newReadBlock();
  // A word may run over the end of a block; its first part waits here.
  std::string unfinished;
  bool inWord = false;  // the last byte looked at belongs to a word
  for (;;) {
    stepOutcome failure;
    const long got = readBlock(fd, block.get(), failure);
    if (got < 0) return failure;
    if (got == 0) break;
    if (read != nullptr) read->advanceBy(static_cast<std::uint64_t>(got));
    const char* const bytes = block.get();
    // Where the current word starts in this block; -1 while it starts in
    // unfinished.
    long wordStart = -1;
    for (long group = 0; group < got; group += groupSize) {
      const std::uint64_t wordBytes =
          wordBytesOfGroup(bytes + group, std::min(groupSize, got - group));
      std::uint64_t edges = wordEdges(wordBytes, inWord);
      if (edges != 0 && inWord) {  // the first edge ends the word begun before
        const long end = group + __builtin_ctzll(edges);
        edges &= edges - 1;
        if (wordStart >= 0) {
          takeWord(bytes + wordStart, static_cast<std::size_t>(end - wordStart));
        } else {
          unfinished.append(bytes, static_cast<std::size_t>(end));
          takeWord(unfinished.data(), unfinished.size());
          unfinished.clear();
        }
        inWord = false;
      }
      // The rest come in pairs, a start and its end, but for a word that
      // runs on into the next group.
      while (edges != 0) {
        const long start = group + __builtin_ctzll(edges);
        edges &= edges - 1;
        if (edges == 0) {
          wordStart = start;
          inWord = true;
          break;
        }
        const long end = group + __builtin_ctzll(edges);
        edges &= edges - 1;
        takeWord(bytes + start, static_cast<std::size_t>(end - start));
      }
    }
    if (inWord) {
      const long from = std::max(wordStart, 0L);
      unfinished.append(bytes + from, static_cast<std::size_t>(got - from));
    }
  }
  if (!unfinished.empty()) takeWord(unfinished.data(), unfinished.size());
  return stepOutcome::done();
}

#endif
