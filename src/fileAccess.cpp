/*
 * Moves bytes between open descriptors and memory in blocks, retrying calls that a signal
 * interrupts. Word counting and white space counting both turn each group of 64 bytes into a bit
 * mask and count bits in it. On the writing side, writeAndSync lets a callback fill a blockWriter,
 * then flushes it and syncs the descriptor. Failures travel back as return values, a failed write
 * being kept in the writer until finish() reports it.
 */
#include "fileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

#include "bitCounting.h"

using wordReading::blockSize;

fileDescriptor::fileDescriptor(fileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}

fileDescriptor& fileDescriptor::operator=(fileDescriptor&& other) noexcept {
  // Without this test, assigning an object to itself would close its file and leave it holding
  // nothing.
  if (this != &other) {
    close();
    fd = std::exchange(other.fd, -1);
  }
  return *this;
}

fileDescriptor::~fileDescriptor() {
  const int why = errno;
  close();
  errno = why;
}

bool fileDescriptor::close() {
  if (fd < 0) return true;
  // Linux releases the descriptor even when close reports an error, so it
  // must not be closed a second time.
  const int closed = ::close(std::exchange(fd, -1));
  // An interrupted close counts as success, since the descriptor is already released.
  return closed == 0 || errno == EINTR;
}

long wordReading::readBlock(int fd, char* block) {
  for (;;) {
    const ssize_t got = ::read(fd, block, blockSize);
    if (got >= 0 || errno != EINTR) return got;
  }
}

fileDescriptor openForReading(const char* name, int furtherFlags) {
  fileDescriptor file(::open(name, O_RDONLY | O_CLOEXEC | furtherFlags));
  if (!file.isOpen()) return file;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return fileDescriptor();
  if (S_ISDIR(status.st_mode)) {
    errno = EISDIR;
    return fileDescriptor();
  }
  return file;
}

WITH_BIT_COUNTING_INSTRUCTION bool countWordsIn(int fd, std::size_t& count) {
  std::unique_ptr<char[]> block(new char[blockSize]);
  count = 0;
  bool inWord = false;  // the start of the file counts as white space
  for (;;) {
    const long got = wordReading::readBlock(fd, block.get());
    if (got < 0) return false;
    if (got == 0) break;
    for (long group = 0; group < got; group += wordReading::groupSize) {
      const std::uint64_t wordBytes = wordReading::wordBytesOfGroup(
          block.get() + group, std::min(wordReading::groupSize, got - group));
      // An edge on a word byte is a start; an edge on white space is an end and drops out. For "ab
      // c" after white space, wordBytes has bits 0, 1 and 3 set, the edges are bits 0, 2 and 3,
      // and the starts 0 and 3: two words.
      const std::uint64_t starts = wordReading::wordEdges(wordBytes, inWord) & wordBytes;
      count += static_cast<std::size_t>(__builtin_popcountll(starts));
      // Bit 63 stands for the last byte even in a short group, whose upper bits repeat it, so a
      // word running into the next group or block is counted once.
      inWord = (wordBytes >> 63) != 0;
    }
  }
  return ::lseek(fd, 0, SEEK_SET) == 0;
}

WITH_BIT_COUNTING_INSTRUCTION std::size_t wordReading::wordSpaceIn(const char* bytes,
                                                                   std::size_t count) {
  std::size_t spaces = 0;
  for (std::size_t group = 0; group < count; group += groupSize) {
    const long inGroup = static_cast<long>(std::min<std::size_t>(groupSize, count - group));
    const std::uint64_t wordBytes = wordBytesOfGroup(bytes + group, inGroup);
    // Masks off the repeated bits above a short group, which would count as extra spaces if its
    // last byte were one: 3 bytes give binary 111. A full group is set apart because shifting by
    // 64 is undefined.
    const std::uint64_t ofGroup =
        inGroup == groupSize ? ~std::uint64_t{0} : (std::uint64_t{1} << inGroup) - 1;
    spaces += static_cast<std::size_t>(__builtin_popcountll(~wordBytes & ofGroup));
  }
  return spaces;
}

blockWriter::blockWriter(int fd) : fd(fd), gathered(new char[blockSize]), capacity(blockSize) {}

void blockWriter::writeLong(const std::string& text) {
  // Earlier bytes must go out first to keep the order; this also empties the buffer for the copy
  // below.
  writeGathered();
  // A word longer than a block goes out on its own, not copied first.
  if (text.size() > capacity) {
    writeBytes(text.data(), text.size());
  } else {
    std::memcpy(gathered.get(), text.data(), text.size());
    used = text.size();
  }
}

void blockWriter::writeGathered() {
  writeBytes(gathered.get(), used);
  used = 0;
}

std::size_t blockWriter::wordSpaceWritten() const {
  return counting ? wordSpaceHandedOver + wordReading::wordSpaceIn(gathered.get(), used) : 0;
}

void blockWriter::writeBytes(const char* at, std::size_t left) {
  if (counting) wordSpaceHandedOver += wordReading::wordSpaceIn(at, left);
  // A write may take only part of the bytes, so the loop goes on from where it stopped.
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

bool writeAndSync(int fd, const std::function<void(blockWriter&)>& writeContent) {
  blockWriter writer(fd);
  writeContent(writer);
  return writer.finish() && ::fsync(fd) == 0;
}
