#include "lextumbler.h"

#include <fcntl.h>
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
#include "modificationTimes.h"
#include "safeFileReplacement.h"
#include "trustedLinks.h"

namespace {

constexpr const char* addFailedWhileReading =
    "there is an error. element index exceeds the vector dimensions. ";
constexpr const char* addFailedWhileReadingBack =
    " there is an error. element index exceeds the vector dimensions. ";

// Plain and resource layout: no line breaks at all.
constexpr int oneLongLine = 0;
constexpr int wordsPerFormattedLine = 10;

// Writes words one after another in a layout: each followed by a blank,
// except that a full line of wordsPerLine words ends in a line end instead.
class layoutWriter {
 public:
  layoutWriter(blockWriter& writer, int wordsPerLine)
      : writer(writer), wordsPerLine(wordsPerLine) {}
  void operator()(const std::string& word) {
    noneEmpty = noneEmpty && !word.empty();
    writer.write(word);
    const bool endsLine = wordsPerLine > 0 && ++onLine == wordsPerLine;
    if (endsLine) onLine = 0;
    writer.write(endsLine ? '\n' : ' ');
  }
  // False when one of the words written was empty.
  bool wroteNoEmptyWord() const { return noneEmpty; }

 private:
  blockWriter& writer;
  const int wordsPerLine;
  int onLine = 0;
  bool noneEmpty = true;
};

// The words from position from on, in the layout.
void writeInLayout(blockWriter& writer, const std::vector<std::string>& words, int wordsPerLine,
                   std::size_t from = 0) {
  layoutWriter inLayout(writer, wordsPerLine);
  for (std::size_t readOutWords = from; readOutWords < words.size(); ++readOutWords) {
    inLayout(words[readOutWords]);
  }
}

constexpr int longestInt = 10;  // "2147483647"; counts and positions are never negative

// Writes a number that is not negative in decimal and returns the end: two
// digits at a time, from a table, behind a count of the digits.
char* writeDecimal(char* at, int number) {
  static constexpr char digitPairs[] =
      "00010203040506070809101112131415161718192021222324"
      "25262728293031323334353637383940414243444546474849"
      "50515253545556575859606162636465666768697071727374"
      "75767778798081828384858687888990919293949596979899";
  unsigned left = static_cast<unsigned>(number);
  int digits = 1;
  for (unsigned bound = 10; digits < longestInt && left >= bound; bound *= 10) ++digits;
  char* const end = at + digits;
  char* write = end;
  for (; left >= 100; left /= 100) {
    write -= 2;
    std::memcpy(write, digitPairs + 2 * (left % 100), 2);
  }
  if (left >= 10) {
    std::memcpy(write - 2, digitPairs + 2 * left, 2);
  } else {
    write[-1] = static_cast<char>('0' + left);
  }
  return end;
}

constexpr char countText[] = "number of available words = ";
constexpr char indexText[] = "\nindex = ";
constexpr std::size_t countLength = sizeof countText - 1;
constexpr std::size_t indexLength = sizeof indexText - 1;
constexpr std::size_t longestTraceOfADraw = countLength + indexLength + 2 * longestInt + 1;

// The trace of draws: "number of available words = <size>" and
// "index = <index>", each with a line end, for every draw. Gathered so that
// millions of lines reach the stream in large pieces rather than a call each. The bag's size goes down
// by one a draw, so its digits are kept as text and counted down.
class drawTrace {
 public:
  drawTrace(std::streambuf& out, int bagSize) : out(out) {
    sizeLength = static_cast<std::size_t>(writeDecimal(sizeDigits, bagSize) - sizeDigits);
  }
  drawTrace(const drawTrace&) = delete;
  drawTrace& operator=(const drawTrace&) = delete;

