// Low-level access to the word files: descriptors that close themselves, a
// reader that splits a file into words, and a writer that writes in large
// blocks. Nothing here prints: every operation reports success or failure and
// the caller, who knows the file's role, tells the user.
#ifndef LEXTUMBLER_FILE_ACCESS_H
#define LEXTUMBLER_FILE_ACCESS_H

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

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

 private:
  void writeLong(const std::string& text);
  void writeGathered();
  void writeBytes(const char* bytes, std::size_t count);

  int fd;
  std::unique_ptr<char[]> gathered;
  std::size_t capacity;
  std::size_t used = 0;
  bool failed = false;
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

// Writes a file the plain way: creates it or cuts it to nothing, writes what
// writeContent gives, then syncs and closes it. After notWritten the file
// holds whatever part was written; the caller decides what becomes of it.
writeOutcome writeFileInPlace(const char* name,
                              const std::function<void(blockWriter&)>& writeContent);

// How reading works, for forEachWordIn.
namespace wordReading {
// Large enough that a bag of millions of words costs few system calls.
constexpr std::size_t blockSize = std::size_t{1} << 20;
// Reads up to blockSize bytes; -1 when the read fails.
long readBlock(int fd, char* block);
}  // namespace wordReading

template <typename wordTaker>
bool forEachWordIn(int fd, wordTaker&& takeWord) {
  std::unique_ptr<char[]> block(new char[wordReading::blockSize]);
  // A word may run over the end of a block; its first part waits here.
  std::string unfinished;
  for (;;) {
    const long got = wordReading::readBlock(fd, block.get());
    if (got < 0) return false;
    if (got == 0) break;
    const char* at = block.get();
    const char* const end = at + got;
    while (at != end) {
      const char* wordEnd = at;
      while (wordEnd != end && !isWordSpace(*wordEnd)) ++wordEnd;
      if (wordEnd == end) {
        unfinished.append(at, wordEnd);
        break;
      }
      if (!unfinished.empty()) {
        unfinished.append(at, wordEnd);
        takeWord(unfinished.data(), unfinished.size());
        unfinished.clear();
      } else if (wordEnd != at) {
        takeWord(at, static_cast<std::size_t>(wordEnd - at));
      }
      at = wordEnd + 1;
    }
  }
  if (!unfinished.empty()) takeWord(unfinished.data(), unfinished.size());
  return true;
}

#endif
