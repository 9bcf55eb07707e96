#include "blockWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

blockWriter::blockWriter(int fd) : fd(fd), gathered(new char[blockSize]), capacity(blockSize) {}

void blockWriter::writeLong(const char* bytes, std::size_t count) {
  writeGathered();
  // A word longer than a block goes out on its own, not copied first.
  if (count > capacity) {
    writeBytes(bytes, count);
  } else {
    std::memcpy(gathered.get(), bytes, count);
    used = count;
  }
}

void blockWriter::writeGathered() {
  writeBytes(gathered.get(), used);
  used = 0;
}

void blockWriter::flush() { writeGathered(); }

void blockWriter::watchBytes(std::function<void(const char* bytes, std::size_t count)> watcher) {
  this->watcher = std::move(watcher);
}

void blockWriter::writeBytes(const char* at, std::size_t left) {
  if (watcher && left > 0) watcher(at, left);
  while (!hasFailed() && left > 0) {
    const ssize_t put = ::write(fd, at, left);
    if (put < 0) {
      if (errno != EINTR) firstFailure = stepOutcome::ofFailedCall();
    } else {
      at += put;
      left -= static_cast<std::size_t>(put);
      handedOver(static_cast<std::uint64_t>(put));
    }
  }
}

void blockWriter::handedOver(std::uint64_t count) {
  sinceDiskStarted += count;
  if (sinceDiskStarted < diskPiece) return;
  sinceDiskStarted = 0;
  // The disk starts on what was written while more is written, so that the
  // sync that follows waits for little more than the last piece. Nothing
  // to start on a pipe or a terminal (ESPIPE), which is not an error.
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

stepOutcome blockWriter::finish() {
  writeGathered();
  return firstFailure;
}

void blockWriter::abandon(const stepOutcome& why) {
  used = 0;
  firstFailure = why.succeeded() ? stepOutcome::failedWith(ECANCELED) : why;
}

namespace {
// What one copy inside the kernel takes on: large enough to cost few calls,
// small enough that a progress line moves and the disk starts early.
constexpr off_t copyPiece = off_t{64} << 20;
}  // namespace

stepOutcome blockWriter::copyFrom(int source, off_t length, progress* read) {
  writeGathered();
  loff_t from = 0;
  // The kernel's copy first, unless the bytes are watched; a pair of files
  // that it cannot copy (on two file systems, say) leaves the rest to the
  // loop below.
  while (!hasFailed() && !watcher && from < length) {
    // In pieces, so that the progress told of it moves.
    const std::size_t piece = static_cast<std::size_t>(std::min<off_t>(copyPiece, length - from));
    const ssize_t copied = ::copy_file_range(source, &from, fd, nullptr, piece, 0);
    if (copied > 0) {
      handedOver(static_cast<std::uint64_t>(copied));
      if (read != nullptr) read->advanceBy(static_cast<std::uint64_t>(copied));
      continue;
    }
    if (copied == 0) {  // the source ended early
      firstFailure = stepOutcome::failedWith(ENODATA);
    } else if (errno != EINTR) {
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        firstFailure = stepOutcome::ofFailedCall();
      }
      break;
    }
  }
  while (!hasFailed() && from < length) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min(static_cast<off_t>(capacity), length - from));
    const ssize_t got = ::pread(source, gathered.get(), wanted, from);
    if (got < 0) {
      if (errno != EINTR) firstFailure = stepOutcome::ofFailedCall();
      continue;
    }
    if (got == 0) {
      firstFailure = stepOutcome::failedWith(ENODATA);
      break;
    }
    writeBytes(gathered.get(), static_cast<std::size_t>(got));
    if (read != nullptr) read->advanceBy(static_cast<std::uint64_t>(got));
    from += got;
  }
  return firstFailure;
}

stepOutcome writeAndSync(int fd, const std::function<void(blockWriter&)>& writeContent) {
  blockWriter writer(fd);
  writeContent(writer);
  const stepOutcome written = writer.finish();
  if (!written) return written;
  if (::fsync(fd) != 0) return stepOutcome::ofFailedCall();
  return stepOutcome::done();
}