  // The lines of a draw at index from the bag as it stands; the bag is then
  // one word smaller.
  void addDraw(int index) {
    if (sizeof gathered - used < longestTraceOfADraw + sizeof sizeDigits) flush();
    char* at = gathered + used;
    std::memcpy(at, countText, countLength);
    at += countLength;
    std::memcpy(at, sizeDigits, sizeof sizeDigits);  // the whole array, of fixed size: cheaper
    at += sizeLength;
    std::memcpy(at, indexText, indexLength);
    at = writeDecimal(at + indexLength, index);
    *at++ = '\n';
    used = static_cast<std::size_t>(at - gathered);
    countDown();
  }

  // Hands the gathered lines to the stream.
  void flush() {
    out.sputn(gathered, static_cast<std::streamsize>(used));
    used = 0;
  }

 private:
  void countDown() {
    std::size_t digit = sizeLength;
    while (digit > 0 && sizeDigits[digit - 1] == '0') sizeDigits[--digit] = '9';
    if (digit == 0) return;  // it was 0: no draw follows
    --sizeDigits[digit - 1];
    if (sizeDigits[0] == '0' && sizeLength > 1) {
      std::memmove(sizeDigits, sizeDigits + 1, --sizeLength);
    }
  }

  std::streambuf& out;
  char sizeDigits[16] = {};
  std::size_t sizeLength = 0;
  char gathered[std::size_t{64} << 10];
  std::size_t used = 0;
};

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

enum class roomToGrow { none, some };

// Gives words room for at least needed words, in one new allocation that
// asks for large pages before the words move into it: a list left to grow
// by itself takes small pages, each of which the kernel must clear on its
// first use. With some room to grow, a quarter more is reserved: it is only
// address space until used, and it lets the next appends add their words
// without moving the bag. Throws std::bad_alloc, with words unchanged, when
// not even needed words fit.
void makeRoomFor(std::vector<std::string>& words, std::size_t needed, roomToGrow room) {
  if (needed <= words.capacity()) return;
  std::vector<std::string> larger;
  try {
    larger.reserve(room == roomToGrow::some ? needed + needed / 4 : needed);
  } catch (const std::bad_alloc&) {
    larger.reserve(needed);
  }
  preferLargePages(larger.data(), larger.capacity() * sizeof(std::string));
  // Moving a string cannot fail, and the room is there: nothing throws.
  larger.insert(larger.end(), std::make_move_iterator(words.begin()),
                std::make_move_iterator(words.end()));
  words.swap(larger);
}

// The bag file, read only through links that may be trusted; the last part
// of the name is never followed, so a link planted there since fails.
fileDescriptor openBagForReading(const char* theFileName) {
  std::string target;
  if (!followTrustedLinks(theFileName, target)) return fileDescriptor();
  return openForReading(target.c_str(), O_NOFOLLOW);
}

}  // namespace

bool lextumbler::fileSeen::operator==(const fileSeen& other) const {
  return known == other.known && exists == other.exists && trusted == other.trusted &&
         name == other.name &&
         device == other.device && inode == other.inode && size == other.size &&
         modifiedSeconds == other.modifiedSeconds &&
         modifiedNanoseconds == other.modifiedNanoseconds &&
         changedSeconds == other.changedSeconds && changedNanoseconds == other.changedNanoseconds;
}

lextumbler::fileSeen lextumbler::fileSeen::of(const char* theFileName, const struct stat* status) {
  fileSeen seen;
  seen.known = true;
  seen.name = theFileName;
  seen.exists = status != nullptr;
  const timespec now = momentOfLooking();
  seen.seenSeconds = now.tv_sec;
  seen.seenNanoseconds = now.tv_nsec;
  if (status != nullptr) {
    seen.device = status->st_dev;
    seen.inode = status->st_ino;
    seen.size = status->st_size;
    seen.modifiedSeconds = status->st_mtim.tv_sec;
    seen.modifiedNanoseconds = status->st_mtim.tv_nsec;
    seen.changedSeconds = status->st_ctim.tv_sec;
    seen.changedNanoseconds = status->st_ctim.tv_nsec;
  }
  return seen;
}

