#include "blockWriter.h"

#include <unistd.h>

#include <cerrno>

#include "progressLine.h"
#include "wordReading.h"

// Blocks as large as the reader's, for the same reasons.
blockWriter::blockWriter(int fd)
    : fd(fd), gathered(new char[wordReading::blockSize]), capacity(wordReading::blockSize) {}

void blockWriter::writeLong(const std::string& text) {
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
  if (counting) {
    const std::size_t wordSpace = wordReading::wordSpaceIn(at, left);
    wordSpaceHandedOver += wordSpace;
    // In the bag's layout each word is followed by one white space byte.
    progressLine::wordsWritten(wordSpace);
  }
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
