#include "fileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <utility>

namespace {

// Large enough that a bag of millions of words costs few system calls.
constexpr std::size_t blockSize = 1 << 20;

}  // namespace

fileDescriptor::fileDescriptor(fileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}

fileDescriptor& fileDescriptor::operator=(fileDescriptor&& other) noexcept {
  if (this != &other) {
    close();
    fd = std::exchange(other.fd, -1);
  }
  return *this;
}

fileDescriptor::~fileDescriptor() { close(); }

bool fileDescriptor::close() {
  if (fd < 0) return true;
  // Linux releases the descriptor even when close reports an error, so it
  // must not be closed a second time.
  const int closed = ::close(std::exchange(fd, -1));
  return closed == 0 || errno == EINTR;
}

namespace {

constexpr std::array<bool, 256> wordSpaceTable() {
  std::array<bool, 256> isSpace{};
  for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) isSpace[c] = true;
  return isSpace;
}
constexpr std::array<bool, 256> wordSpace = wordSpaceTable();

// Reads the next block; a read interrupted by a signal is tried again.
ssize_t readBlock(int fd, char* block) {
  for (;;) {
    const ssize_t got = ::read(fd, block, blockSize);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

bool isWordSpace(char c) { return wordSpace[static_cast<unsigned char>(c)]; }

fileDescriptor openForReading(const char* name) {
  fileDescriptor file(::open(name, O_RDONLY | O_CLOEXEC));
  if (!file.isOpen()) return file;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return fileDescriptor();
  if (S_ISDIR(status.st_mode)) {
    errno = EISDIR;
    return fileDescriptor();
  }
  return file;
}

bool forEachWordIn(int fd,
                   const std::function<void(const char* word, std::size_t length)>& takeWord) {
  std::unique_ptr<char[]> block(new char[blockSize]);
  // A word may run over the end of a block; its first part waits here.
  std::string unfinished;
  for (;;) {
    const ssize_t got = readBlock(fd, block.get());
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

bool countWordsIn(int fd, std::size_t& count) {
  std::unique_ptr<char[]> block(new char[blockSize]);
  count = 0;
  bool inWord = false;
  for (;;) {
    const ssize_t got = readBlock(fd, block.get());
    if (got < 0) return false;
    if (got == 0) break;
    for (const char* at = block.get(); at != block.get() + got; ++at) {
      const bool space = isWordSpace(*at);
      if (!space && !inWord) ++count;
      inWord = !space;
    }
  }
  return ::lseek(fd, 0, SEEK_SET) == 0;
}

blockWriter::blockWriter(int fd) : fd(fd) { gathered.reserve(blockSize); }

void blockWriter::write(const std::string& text) {
  if (gathered.size() + text.size() > blockSize) writeGathered();
  // A word longer than a block goes out on its own, not copied first.
  if (text.size() > blockSize) {
    writeBytes(text.data(), text.size());
  } else {
    gathered += text;
  }
}

void blockWriter::write(char c) {
  if (gathered.size() == blockSize) writeGathered();
  gathered += c;
}

void blockWriter::writeGathered() {
  writeBytes(gathered.data(), gathered.size());
  gathered.clear();
}

void blockWriter::writeBytes(const char* at, std::size_t left) {
  while (!failed && left > 0) {
    const ssize_t put = ::write(fd, at, left);
    if (put < 0) {
      if (errno != EINTR) failed = true;
    } else {
      at += put;
      left -= static_cast<std::size_t>(put);
    }
  }
}

bool blockWriter::finish() {
  writeGathered();
  return !failed;
}

writeOutcome writeFileInPlace(const char* name,
                              const std::function<void(blockWriter&)>& writeContent) {
  fileDescriptor file(::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.isOpen()) return writeOutcome::notOpened;
  blockWriter writer(file.get());
  writeContent(writer);
  const bool written = writer.finish() && ::fsync(file.get()) == 0;
  return file.close() && written ? writeOutcome::written : writeOutcome::notWritten;
}