lextumbler::fileSeen lextumbler::lookAtFile(const char* theFileName) {
  std::string target;
  struct stat status {};
  // An untrusted link is seen as the link itself, so that a new link, or
  // none, counts as a change.
  const bool trusted = followTrustedLinks(theFileName, target);
  if (!trusted) target = theFileName;
  if (::lstat(target.c_str(), &status) != 0) return fileSeen::of(theFileName, nullptr);
  fileSeen seen = fileSeen::of(theFileName, &status);
  seen.trusted = trusted;
  return seen;
}

lextumbler::lextumbler(std::ostream& traceOut, std::ostream& messageOut)
    : drawIndex(new liveEntryIndex), traceOut(&traceOut), messageOut(&messageOut) {}

lextumbler::~lextumbler() = default;

bool lextumbler::drawsPending() const { return drawIndex->size() != 0; }

void lextumbler::reportFile(const char* theFileName, const char* why, bool endsLine) {
  // The caller may still tell the cause after the message.
  const int cause = errno;
  *messageOut << "for some reason the file " << theFileName << why;
  // A message with no line end must still show at once.
  if (endsLine) {
    *messageOut << std::endl;
  } else {
    *messageOut << std::flush;
  }
  errno = cause;
}

void lextumbler::settleDraws() {
  settleDrawsVisiting([](const std::string&) {});
}

template <typename visitor>
void lextumbler::settleDrawsVisiting(visitor&& keptWord) {
  if (!drawsPending()) return;
  std::size_t kept = 0;
  for (std::size_t slot = drawIndex->nextLive(0); slot < words.size();) {
    // A run of words between two drawn ones.
    for (const std::size_t runEnd = drawIndex->nextTaken(slot); slot < runEnd; ++slot, ++kept) {
      if (kept != slot) words[kept] = std::move(words[slot]);
      keptWord(words[kept]);
    }
    slot = drawIndex->nextLive(slot);
  }
  if (kept != words.size()) {
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(kept), words.end());
    // Words of the file are gone, so the file is no longer the bag's start.
    fileWordsUnchanged = false;
  }
  drawIndex->clear();
}

lextumbler::readOutcome lextumbler::readWordsOfFile(const char* theFileName,
                                                    std::vector<std::string>& into,
                                                    const char* addFailureMessage,
                                                    fileSeen* seen) {
  const fileDescriptor theFile =
      seen != nullptr ? openBagForReading(theFileName) : openForReading(theFileName);
  if (!theFile.isOpen()) return errno == ENOENT ? readOutcome::missing : readOutcome::notOpened;
  struct stat status {};
  if (::fstat(theFile.get(), &status) != 0) return readOutcome::notOpened;
  // Taken before the reading, so that a change made while it runs shows.
  if (seen != nullptr) *seen = fileSeen::of(theFileName, &status);
  const std::size_t before = into.size();
  bool readToTheEnd = false;
  try {
    // A list that grows by doubling needs up to three times its final room
    // while it grows; a regular file can be counted first.
    if (S_ISREG(status.st_mode)) {
      std::size_t count = 0;
      if (!countWordsIn(theFile.get(), count)) return readOutcome::notRead;
      makeRoomFor(into, before + count, roomToGrow::some);
    }
    readToTheEnd = forEachWordIn(theFile.get(), [&](const char* tempString, std::size_t length) {
      into.emplace_back(tempString, length);
    });
  } catch (const std::exception&) {
    // Memory ran out (an endless word, an endless file): the words read go
    // again, and with them the room of a list that was empty.
    into.erase(into.begin() + static_cast<std::ptrdiff_t>(before), into.end());
    if (into.empty()) std::vector<std::string>().swap(into);
    *traceOut << addFailureMessage << std::endl;
    errno = ENOMEM;
    return readOutcome::notRead;
  }
  if (readToTheEnd) return readOutcome::read;
  // A part of a file must never pass for all of it.
  into.erase(into.begin() + static_cast<std::ptrdiff_t>(before), into.end());
  return readOutcome::notRead;
}

