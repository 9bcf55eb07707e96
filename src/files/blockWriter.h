// Writing word files in large blocks.
#ifndef LEXTUMBLER_BLOCK_WRITER_H
#define LEXTUMBLER_BLOCK_WRITER_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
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

  void write(const std::string& text) { write(text.data(), text.size()); }
  void write(const char* bytes, std::size_t count) {
    if (count > capacity - used) {
      writeLong(bytes, count);
      return;
    }
    std::memcpy(gathered.get() + used, bytes, count);
    used += count;
  }
  void write(char c) {
    if (used == capacity) writeGathered();
    gathered[used++] = c;
  }
  bool finish();
  // Whether a write has failed so far; finish() will then report it.
  bool hasFailed() const { return failed; }

  // Writes the first length bytes of the regular file source, from its
  // start whatever its position, after what was written so far: inside the
  // kernel where it can (copy_file_range, which shares the blocks instead,
  // a reflink, where the file system can), else read and written here.
  // False, and nothing more is written, when a read or write fails or the
  // source holds fewer bytes (errno ENODATA then). The bytes copied are told
  // to the reading progress line under way, if any (progressLine.h).
  bool copyFrom(int source, off_t length);

  // Gives up: nothing more is written, and finish() reports a failure, with
  // errno ECANCELED. For a writer whose content turned out not to be
  // wanted half-way, so that the file it fills is never put in place.
  void abandon();

  // From here on counts the white space bytes written, for a caller that must
  // know whether its words stay whole when the file is split into words
  // again. Called before anything is written. The count of each block
  // written is also told to the writing progress line under way, if any
  // (progressLine.h): in the bag's layout it is the number of words.
  void countWordSpace() { counting = true; }
  // The white space bytes among those written so far; 0 unless counted.
  std::size_t wordSpaceWritten() const;

 private:
  void writeLong(const char* bytes, std::size_t count);
  void writeGathered();
  void writeBytes(const char* bytes, std::size_t count);
  // count more bytes reached the file: every diskPiece of them, the disk is
  // told to start writing them out.
  void handedOver(std::uint64_t count);
  static constexpr std::uint64_t diskPiece = std::uint64_t{64} << 20;

  int fd;
  std::unique_ptr<char[]> gathered;
  std::size_t capacity;
  std::size_t used = 0;
  bool failed = false;
  bool abandoned = false;
  bool counting = false;
  std::size_t wordSpaceHandedOver = 0;  // in the bytes already given to the system
  std::uint64_t sinceDiskStarted = 0;
};

// Writes what writeContent gives to an open file and syncs it; true when
// every byte is on the disk. The caller closes the file.
bool writeAndSync(int fd, const std::function<void(blockWriter&)>& writeContent);

#endif
