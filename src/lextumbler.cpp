#include "lextumbler.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "fileAccess.h"
#include "liveEntryIndex.h"
#include "safeFileReplacement.h"

namespace {

constexpr const char* addFailedWhileReading =
    "there is an error. element index exceeds the vector dimensions. ";
constexpr const char* addFailedWhileReadingBack =
    " there is an error. element index exceeds the vector dimensions. ";

// Plain and resource layout: no line breaks at all.
constexpr int oneLongLine = 0;
constexpr int wordsPerFormattedLine = 10;

// Every word is followed by a blank, except that a full line of
// wordsPerLine words ends in a line end instead.
void writeInLayout(blockWriter& writer, const std::vector<std::string>& words, int wordsPerLine) {
  for (std::size_t readOutWords = 0; readOutWords < words.size(); ++readOutWords) {
    writer.write(words[readOutWords]);
    const bool endsLine =
        wordsPerLine > 0 && readOutWords % static_cast<std::size_t>(wordsPerLine) ==
                                static_cast<std::size_t>(wordsPerLine - 1);
    writer.write(endsLine ? '\n' : ' ');
  }
}

constexpr int longestInt = 10;  // "2147483647"; counts and positions are never negative

constexpr int longestTraceOfADraw = 64;  // two lines, each with a number

// Writes a number that is not negative in decimal and returns the end.
char* writeDecimal(char* at, int number) {
  char digits[longestInt];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  while (count > 0) *at++ = digits[--count];
  return at;
}

// Moves the words of more behind those of words; into an empty list it
// moves the whole list, not each word.
void addAtTheEnd(std::vector<std::string>& words, std::vector<std::string>& more) {
  if (words.empty()) {
    words.swap(more);
  } else {
    words.insert(words.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  }
}

// A bag of millions of words takes hundreds of megabytes, read once in
// order and then at random by the draws. Large pages make that far cheaper
// for the processor and the kernel; where the system does not offer them,
// nothing changes.
void preferLargePages(const void* start, std::size_t bytes) {
  constexpr std::uintptr_t largePage = std::uintptr_t{2} << 20;
  const std::uintptr_t first =
      (reinterpret_cast<std::uintptr_t>(start) + largePage - 1) & ~(largePage - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(largePage - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace

lextumbler::lextumbler(std::ostream& traceOut, std::ostream& messageOut)
    : drawIndex(new liveEntryIndex), traceOut(&traceOut), messageOut(&messageOut) {}

lextumbler::~lextumbler() = default;

bool lextumbler::drawsPending() const { return drawIndex->size() != 0; }

void lextumbler::reportFile(const char* theFileName, const char* why, bool endsLine) {
  *messageOut << "for some reason the file " << theFileName << why;
  // A message with no line end must still show at once.
  if (endsLine) {
    *messageOut << std::endl;
  } else {
    *messageOut << std::flush;
  }
}

void lextumbler::settleDraws() {
  if (!drawsPending()) return;
  if (drawIndex->liveCount() != words.size()) {
    std::size_t kept = 0;
    for (std::size_t slot = 0; slot < words.size(); ++slot) {
      if (!drawIndex->isLive(slot)) continue;
      if (kept != slot) words[kept] = std::move(words[slot]);
      ++kept;
    }
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(kept), words.end());
  }
  drawIndex->clear();
}

lextumbler::readOutcome lextumbler::readWordsOfFile(const char* theFileName,
                                                    std::vector<std::string>& into,
                                                    const char* addFailureMessage) {
  const fileDescriptor theFile = openForReading(theFileName);
  if (!theFile.isOpen()) return errno == ENOENT ? readOutcome::missing : readOutcome::notOpened;
  // A list that grows by doubling needs up to three times its final room
  // while it grows; a regular file can be counted first.
  struct stat status {};
  std::size_t count = 0;
  if (::fstat(theFile.get(), &status) == 0 && S_ISREG(status.st_mode)) {
    if (!countWordsIn(theFile.get(), count)) return readOutcome::notRead;
    into.reserve(count);
    preferLargePages(into.data(), into.capacity() * sizeof(std::string));
  }
  const bool readToTheEnd =
      forEachWordIn(theFile.get(), [&](const char* tempString, std::size_t length) {
        try {
          into.emplace_back(tempString, length);
        } catch (const std::exception&) {
          *traceOut << addFailureMessage << std::endl;
        }
      });
  return readToTheEnd ? readOutcome::read : readOutcome::notRead;
}

void lextumbler::loadWords(const char* theFileName) {
  settleDraws();
  // Read aside first: a file that fails half-way must not leave half a bag,
  // which the next write-back would make the whole bag.
  std::vector<std::string> loaded;
  const readOutcome outcome = readWordsOfFile(theFileName, loaded, addFailedWhileReading);
  if (outcome == readOutcome::read) {
    addAtTheEnd(words, loaded);
    return;
  }
  reportFile(theFileName, " cannot be opened for loading ", true);
  if (outcome != readOutcome::missing) fileNotToOverwrite = theFileName;
}

void lextumbler::appendWords(const char* theFileName) {
  if (!addWordsOfFile(theFileName)) reportFile(theFileName, " cannot be opened to append ", true);
}

bool lextumbler::addWordsOfFile(const char* theFileName) {
  settleDraws();
  std::vector<std::string> appended;
  if (readWordsOfFile(theFileName, appended, addFailedWhileReading) != readOutcome::read) {
    return false;
  }
  addAtTheEnd(words, appended);
  return true;
}

void lextumbler::reloadIfChanged(const char* theFileName) { (void)theFileName; }

bool lextumbler::syncResource(const char* syncFileName) {
  settleDraws();
  const bool written = writeBack(syncFileName);
  const int whyNotWritten = errno;
  const bool readIn = readBack(syncFileName);
  if (!written) errno = whyNotWritten;
  return written && readIn;
}

bool lextumbler::writeBack(const char* syncFileName) {
  writeOutcome outcome = writeOutcome::notOpened;
  if (fileNotToOverwrite == syncFileName) {
    errno = EACCES;  // its words could not be read
  } else {
    outcome = replaceFileSafely(syncFileName, [this](blockWriter& syncFileOut) {
      writeInLayout(syncFileOut, words, oneLongLine);
    });
  }
  const int why = errno;
  if (outcome == writeOutcome::notOpened) {
    reportFile(syncFileName, " cannot be opened ", false);
  } else if (outcome == writeOutcome::notWritten) {
    reportFile(syncFileName, " cannot be written ", false);
  }
  errno = why;
  return outcome == writeOutcome::written;
}

bool lextumbler::readBack(const char* syncFileName) {
  const fileDescriptor syncFileIn = openForReading(syncFileName);
  // After a good write the file holds the bag's own words, so they are
  // compared rather than built again; only where the file differs (an old
  // file kept, or another program's change) are its words read in anew.
  std::size_t matching = 0;
  bool differs = false;
  std::vector<std::string> differentRest;
  const bool readToTheEnd =
      syncFileIn.isOpen() &&
      forEachWordIn(syncFileIn.get(), [&](const char* tempString, std::size_t length) {
        if (!differs) {
          if (matching < words.size() && words[matching].size() == length &&
              std::memcmp(words[matching].data(), tempString, length) == 0) {
            ++matching;
            return;
          }
          differs = true;
        }
        try {
          differentRest.emplace_back(tempString, length);
        } catch (const std::exception&) {
          *traceOut << addFailedWhileReadingBack << std::endl;
        }
      });
  if (!readToTheEnd) {
    const int why = errno;
    reportFile(syncFileName, " cannot be opened ", true);
    errno = why;
    return false;
  }
  words.erase(words.begin() + static_cast<std::ptrdiff_t>(matching), words.end());
  addAtTheEnd(words, differentRest);
  // The bag now holds exactly what the file holds, so writing it is safe.
  if (fileNotToOverwrite == syncFileName) fileNotToOverwrite.clear();
  return true;
}

int lextumbler::wordBagSize() {
  return static_cast<int>(drawsPending() ? drawIndex->liveCount() : words.size());
}

std::string lextumbler::giveUsAWord(int index) {
  if (index < 0 || index >= wordBagSize()) {
    throw std::out_of_range("lextumbler::giveUsAWord: no word at index " + std::to_string(index));
  }
  const std::size_t position = static_cast<std::size_t>(index);
  return words[drawsPending() ? drawIndex->slotOfLiveEntry(position) : position];
}

void lextumbler::addOneWord(std::string theWord) {
  settleDraws();
  words.push_back(std::move(theWord));
}

std::size_t lextumbler::takeSlotOfRank(int bagSize, int index, char*& traceEnd) {
  if (!drawsPending()) drawIndex->reset(words.size());
  const std::size_t slot = drawIndex->slotOfLiveEntry(static_cast<std::size_t>(index));
  drawIndex->markTaken(slot);
  static constexpr char countText[] = "number of available words = ";
  static constexpr char indexText[] = "\nindex = ";
  traceEnd = std::copy(countText, countText + sizeof countText - 1, traceEnd);
  traceEnd = writeDecimal(traceEnd, bagSize);
  traceEnd = std::copy(indexText, indexText + sizeof indexText - 1, traceEnd);
  traceEnd = writeDecimal(traceEnd, index);
  *traceEnd++ = '\n';
  return slot;
}

std::string lextumbler::takeRandomWordFromBag() {
  const int bagSize = wordBagSize();
  if (bagSize == 0) {
    *traceOut << " there are no more words in the bag! \n";
    return std::string();
  }
  const int index = std::rand() % bagSize;
  char trace[longestTraceOfADraw];
  char* traceEnd = trace;
  const std::size_t slot = takeSlotOfRank(bagSize, index, traceEnd);
  // The trace of a long draw is millions of lines: they go out in one piece
  // a draw, and the stream flushes them when it must.
  traceOut->rdbuf()->sputn(trace, traceEnd - trace);
  return words[slot];
}

void lextumbler::takeRandomWordsFromBag(int numberOfWords, lextumbler& selectedWords) {
  if (numberOfWords <= 0) return;
  if (!hasWords()) {
    selectedWords.addOneWord(takeRandomWordFromBag());
    return;
  }
  // Drawn words lie anywhere in a bag of hundreds of megabytes. A batch of
  // draws first finds all its words, asks the processor to fetch them, and
  // only then copies them, so that the fetches overlap.
  constexpr int batchSize = 32;
  selectedWords.settleDraws();
  selectedWords.words.reserve(selectedWords.words.size() +
                              static_cast<std::size_t>(std::min(numberOfWords, wordBagSize())));
  while (numberOfWords > 0 && hasWords()) {
    const int inBatch = std::min({numberOfWords, batchSize, wordBagSize()});
    std::size_t slots[batchSize];
    char trace[batchSize * longestTraceOfADraw];
    char* traceEnd = trace;
    for (int draw = 0; draw < inBatch; ++draw) {
      const int bagSize = wordBagSize();
      slots[draw] = takeSlotOfRank(bagSize, std::rand() % bagSize, traceEnd);
      __builtin_prefetch(&words[slots[draw]]);
    }
    traceOut->rdbuf()->sputn(trace, traceEnd - trace);
    // A long word keeps its letters elsewhere; fetch those too.
    for (int draw = 0; draw < inBatch; ++draw) __builtin_prefetch(words[slots[draw]].data());
    for (int draw = 0; draw < inBatch; ++draw) selectedWords.words.push_back(words[slots[draw]]);
    numberOfWords -= inBatch;
  }
}

void lextumbler::putBackDrawnWords() {
  // The drawn words have only been marked, so forgetting the marks is enough.
  drawIndex->clear();
}

bool lextumbler::saveWords(const char* theFileName, std::string* savedAs) {
  return saveInLayout(theFileName, oneLongLine, savedAs);
}

bool lextumbler::saveFormatWords(const char* theFileName, std::string* savedAs) {
  return saveInLayout(theFileName, wordsPerFormattedLine, savedAs);
}

bool lextumbler::saveInLayout(const char* theFileName, int wordsPerLine, std::string* savedAs) {
  if (savedAs != nullptr) *savedAs = theFileName;
  settleDraws();
  const writeOutcome outcome = writeFileInPlace(theFileName, [&](blockWriter& saveWordsFileOut) {
    writeInLayout(saveWordsFileOut, words, wordsPerLine);
  });
  const int why = errno;
  if (outcome == writeOutcome::notOpened) {
    reportFile(theFileName, " cannot be opened for saving ", false);
  } else if (outcome == writeOutcome::notWritten) {
    // A part of the words is worse than none: it looks like a whole output.
    ::unlink(theFileName);
    reportFile(theFileName, " cannot be written ", false);
  }
  errno = why;
  return outcome == writeOutcome::written;
}

bool lextumbler::writeWordsTo(int descriptor, bool tenToALine) {
  settleDraws();
  blockWriter writer(descriptor);
  writeInLayout(writer, words, tenToALine ? wordsPerFormattedLine : oneLongLine);
  writer.write('\n');
  return writer.finish();
}

void lextumbler::eraseWords() {
  settleDraws();
  words.clear();
}

bool lextumbler::hasWords() { return wordBagSize() > 0; }
