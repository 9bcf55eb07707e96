#include "inputCopy.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "blockWriter.h"
#include "progressLine.h"
#include "temporaryFile.h"
#include "wordReading.h"

namespace {

// Where a copy goes when the bag's folder refuses new files: the system's
// folder for temporary files.
std::string temporaryFolder() {
  const char* const named = std::getenv("TMPDIR");
  return named != nullptr && *named != '\0' ? named : "/tmp";
}

bool refusesNewFiles(int why) { return why == EACCES || why == EPERM || why == EROFS; }

// Whether the file system of fd has room for count more bytes and still
// roomToLeave free for others. Where the free space cannot be had, it is
// taken to have room.
bool hasRoomFor(int fd, std::uint64_t count, std::uint64_t roomToLeave) {
  struct statvfs fileSystem {};
  if (::fstatvfs(fd, &fileSystem) != 0) return true;
  const std::uint64_t free = static_cast<std::uint64_t>(fileSystem.f_bavail) * fileSystem.f_frsize;
  return free >= roomToLeave && free - roomToLeave >= count;
}

enum class copyEnd { whole, readFailed, writeFailed, binary, tooLarge };

// How a copy ended, and for a failed read or write, why.
struct copyOutcome {
  copyEnd end;
  stepOutcome cause;
};

// Copies from where from stands to its end into to, as place says.
copyOutcome copyToTheEnd(int from, int to, const copyPlace& place) {
  std::unique_ptr<char[]> block(new char[wordReading::blockSize]);
  blockWriter writer(to);
  // Its size is unknown: a terminal is shown how much has come so far.
  progressLine reading("reading", progressUnit::bytesRead, progressLine::unknownSize);
  for (;;) {
    stepOutcome failure;
    const long got = wordReading::readBlock(from, block.get(), failure);
    if (got < 0) return {copyEnd::readFailed, failure};
    if (got == 0) break;
    const std::size_t count = static_cast<std::size_t>(got);
    reading.advanceBy(count);
    if (place.stopsAtNul && std::memchr(block.get(), '\0', count) != nullptr) {
      return {copyEnd::binary, stepOutcome::done()};
    }
    if (!hasRoomFor(to, count, place.roomToLeave)) return {copyEnd::tooLarge, stepOutcome::done()};
    writer.write(block.get(), count);
    // An input without end must not be read on once nothing more is kept.
    if (writer.hasFailed()) break;
  }
  const stepOutcome written = writer.finish();
  return {written ? copyEnd::whole : copyEnd::writeFailed, written};
}

}  // namespace

inputCopy::inputCopy() : whyNotTaken(EBADF) {}
inputCopy::inputCopy(inputCopy&&) noexcept = default;
inputCopy& inputCopy::operator=(inputCopy&&) noexcept = default;
inputCopy::~inputCopy() = default;

inputCopy inputCopy::atItsEnd() {
  inputCopy taken;
  taken.whyNotTaken = 0;
  return taken;
}

inputCopy inputCopy::ofStandardInput(const copyPlace& place) {
  struct stat status {};
  if (::fstat(STDIN_FILENO, &status) != 0) {
    inputCopy notTaken;
    notTaken.whyNotTaken = stepOutcome::ofFailedCall().error();
    return notTaken;
  }
  // A regular file holds still: it is read in place, under the lock.
  if (S_ISREG(status.st_mode) && ::lseek(STDIN_FILENO, 0, SEEK_CUR) == 0) {
    inputCopy inPlace;
    inPlace.whyNotTaken = 0;
    inPlace.readInPlace = true;
    return inPlace;
  }
  return takeWhole(STDIN_FILENO, place);
}

inputCopy inputCopy::takeWhole(int from, const copyPlace& place) {
  inputCopy taken;
  taken.whyNotTaken = 0;
  taken.triedIn = place.folder;
  taken.copy.reset(new temporaryFile(place.folder, place.bagBaseName));
  if (!taken.copy->isOpen() && refusesNewFiles(taken.copy->whyNotOpen().error())) {
    taken.triedIn = temporaryFolder();
    // What a killed add left there under a name, where the system makes
    // no file without one, goes as the bag's own leftovers do.
    removeUnheldLeftovers(taken.triedIn, "lextumbler-input");
    taken.copy.reset(new temporaryFile(taken.triedIn, "lextumbler-input"));
  }
  const copyOutcome copied = taken.copy->isOpen()
                                 ? copyToTheEnd(from, taken.copy->get(), place)
                                 : copyOutcome{copyEnd::writeFailed, taken.copy->whyNotOpen()};
  const copyEnd end = copied.end;
  if (end == copyEnd::whole) return taken;
  taken.whyNotTaken = copied.cause.error();
  taken.refused = end == copyEnd::binary       ? inputRefusal::binary
                  : end == copyEnd::tooLarge   ? inputRefusal::tooLarge
                  : end == copyEnd::readFailed ? inputRefusal::none
                                               : inputRefusal::copyFailed;
  taken.copy.reset();
  return taken;
}

int inputCopy::descriptor() const {
  if (readInPlace) return STDIN_FILENO;
  return copy ? copy->get() : -1;
}
