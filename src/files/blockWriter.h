// Writing files in large blocks.
#ifndef LEXTUMBLER_BLOCK_WRITER_H
#define LEXTUMBLER_BLOCK_WRITER_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "progress.h"
#include "stepOutcome.h"

// Gathers bytes for a file descriptor and writes them in large blocks. The
// first failed write is remembered, with its cause; once a write has failed
// nothing more is written. finish() writes what is still gathered and tells
// whether every byte reached the file, or why not.
class blockWriter {
 public:
  // Large enough that a file of hundreds of megabytes costs few system
  // calls; small enough that a block is still in the processor's cache when
  // it is written, and that its memory costs few page faults.
  static constexpr std::size_t blockSize = std::size_t{256} << 10;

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
  stepOutcome finish();
  // Hands what is gathered to the system now, rather than when a block is
  // full or at finish(): a watcher (see watchBytes) has then seen every byte
  // written so far.
  void flush();
  // Whether a write has failed so far; finish() will then report it.
  bool hasFailed() const { return !firstFailure.succeeded(); }

  // Writes the first length bytes of the regular file source, from its
  // start whatever its position, after what was written so far: inside the
  // kernel where it can (copy_file_range, which shares the blocks instead,
  // a reflink, where the file system can), else read and written here.
  // Fails, and nothing more is written, when a read or write fails (with
  // its cause) or the source holds fewer bytes (ENODATA). The bytes copied
  // are told to read, where given.
  stepOutcome copyFrom(int source, off_t length, progress* read = nullptr);

  // Gives up: nothing more is written, and finish() fails with why (the
  // cause of what went wrong in the caller's own reading, say; ECANCELED
  // where none is given). For a writer whose content turned out not to be
  // wanted half-way, so that the file it fills is never put in place.
  void abandon(const stepOutcome& why = stepOutcome::failedWith(ECANCELED));

  // From here on, every byte handed to the system is shown to watcher first,
  // in order and a block at a time (never an empty one), for a caller that
  // must know what the file holds (the white space in it, say) without a
  // second pass over it. Copies inside the kernel are then left out, since
  // their bytes are never seen. An empty watcher watches no more.
  void watchBytes(std::function<void(const char* bytes, std::size_t count)> watcher);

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
  stepOutcome firstFailure;  // done while no write has failed
  std::function<void(const char* bytes, std::size_t count)> watcher;
  std::uint64_t sinceDiskStarted = 0;
};

// Writes what writeContent gives to an open file and syncs it; done when
// every byte is on the disk, else the cause of the write or sync that failed
// (or what the content abandoned with). The caller closes the file.
stepOutcome writeAndSync(int fd, const std::function<void(blockWriter&)>& writeContent);

#endif