lextumbler::readOutcome lextumbler::addWordsFrom(const char* theFileName, fileSeen* seen) {
  settleDraws();
  // A file that fails half-way leaves no words behind: half a file would
  // become the whole bag at the next write-back.
  return readWordsOfFile(theFileName, words, addFailedWhileReading, seen);
}

void lextumbler::loadWords(const char* theFileName) {
  const bool wasEmpty = words.empty();
  fileSeen seen;
  const readOutcome outcome = addWordsFrom(theFileName, &seen);
  if (outcome == readOutcome::read || outcome == readOutcome::missing) {
    holdsTheFile(outcome == readOutcome::read ? seen : fileSeen::of(theFileName, nullptr),
                 theFileName);
    // Words that were in the bag before stand ahead of the file's.
    fileWordsUnchanged = wasEmpty;
  } else {
    rememberUnreadable(theFileName);
  }
  if (outcome != readOutcome::read) reportFile(theFileName, " cannot be opened for loading ", true);
}

void lextumbler::appendWords(const char* theFileName) {
  if (!addWordsOfFile(theFileName)) reportFile(theFileName, " cannot be opened to append ", true);
}

bool lextumbler::addWordsOfFile(const char* theFileName) {
  return addWordsFrom(theFileName, nullptr) == readOutcome::read;
}

void lextumbler::rememberUnreadable(const char* theFileName) {
  fileNotToOverwrite = theFileName;
  lastSeen = lookAtFile(theFileName);
  fileWordsUnchanged = false;
}

void lextumbler::reloadIfChanged(const char* theFileName) {
  if (lastSeen.known && lookAtFile(theFileName) == lastSeen &&
      statusShowsEveryLaterChange({lastSeen.modifiedSeconds, lastSeen.modifiedNanoseconds},
                                  {lastSeen.seenSeconds, lastSeen.seenNanoseconds})) {
    return;
  }
  if (!readBagFile(theFileName)) reportFile(theFileName, " cannot be opened for loading ", true);
}

bool lextumbler::readBagFile(const char* bagFileName) {
  // The old words go first: a bag of millions of words must not be held
  // twice while its file is read.
  drawIndex->clear();
  std::vector<std::string>().swap(words);
  fileSeen seen;
  const readOutcome outcome = readWordsOfFile(bagFileName, words, addFailedWhileReading, &seen);
  if (outcome == readOutcome::read || outcome == readOutcome::missing) {
    holdsTheFile(outcome == readOutcome::read ? seen : fileSeen::of(bagFileName, nullptr),
                 bagFileName);
    return true;
  }
  std::vector<std::string>().swap(words);
  rememberUnreadable(bagFileName);
  return false;
}

void lextumbler::readAnewOnNextReload() { lastSeen.known = false; }

bool lextumbler::syncResource(const char* syncFileName) {
  placedFile written;
  bool fileIsTheBag = false;
  const bool wroteBack = writeBack(syncFileName, written, fileIsTheBag);
  const int whyNotWritten = errno;
  settleDraws();  // where the write-back wrote nothing
  const bool readIn = readBack(syncFileName, fileIsTheBag ? &written.status : nullptr);
  if (!wroteBack) errno = whyNotWritten;
  return wroteBack && readIn;
}

