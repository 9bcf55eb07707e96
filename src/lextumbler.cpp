#include "lextumbler.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "bagFile.h"
#include "bagMessages.h"
#include "bagPath.h"
#include "blockWriter.h"
#include "drawTrace.h"
#include "fileOutcome.h"
#include "largePageRoom.h"
#include "liveEntryIndex.h"
#include "progressLine.h"
#include "removedPieces.h"
#include "safeFileReplacement.h"
#include "wordLayouts.h"
#include "wordReading.h"

lextumbler::lextumbler(std::ostream& traceOut, std::ostream& messageOut)
    : drawIndex(new liveEntryIndex),
      traceOut(&traceOut),
      messageOut(&messageOut),
      theFile(new bagFile) {}

lextumbler::~lextumbler() = default;

bool lextumbler::drawsPending() const { return drawIndex->size() != 0; }

// ---- the file operations, worded ----

void lextumbler::loadWords(const char* theFileName) {
  const fileOutcome outcome = loadBag(resolveBagPath(theFileName));
  if (!outcome.succeeded()) reportNotLoaded(*traceOut, *messageOut, outcome);
}

void lextumbler::appendWords(const char* theFileName) {
  const fileOutcome outcome = addWordsOf(theFileName);
  if (!outcome.succeeded()) reportNotAppended(*traceOut, *messageOut, outcome);
}

void lextumbler::reloadIfChanged(const char* theFileName) {
  const fileOutcome outcome = reloadBagIfChanged(resolveBagPath(theFileName));
  if (!outcome.succeeded() && !outcome.fileIsMissing()) {
    reportNotLoaded(*traceOut, *messageOut, outcome);
  }
}

bool lextumbler::syncResource(const char* syncFileName) {
  const writeBackOutcome outcome = writeBackAndReadBack(resolveBagPath(syncFileName));
  reportNotWrittenBack(*traceOut, *messageOut, outcome);
  return outcome.succeeded();
}

bool lextumbler::saveWords(const char* theFileName, std::string* savedAs) {
  return saveInLayout(theFileName, false, savedAs);
}

bool lextumbler::saveFormatWords(const char* theFileName, std::string* savedAs) {
  return saveInLayout(theFileName, true, savedAs);
}

bool lextumbler::saveInLayout(const char* theFileName, bool tenToALine, std::string* savedAs) {
  settleDraws();
  const int wordsPerLine = tenToALine ? wordsPerFormattedLine : oneLongLine;
  std::string createdAs = theFileName;
  const fileOutcome outcome = createFileWhole(
      theFileName, accessToGive(),
      [&](blockWriter& saveWordsFileOut) { writeInLayout(saveWordsFileOut, words, wordsPerLine); },
      createdAs);
  if (!outcome.succeeded()) reportNotSaved(*messageOut, outcome);
  if (savedAs != nullptr) *savedAs = createdAs;
  return outcome.succeeded();
}

void lextumbler::readAnewOnNextReload() { theFile->forgetWhatWasSeen(); }

// ---- the file operations, as values ----

fileOutcome lextumbler::loadBag(const bagPath& bagFilePath) {
  settleDraws();
  return theFile->readInto(bagFilePath, words);
}

fileOutcome lextumbler::readBagAnew(const bagPath& bagFilePath) {
  // The old words go first: a bag of millions of words must not be held
  // twice while its file is read.
  drawIndex->clear();
  std::vector<std::string>().swap(words);
  return theFile->readInto(bagFilePath, words);
}

fileOutcome lextumbler::reloadBagIfChanged(const bagPath& bagFilePath) {
  if (!theFile->changedSinceSeen(bagFilePath)) return fileOutcome::success(bagFilePath.name);
  return readBagAnew(bagFilePath);
}

fileOutcome lextumbler::addWordsOf(const char* theFileName) {
  settleDraws();
  const fileDescriptor wordFile = openForReading(theFileName);
  if (!wordFile.isOpen()) {
    return fileOutcome::failed(fileFailure::notOpened, theFileName, wordFile.whyNotOpen());
  }
  // A file that fails half-way leaves no words behind: half a file would
  // become the whole bag at the next write-back.
  return readWordsOf(wordFile, theFileName, words);
}

fileOutcome lextumbler::addWordsRead(std::vector<std::string>& more, const std::string& fileName) {
  settleDraws();
  try {
    if (words.empty()) {
      words.swap(more);
    } else {
      makeRoomFor(words, words.size() + more.size(), roomToGrow::some);
      words.insert(words.end(), std::make_move_iterator(more.begin()),
                   std::make_move_iterator(more.end()));
    }
  } catch (const std::exception&) {
    return fileOutcome::failed(fileFailure::notRead, fileName, ENOMEM);
  }
  return fileOutcome::success(fileName);
}

namespace {

// Writes the words that walk hands to a layoutWriter in the bag file's
// layout, and tells whether the file, split into words again, gives back
// exactly those wordCount words: only when every word is non-empty and free
// of white space, so that the blanks after the words are all the white
// space there is. Words from files always are; addOneWord takes any string.
// The white space of each block written, one byte a word in this layout, is
// told to written, where given.
template <typename walker>
bool writeInTheBagFilesLayout(blockWriter& syncFileOut, int wordCount, progress* written,
                              walker&& walk) {
  std::size_t wordSpace = 0;
  syncFileOut.watchBytes([&](const char* bytes, std::size_t count) {
    const std::size_t inBlock = wordReading::wordSpaceIn(bytes, count);
    wordSpace += inBlock;
    if (written != nullptr) written->advanceBy(inBlock);
  });
  layoutWriter inLayout(syncFileOut, oneLongLine);
  walk(inLayout);
  syncFileOut.flush();
  syncFileOut.watchBytes(nullptr);
  return inLayout.wroteNoEmptyWord() && wordSpace == static_cast<std::size_t>(wordCount);
}

}  // namespace

