#include "streamedAppend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "fileIdentity.h"
#include "progressLine.h"
#include "wordReading.h"

addedInput::addedInput(std::string name, const copyPlace& place)
    : fileName(std::move(name)), binaryRefused(place.stopsAtNul) {
  struct stat status {};
  if (::stat(fileName.c_str(), &status) != 0 || S_ISREG(status.st_mode) ||
      S_ISDIR(status.st_mode)) {
    return;  // openUnderTheLock() looks at it under the lock
  }
  // A FIFO is read as cat reads it: its open waits for a writer, so that one
  // who comes a moment later is not taken for an empty input. The bag is not
  // locked yet, so nobody else waits meanwhile.
  const fileDescriptor from = openForReading(
      fileName.c_str(), 0, whichFiles::anyButFolders,
      S_ISFIFO(status.st_mode) ? fifoOpening::waitsAsCatDoes : fifoOpening::neverWaits);
  if (!from.isOpen()) {
    why = from.whyNotOpen().error();
    return;
  }
  copy = inputCopy::takeWhole(from.get(), place);
  why = copy.cause();
  refused = copy.whyRefused();
}

addedInput::addedInput(std::string name, inputCopy taken, const copyPlace& place)
    : fileName(std::move(name)),
      copy(std::move(taken)),
      why(copy.cause()),
      refused(copy.whyRefused()),
      binaryRefused(place.stopsAtNul) {}

addedInput::addedInput(addedInput&&) noexcept = default;
addedInput& addedInput::operator=(addedInput&&) noexcept = default;
addedInput::~addedInput() = default;

bool addedInput::openUnderTheLock() {
  if (isLeftOut()) return false;
  if (!copy.isTaken()) {
    // Not waiting: an input that was regular a moment ago must not make the
    // lock wait now.
    file = openForReading(fileName.c_str(), 0, whichFiles::regularOnly);
    if (!file.isOpen()) {
      why = file.whyNotOpen().error();
      return false;
    }
  }
  words = 0;
  if (descriptor() < 0) return true;
  // Shown at a terminal when counting takes long.
  progressLine reading("reading", progressUnit::bytesRead, sizeToReadOf(descriptor()));
  // From the start: a copy was left at its end.
  bool holdsNul = false;
  if (::lseek(descriptor(), 0, SEEK_SET) != 0) {
    why = stepOutcome::ofFailedCall().error();
    return false;
  }
  const stepOutcome counted = binaryRefused
                                  ? countWordsOfText(descriptor(), words, holdsNul, &reading)
                                  : countWordsIn(descriptor(), words, &reading);
  if (!counted) {
    why = counted.error();
    return false;
  }
  if (holdsNul) refused = inputRefusal::binary;
  return !holdsNul;
}

std::uint64_t addedInput::byteCount() const {
  return descriptor() >= 0 ? sizeToReadOf(descriptor()) : 0;
}

bool addedInput::isTheFileOf(const struct stat& status) const {
  struct stat own {};
  return descriptor() >= 0 && ::fstat(descriptor(), &own) == 0 &&
         fileIdentity::of(own) == fileIdentity::of(status);
}

stepOutcome addedInput::writeWordsTo(blockWriter& newBag, progress* read) const {
  const int from = descriptor();
  if (from < 0) return stepOutcome::done();
  if (::lseek(from, 0, SEEK_SET) != 0) return stepOutcome::ofFailedCall();
  // Only the words counted at openUnderTheLock(): an input that grows meanwhile (the bag
  // file itself, appended to in place) must not feed its own end.
  std::size_t written = 0;
  return forEachWordPieceIn(
      from,
      [&](const char* bytes, std::size_t length, bool endsWord) {
        if (written == words) return;
        newBag.write(bytes, length);
        if (!endsWord) return;
        newBag.write(' ');
        ++written;
      },
      read);
}

stepOutcome lookAtBagFileEnd(int bagFd, bagFileEnd& end) {
  end = bagFileEnd();
  if (bagFd < 0) return stepOutcome::done();
  struct stat status {};
  if (::fstat(bagFd, &status) != 0) return stepOutcome::ofFailedCall();
  end.size = status.st_size;
  if (end.size == 0) return stepOutcome::done();
  char last = ' ';
  const ssize_t got = ::pread(bagFd, &last, 1, end.size - 1);
  if (got < 0) return stepOutcome::ofFailedCall();
  if (got == 0) return stepOutcome::failedWith(ENODATA);  // cut short since
  end.endsInWordSpace = isWordSpace(last);
  return stepOutcome::done();
}

stepOutcome writeBagWithWordsAdded(blockWriter& newBag, int bagFd, const bagFileEnd& end,
                                   const std::vector<addedInput>& inputs, std::string& failedInput,
                                   progress* read) {
  failedInput.clear();
  if (end.size > 0) {
    const stepOutcome copied = newBag.copyFrom(bagFd, end.size, read);
    if (!copied) return copied;
  }
  std::size_t wordsAdded = 0;
  for (const addedInput& input : inputs) wordsAdded += input.isLeftOut() ? 0 : input.wordCount();
  if (wordsAdded > 0 && !end.endsInWordSpace) newBag.write(' ');
  return writeWordsOfInputs(newBag, inputs, failedInput, read);
}

stepOutcome writeWordsOfInputs(blockWriter& newBag, const std::vector<addedInput>& inputs,
                               std::string& failedInput, progress* read) {
  for (const addedInput& input : inputs) {
    if (input.isLeftOut()) continue;
    const stepOutcome written = input.writeWordsTo(newBag, read);
    if (!written) {
      failedInput = input.name();
      return written;
    }
  }
  return stepOutcome::done();
}