bool lextumbler::writeBack(const char* syncFileName, placedFile& written, bool& fileIsTheBag) {
  if (fileNotToOverwrite == syncFileName) {
    errno = EACCES;  // its words could not be read
    reportFile(syncFileName, " cannot be opened ", false);
    return false;
  }
  // Where the bag still starts with every word of its file, the write-back
  // only appends: the one kind that may be written into the file itself.
  appendedTail tail;
  const bool onlyAppends = !drawsPending() && fileWordsUnchanged && lastSeen.known &&
                           lastSeen.exists && lastSeen.name == syncFileName &&
                           wordsOfFile <= words.size();
  if (onlyAppends) {
    tail.oldSize = static_cast<off_t>(lastSeen.size);
    tail.wordsAdded = words.size() - wordsOfFile;
    tail.writeTail = [this](blockWriter& syncFileOut) {
      writeInLayout(syncFileOut, words, oneLongLine, wordsOfFile);
    };
  }
  // Split into words again, the file gives back the bag only when every
  // word is non-empty and free of white space: then the blanks after the
  // words are all the white space there is. Words from files always are;
  // addOneWord takes any string.
  bool splitsIntoTheBag = false;
  const writeOutcome outcome = replaceFileSafely(
      syncFileName,
      [this, &splitsIntoTheBag](blockWriter& syncFileOut) {
        syncFileOut.countWordSpace();
        layoutWriter inLayout(syncFileOut, oneLongLine);
        // Drawn words leave the list as the others are written: one pass
        // over a list of millions of words rather than two.
        if (drawsPending()) {
          settleDrawsVisiting(inLayout);
        } else {
          for (const std::string& word : words) inLayout(word);
        }
        splitsIntoTheBag =
            inLayout.wroteNoEmptyWord() && syncFileOut.wordSpaceWritten() == words.size();
      },
      onlyAppends ? &tail : nullptr, &written);
  reportWriteOutcome(syncFileName, outcome, " cannot be opened ");
  fileIsTheBag = outcome == writeOutcome::written && written.placed && splitsIntoTheBag;
  return outcome == writeOutcome::written;
}

void lextumbler::reportWriteOutcome(const char* theFileName, writeOutcome outcome,
                                    const char* notOpenedWhy) {
  if (outcome == writeOutcome::notOpened) {
    reportFile(theFileName, notOpenedWhy, false);
  } else if (outcome == writeOutcome::notWritten) {
    reportFile(theFileName, " cannot be written ", false);
  }
}

bool lextumbler::readBack(const char* syncFileName, const struct stat* written) {
  const fileDescriptor syncFileIn = openBagForReading(syncFileName);
  struct stat status {};
  if (!syncFileIn.isOpen() || ::fstat(syncFileIn.get(), &status) != 0) {
    reportFile(syncFileName, " cannot be opened ", true);
    return false;
  }
  const fileSeen seen = fileSeen::of(syncFileName, &status);
  // The file just written, untouched since: it holds the bag's words, and
  // reading them would only find that again. Its status is taken now, after
  // the rename, which may have moved its change time.
  if (written != nullptr && status.st_dev == written->st_dev && status.st_ino == written->st_ino &&
      status.st_size == written->st_size && status.st_mtim.tv_sec == written->st_mtim.tv_sec &&
      status.st_mtim.tv_nsec == written->st_mtim.tv_nsec) {
    holdsTheFile(seen, syncFileName);
    return true;
  }
  // After a good write the file holds the bag's own words, so they are
  // compared rather than built again; only where the file differs (an old
  // file kept, or another program's change) are its words read in anew.
  std::size_t matching = 0;
  bool differs = false;
  std::vector<std::string> differentRest;
  bool readToTheEnd = false;
  try {
    readToTheEnd =
        forEachWordIn(syncFileIn.get(), [&](const char* tempString, std::size_t length) {
          if (!differs) {
            if (matching < words.size() && words[matching].size() == length &&
                std::memcmp(words[matching].data(), tempString, length) == 0) {
              ++matching;
              return;
            }
            differs = true;
          }
          differentRest.emplace_back(tempString, length);
        });
  } catch (const std::exception&) {
    std::vector<std::string>().swap(differentRest);
    *traceOut << addFailedWhileReadingBack << std::endl;
    // What the bag and the file hold is no longer known; the next action
    // reads the file anew.
    lastSeen.known = false;
    errno = ENOMEM;
  }
  if (!readToTheEnd) {
    reportFile(syncFileName, " cannot be opened ", true);
    return false;
  }
  words.erase(words.begin() + static_cast<std::ptrdiff_t>(matching), words.end());
  addAtTheEnd(words, differentRest);
  holdsTheFile(seen, syncFileName);
  return true;
}

