// Low-level access to the word files: descriptors that close themselves, a
// reader that splits a file into words, and a writer that writes in large
// blocks. Nothing here prints: every operation reports success or failure and
// the caller, who knows the file's role, tells the user.
#ifndef LEXTUMBLER_FILE_ACCESS_H
#define LEXTUMBLER_FILE_ACCESS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// An open file descriptor, owned: it is closed when the owner goes away,
// which leaves errno as it was, so that a caller returning on a failure can
// still tell why. A default-made or moved-from fileDescriptor holds nothing
// (get() is -1).
class fileDescriptor {
 public:
  fileDescriptor() = default;
  explicit fileDescriptor(int fd) : fd(fd) {}
  fileDescriptor(fileDescriptor&& other) noexcept;
  fileDescriptor& operator=(fileDescriptor&& other) noexcept;
  fileDescriptor(const fileDescriptor&) = delete;
  fileDescriptor& operator=(const fileDescriptor&) = delete;
  ~fileDescriptor();

  int get() const { return fd; }
  bool isOpen() const { return fd >= 0; }

  // Closes now and tells whether the close succeeded: a write that the
  // system had delayed can still fail here. It is not an error to close a
  // descriptor that holds nothing.
  bool close();

 private:
  int fd = -1;
};

// True for exactly the six bytes that separate words: blank, horizontal tab,
// line feed, vertical tab, form feed and carriage return. Every other byte,
// NUL and bytes above 127 included, belongs to a word.
inline bool isWordSpace(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte == ' ' || static_cast<unsigned char>(byte - '\t') <= '\r' - '\t';
}

// Opens a file for reading, with any further open flags (O_NOFOLLOW, say).
// A folder counts as a file that cannot be opened, although the system would
// open it. On failure the result holds nothing and errno tells why (EISDIR
// for a folder).
fileDescriptor openForReading(const char* name, int furtherFlags = 0);

// Reads the file from where it stands to its end and hands each word to
// takeWord(const char* word, std::size_t length), in file order. Returns
// false when a read fails before the end; the words handed over until then
// stay handed over. An empty file, or one of white space alone, hands over
// nothing and is not an error.
template <typename wordTaker>
bool forEachWordIn(int fd, wordTaker&& takeWord);

// The number of words in an open regular file, which is read through and
// then rewound, so that a list can be given its size before it is filled.
// Returns false, and the file's position is unknown, when a read fails or
// the file cannot be rewound (a pipe, say).
bool countWordsIn(int fd, std::size_t& count);

// Gathers bytes for a file descriptor and writes them in large blocks. The
// first failed write is remembered; once a write has failed nothing more is
// written. finish() writes what is still gathered and tells whether every
// byte reached the file.
class blockWriter {
 public:
  explicit blockWriter(int fd);
  blockWriter(const blockWriter&) = delete;
  blockWriter& operator=(const blockWriter&) = delete;
  ~blockWriter() = default;

  void write(const std::string& text) {
    if (text.size() > capacity - used) {
      writeLong(text);
      return;
    }
    std::memcpy(gathered.get() + used, text.data(), text.size());
    used += text.size();
  }
  void write(char c) {
    if (used == capacity) writeGathered();
    gathered[used++] = c;
  }
  bool finish();

  // From here on counts the white space bytes written, for a caller that must
  // know whether its words stay whole when the file is split into words
  // again. Called before anything is written.
  void countWordSpace() { counting = true; }
  // The white space bytes among those written so far; 0 unless counted.
  std::size_t wordSpaceWritten() const;

 private:
  void writeLong(const std::string& text);
  void writeGathered();
  void writeBytes(const char* bytes, std::size_t count);

  int fd;
  std::unique_ptr<char[]> gathered;
  std::size_t capacity;
  std::size_t used = 0;
  bool failed = false;
  bool counting = false;
  std::size_t wordSpaceHandedOver = 0;  // in the bytes already given to the system
};

// How an attempt to write a file ended.
enum class writeOutcome {
  written,    // every byte is in the file and on the disk
  notOpened,  // the file could not be opened or made; it is unchanged
  notWritten  // opened, but a write, fsync or close failed
};

// Writes what writeContent gives to an open file and syncs it; true when
// every byte is on the disk. The caller closes the file.
bool writeAndSync(int fd, const std::function<void(blockWriter&)>& writeContent);

// How reading works, for forEachWordIn.
namespace wordReading {
// Large enough that a bag of millions of words costs few system calls;
// small enough that a block is still in the processor's cache when its
// words are looked for, and that its memory costs few page faults.
constexpr std::size_t blockSize = std::size_t{256} << 10;
// Reads up to blockSize bytes; -1 when the read fails.
long readBlock(int fd, char* block);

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
      const __m128i byte = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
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

// The bits where a word starts or ends: where a byte differs from the one
// before it (wordBefore: whether the byte before the group belongs to a word).
inline std::uint64_t wordEdges(std::uint64_t wordBytes, bool wordBefore) {
  return wordBytes ^ ((wordBytes << 1) | static_cast<std::uint64_t>(wordBefore));
}

// The number of white space bytes among count bytes.
std::size_t wordSpaceIn(const char* bytes, std::size_t count);
}  // namespace wordReading

template <typename wordTaker>
bool forEachWordIn(int fd, wordTaker&& takeWord) {
  using namespace wordReading;
  std::unique_ptr<char[]> block(new char[blockSize]);
  // A word may run over the end of a block; its first part waits here.
  std::string unfinished;
  bool inWord = false;  // the last byte looked at belongs to a word
  for (;;) {
    const long got = readBlock(fd, block.get());
    if (got < 0) return false;
    if (got == 0) break;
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
  return true;
}

#endif
