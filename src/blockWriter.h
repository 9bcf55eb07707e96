// Writing word files in large blocks.
#ifndef LEXTUMBLER_BLOCK_WRITER_H
#define LEXTUMBLER_BLOCK_WRITER_H

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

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
  // again. Called before anything is written. The count of each block
  // written is also told to the writing progress line under way, if any
  // (progressLine.h): in the bag's layout it is the number of words.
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

// Writes what writeContent gives to an open file and syncs it; true when
// every byte is on the disk. The caller closes the file.
bool writeAndSync(int fd, const std::function<void(blockWriter&)>& writeContent);

#endif
