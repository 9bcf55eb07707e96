#include "lextumbler.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "fileAccess.h"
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

}  // namespace

lextumbler::lextumbler(std::ostream& traceOut, std::ostream& messageOut)
    : traceOut(&traceOut), messageOut(&messageOut) {}

lextumbler::~lextumbler() = default;

lextumbler::readOutcome lextumbler::readWordsOfFile(const char* theFileName,
                                                    std::vector<std::string>& into,
                                                    const char* addFailureMessage) {
  const fileDescriptor theFile = openForReading(theFileName);
  if (!theFile.isOpen()) return errno == ENOENT ? readOutcome::missing : readOutcome::notOpened;
  const bool readToTheEnd = forEachWordIn(theFile.get(), [&](std::string&& tempString) {
    try {
      into.push_back(std::move(tempString));
    } catch (const std::exception&) {
      *traceOut << addFailureMessage << std::endl;
    }
  });
  return readToTheEnd ? readOutcome::read : readOutcome::notRead;
}

void lextumbler::loadWords(const char* theFileName) {
  // Read aside first: a file that fails half-way must not leave half a bag,
  // which the next write-back would make the whole bag.
  std::vector<std::string> loaded;
  const readOutcome outcome = readWordsOfFile(theFileName, loaded, addFailedWhileReading);
  if (outcome == readOutcome::read) {
    words.insert(words.end(), std::make_move_iterator(loaded.begin()),
                 std::make_move_iterator(loaded.end()));
    return;
  }
  *messageOut << "for some reason the file " << theFileName << " cannot be opened for loading "
              << std::endl;
  if (outcome != readOutcome::missing) fileNotToOverwrite = theFileName;
}

void lextumbler::appendWords(const char* theFileName) {
  std::vector<std::string> appended;
  if (readWordsOfFile(theFileName, appended, addFailedWhileReading) != readOutcome::read) {
    *messageOut << "for some reason the file " << theFileName << " cannot be opened to append "
                << std::endl;
    return;
  }
  words.insert(words.end(), std::make_move_iterator(appended.begin()),
               std::make_move_iterator(appended.end()));
}

void lextumbler::syncResource(const char* syncFileName) {
  writeBack(syncFileName);
  readBack(syncFileName);
}

void lextumbler::writeBack(const char* syncFileName) {
  const writeOutcome outcome =
      fileNotToOverwrite == syncFileName
          ? writeOutcome::notOpened
          : replaceFileSafely(syncFileName, [this](blockWriter& syncFileOut) {
              writeInLayout(syncFileOut, words, oneLongLine);
            });
  if (outcome == writeOutcome::notOpened) {
    *messageOut << "for some reason the file " << syncFileName << " cannot be opened "
                << std::flush;
  } else if (outcome == writeOutcome::notWritten) {
    *messageOut << "for some reason the file " << syncFileName << " cannot be written "
                << std::flush;
  }
}

void lextumbler::readBack(const char* syncFileName) {
  std::vector<std::string> reread;
  if (readWordsOfFile(syncFileName, reread, addFailedWhileReadingBack) != readOutcome::read) {
    *messageOut << "for some reason the file " << syncFileName << " cannot be opened " << std::endl;
    return;
  }
  words.swap(reread);
  // The bag now holds exactly what the file holds, so writing it is safe.
  if (fileNotToOverwrite == syncFileName) fileNotToOverwrite.clear();
}

int lextumbler::wordBagSize() { return static_cast<int>(words.size()); }

std::string lextumbler::giveUsAWord(int index) {
  if (index < 0) throw std::out_of_range("lextumbler::giveUsAWord: negative index");
  return words.at(static_cast<std::size_t>(index));
}

void lextumbler::addOneWord(std::string theWord) { words.push_back(std::move(theWord)); }

std::string lextumbler::takeRandomWordFromBag() {
  std::string theWord;
  if (words.empty()) {
    *traceOut << " there are no more words in the bag! " << std::endl;
    return theWord;
  }
  const int bagSize = wordBagSize();
  *traceOut << "number of available words = " << bagSize << std::endl;
  const int index = std::rand() % bagSize;
  theWord = words[static_cast<std::size_t>(index)];
  *traceOut << "index = " << index << std::endl;
  words.erase(words.begin() + index);
  return theWord;
}

bool lextumbler::saveWords(const char* theFileName) {
  return saveInLayout(theFileName, oneLongLine);
}

bool lextumbler::saveFormatWords(const char* theFileName) {
  return saveInLayout(theFileName, wordsPerFormattedLine);
}

bool lextumbler::saveInLayout(const char* theFileName, int wordsPerLine) {
  const writeOutcome outcome = writeFileInPlace(theFileName, [&](blockWriter& saveWordsFileOut) {
    writeInLayout(saveWordsFileOut, words, wordsPerLine);
  });
  if (outcome == writeOutcome::notOpened) {
    *messageOut << "for some reason the file " << theFileName << " cannot be opened for saving "
                << std::flush;
  } else if (outcome == writeOutcome::notWritten) {
    // A part of the words is worse than none: it looks like a whole output.
    ::unlink(theFileName);
    *messageOut << "for some reason the file " << theFileName << " cannot be written "
                << std::flush;
  }
  return outcome == writeOutcome::written;
}

void lextumbler::eraseWords() { words.clear(); }

bool lextumbler::hasWords() { return !words.empty(); }