writeBackOutcome lextumbler::writeBackAndReadBack(const bagPath& bagFilePath) {
  writeBackOutcome outcome;
  // Shown at a terminal when the write-back takes long, until the file is
  // synced and read back.
  progressLine writing("writing", progressUnit::wordsWritten,
                       static_cast<std::uint64_t>(wordBagSize()));
  placedFile written;
  bool fileIsTheBag = false;
  outcome.writePhase = theFile->writeBack(
      bagFilePath, words, drawsPending(),
      [this, &writing](blockWriter& syncFileOut) {
        return writeInTheBagFilesLayout(syncFileOut, wordBagSize(), &writing,
                                        [this](layoutWriter& inLayout) {
                                          // Drawn words leave the list as the others are written:
                                          // one pass over a list of millions of words rather than
                                          // two.
                                          if (drawsPending()) {
                                            settleDrawsVisiting(inLayout);
                                          } else {
                                            for (const std::string& word : words) inLayout(word);
                                          }
                                        });
      },
      written, fileIsTheBag);
  settleDraws();  // where the write-back wrote nothing
  outcome.readPhase = theFile->readBack(bagFilePath, words, fileIsTheBag ? &written : nullptr);
  return outcome;
}

template <typename visitor>
void lextumbler::visitLiveWords(visitor&& liveWord) const {
  if (!drawsPending()) {
    for (const std::string& word : words) liveWord(word);
    return;
  }
  for (std::size_t slot = drawIndex->nextLive(0); slot < words.size();) {
    for (const std::size_t runEnd = drawIndex->nextTaken(slot); slot < runEnd; ++slot) {
      liveWord(words[slot]);
    }
    slot = drawIndex->nextLive(slot);
  }
}

void lextumbler::piecesOfPendingDraws(removedPieces& pieces) const {
  pieces.clear();
  if (!drawsPending()) return;
  // The bag file's layout: every word followed by one blank. The pieces are
  // sized first, so that a piece of many words (a draw that empties the bag
  // is one) is written once, not grown again and again.
  std::vector<std::size_t> sizes;
  std::uint64_t at = 0;
  bool inPiece = false;
  for (std::size_t slot = 0; slot < words.size(); ++slot) {
    if (drawIndex->isLive(slot)) {
      at += words[slot].size() + 1;
      inPiece = false;
      continue;
    }
    if (!inPiece) {
      pieces.push_back(removedPiece{at, std::string()});
      sizes.push_back(0);
      inPiece = true;
    }
    sizes.back() += words[slot].size() + 1;
  }
  for (std::size_t piece = 0; piece < pieces.size(); ++piece)
    pieces[piece].bytes.reserve(sizes[piece]);
  std::size_t piece = 0;
  inPiece = false;
  for (std::size_t slot = 0; slot < words.size(); ++slot) {
    if (drawIndex->isLive(slot)) {
      inPiece = false;
      continue;
    }
    if (!inPiece) {
      ++piece;
      inPiece = true;
    }
    pieces[piece - 1].bytes += words[slot];
    pieces[piece - 1].bytes += ' ';
  }
}

fileOutcome lextumbler::prepareWriteBack(const bagPath& bagFilePath, preparedFile& prepared,
                                         bool& fileIsTheBag) {
  return theFile->prepareWriteBack(
      bagFilePath,
      [this](blockWriter& syncFileOut) {
        return writeInTheBagFilesLayout(
            syncFileOut, wordBagSize(), nullptr,
            [this](layoutWriter& inLayout) { visitLiveWords(inLayout); });
      },
      prepared, fileIsTheBag);
}

writeBackOutcome lextumbler::finishWriteBack(const bagPath& bagFilePath, preparedFile& prepared,
                                             bool fileIsTheBag) {
  writeBackOutcome outcome;
  placedFile written;
  outcome.writePhase = theFile->placeWriteBack(prepared, written, fileIsTheBag);
  if (!outcome.writePhase.changeIsMade()) return outcome;
  settleDraws();
  outcome.readPhase = theFile->readBack(bagFilePath, words, fileIsTheBag ? &written : nullptr);
  return outcome;
}

bool lextumbler::bagFileHoldsNoWords(const bagPath& bagFilePath) const {
  return theFile->holdsNoneOfTheWords(bagFilePath);
}

fileOutcome lextumbler::readBagBack(const bagPath& bagFilePath) {
  settleDraws();
  return theFile->readBack(bagFilePath, words, nullptr);
}

// ---- the words and the draws ----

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
    theFile->startOfBagChanged();
  }
  drawIndex->clear();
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
  drawTrace trace(traceOut->rdbuf(), bagSize);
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
    *traceOut << outOfMemorySentence << std::endl;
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
  drawTrace trace(traceOut->rdbuf(), wordBagSize());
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

void lextumbler::eraseWords() {
  settleDraws();
  words.clear();
  theFile->bagEmptied();
}

bool lextumbler::hasWords() { return wordBagSize() > 0; }