void lextumbler::holdsTheFile(const fileSeen& seen, const char* syncFileName) {
  lastSeen = seen;
  wordsOfFile = words.size();
  fileWordsUnchanged = true;
  // The bag now holds exactly what the file holds, so writing it is safe.
  if (fileNotToOverwrite == syncFileName) fileNotToOverwrite.clear();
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

std::size_t lextumbler::takeSlotOfRank(int index) {
  if (!drawsPending()) drawIndex->reset(words.size());
  return drawIndex->takeLiveEntry(static_cast<std::size_t>(index));
}

std::string lextumbler::takeRandomWordFromBag() {
  const int bagSize = wordBagSize();
  if (bagSize == 0) {
    *traceOut << " there are no more words in the bag! \n";
    return std::string();
  }
  const int index = std::rand() % bagSize;
  drawTrace trace(*traceOut->rdbuf(), bagSize);
  trace.addDraw(index);
  trace.flush();
  return words[takeSlotOfRank(index)];
}

bool lextumbler::takeRandomWordsFromBag(int numberOfWords, lextumbler& selectedWords) {
  if (numberOfWords <= 0) return true;
  // Only this call's draws are pending, so that a failure can put back
  // exactly those.
  settleDraws();
  selectedWords.settleDraws();
  const std::size_t selectedBefore = selectedWords.words.size();
  try {
    drawInBatches(numberOfWords, selectedWords);
    return true;
  } catch (const std::exception&) {
    putBackDrawnWords();
    selectedWords.words.resize(selectedBefore);
    *traceOut << addFailedWhileReading << std::endl;
    return false;
  }
}

void lextumbler::drawInBatches(int numberOfWords, lextumbler& selectedWords) {
  if (!hasWords()) {
    selectedWords.addOneWord(takeRandomWordFromBag());
    return;
  }
  // Drawn words lie anywhere in a bag of hundreds of megabytes. A batch of
  // draws first finds all its words, asks the processor to fetch them, and
  // only then copies them, so that the fetches overlap.
  constexpr int batchSize = 32;
  makeRoomFor(
      selectedWords.words,
      selectedWords.words.size() + static_cast<std::size_t>(std::min(numberOfWords, wordBagSize())),
      roomToGrow::none);
  drawTrace trace(*traceOut->rdbuf(), wordBagSize());
  try {
    while (numberOfWords > 0 && hasWords()) {
      const int inBatch = std::min({numberOfWords, batchSize, wordBagSize()});
      std::size_t slots[batchSize];
      for (int draw = 0; draw < inBatch; ++draw) {
        const int index = std::rand() % wordBagSize();
        trace.addDraw(index);
        slots[draw] = takeSlotOfRank(index);
        __builtin_prefetch(&words[slots[draw]]);
      }
      // A long word keeps its letters elsewhere; fetch those too.
      for (int draw = 0; draw < inBatch; ++draw) __builtin_prefetch(words[slots[draw]].data());
      for (int draw = 0; draw < inBatch; ++draw) selectedWords.words.push_back(words[slots[draw]]);
      numberOfWords -= inBatch;
    }
  } catch (const std::exception&) {
    // The lines of the draws made come before the caller's message.
    trace.flush();
    throw;
  }
  trace.flush();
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
  settleDraws();
  std::string createdAs = theFileName;
  const writeOutcome outcome = createFileWhole(
      theFileName, accessOfBag(bagForOutputAccess),
      [&](blockWriter& saveWordsFileOut) { writeInLayout(saveWordsFileOut, words, wordsPerLine); },
      createdAs);
  reportWriteOutcome(theFileName, outcome, " cannot be opened for saving ");
  if (savedAs != nullptr) *savedAs = createdAs;
  return outcome == writeOutcome::written;
}

void lextumbler::outputsAsPrivateAs(const char* bagFileName) { bagForOutputAccess = bagFileName; }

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
  fileWordsUnchanged = fileWordsUnchanged && wordsOfFile == 0;
}

bool lextumbler::hasWords() { return wordBagSize() > 0; }
