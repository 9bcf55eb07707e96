#include "fileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool isWordSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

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

bool forEachWordIn(int fd, const std::function<void(std::string&&)>& takeWord) {
  std::unique_ptr<char[]> block(new char[blockSize]);
  // A word may run over the end of a block; its first part waits here.
  std::string word;
  for (;;) {
    const ssize_t got = ::read(fd, block.get(), blockSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    const char* at = block.get();
    const char* const end = at + got;
    while (at != end) {
      const char* wordEnd = at;
      while (wordEnd != end && !isWordSpace(*wordEnd)) ++wordEnd;
      word.append(at, wordEnd);
      if (wordEnd == end) break;
      if (!word.empty()) {
        takeWord(std::move(word));
        word.clear();
      }
      at = wordEnd + 1;
    }
  }
  if (!word.empty()) takeWord(std::move(word));
  return true;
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
