#include "dialogue.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "bagLock.h"
#include "heldSignals.h"
#include "lextumbler.h"

namespace {

void showBanner(console& io) {
  const char* const stars = "**************************************************";
  for (int line = 0; line < 3; ++line) io.out << stars << std::endl;
  io.out << "*********************LEXTUMBLER*******************" << std::endl;
  for (int line = 0; line < 4; ++line) io.out << stars << std::endl;
}

void showPassHead(console& io, const char* whatFile, lextumbler& bagOfWords) {
  io.out << "the resource file is called " << whatFile << std::endl;
  io.out << "the bag of words contains: " << bagOfWords.wordBagSize() << " words." << std::endl;
  io.out << "to append text to the resource file press A " << std::endl;
  io.out << "to generate new contexts from the resource file press N " << std::endl;
}

void sayGoodbye(console& io) {
  io.out << "Goodbye :-)" << std::endl << std::endl << std::endl << std::endl;
}

// Every reader below returns false when the input has ended: the dialogue
// then says goodbye rather than act on an answer that never came. So it does
// when nobody can read its questions any more (a closed pipe).
bool questionsCanBeRead() { return !outputReaderHasGone(); }

// One letter, white space skipped, folded to upper case.
bool readLetter(console& io, char& answer) {
  if (!questionsCanBeRead() || !(io.in >> answer)) return false;
  answer = static_cast<char>(std::toupper(static_cast<unsigned char>(answer)));
  return true;
}

// One word: the name of a file. There is no limit on its length.
bool readFileName(console& io, std::string& name) {
  return questionsCanBeRead() && static_cast<bool>(io.in >> name);
}

// A decimal int, optionally signed. Each line that does not start with one
// (after white space) is discarded with one complaint, and the read tried
// again, until a count comes or the input ends.
bool readCount(console& io, int& count) {
  for (;;) {
    if (!questionsCanBeRead()) return false;
    io.in >> std::ws;
    if (io.in.peek() == std::char_traits<char>::eof()) return false;
    if (io.in >> count) return true;
    io.in.clear();
    io.in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    io.out << "Bad entry, enter a number!!! " << std::endl;
  }
}

// Memory that runs out where no reading could catch it ends the action, not
// the dialogue: the file then tells best what the bag is.
template <typename action>
void guardedAgainstExhaustion(console& io, lextumbler& bagOfWords, action&& act) {
  try {
    act();
  } catch (const std::exception&) {
    io.out << "there is an error. element index exceeds the vector dimensions. " << std::endl;
    bagOfWords.readAnewOnNextReload();
  }
}

bool appendFileToBag(console& io, const char* whatFile, lextumbler& bagOfWords) {
  io.out << "menu A selected " << std::endl;
  io.out << "what is the name of the file you want appended to resource? " << std::endl;
  std::string appendName;
  if (!readFileName(io, appendName)) return false;
  guardedAgainstExhaustion(io, bagOfWords, [&] {
    const bagLock lock(whatFile);
    bagOfWords.reloadIfChanged(whatFile);
    bagOfWords.appendWords(appendName.c_str());
    bagOfWords.syncResource(whatFile);
  });
  return true;
}

// Answers Y for the ten-to-a-line layout; anything but Y or N means plain.
bool askForFormatting(console& io, bool& formatOrNot) {
  io.out << "Do you want formatting? Enter Y for yes, and N for no. " << std::endl;
  char formatwords = 'N';
  if (!readLetter(io, formatwords)) return false;
  formatOrNot = formatwords == 'Y';
  if (formatwords != 'Y' && formatwords != 'N') {
    io.out << "Sorry you did not enter a valid choice..." << std::endl << std::endl;
    io.out << "Proceeding without any formatting..." << std::endl << std::endl;
  }
  return true;
}

// Moves up to numberOfWords words, one at a time at random, from the bag to
// the selection. A draw that empties the bag still counts. False when memory
// ran out: the words are then back in the bag.
bool drawWords(console& io, int numberOfWords, lextumbler& bagOfWords, lextumbler& selectedWords) {
  if (!bagOfWords.takeRandomWordsFromBag(numberOfWords, selectedWords)) return false;
  if (numberOfWords > 0 && !bagOfWords.hasWords()) {
    io.out << "Sorry the bag of words is now empty!!! " << std::endl;
  }
  return true;
}

// The drawn words go to the output file and leave the bag file, as one step:
// a signal that would end the program waits until both are done, so that
// every word is in the one or the other.
void commitDraw(console& io, const char* whatFile, bool formatOrNot,
                const std::string& autoFileName, lextumbler& bagOfWords,
                lextumbler& selectedWords) {
  const heldSignals held;
  std::string savedAs;
  const bool saved = formatOrNot ? selectedWords.saveFormatWords(autoFileName.c_str(), &savedAs)
                                 : selectedWords.saveWords(autoFileName.c_str(), &savedAs);
  // The output file is the only record of the drawn words, so they leave
  // the bag only once it is safely written.
  if (!saved) bagOfWords.putBackDrawnWords();

  io.out << "The bag of words now contains: " << bagOfWords.wordBagSize() << " words." << std::endl;
  // Before the write-back, whose messages may end without a line end.
  if (saved && io.namesOutputFiles) io.out << "the words are in " << savedAs << std::endl;
  bagOfWords.syncResource(whatFile);
}

bool generateNewContext(console& io, const char* whatFile, lextumbler& bagOfWords,
                        lextumbler& selectedWords) {
  io.out << "menu N selected " << std::endl;
  selectedWords.eraseWords();
  io.out << "Please enter an integer specifying the number of words you want to generate "
         << std::endl;
  int numberOfWords = 0;
  if (!readCount(io, numberOfWords)) return false;
  const std::string autoFileName = outputFileNameFor(io.clock());
  bool formatOrNot = false;
  if (!askForFormatting(io, formatOrNot)) return false;

  guardedAgainstExhaustion(io, bagOfWords, [&] {
    const bagLock lock(whatFile);
    bagOfWords.reloadIfChanged(whatFile);
    if (drawWords(io, numberOfWords, bagOfWords, selectedWords)) {
      commitDraw(io, whatFile, formatOrNot, autoFileName, bagOfWords, selectedWords);
    } else {
      bagOfWords.syncResource(whatFile);
    }
  });
  return true;
}

}  // namespace

std::string timeStamp(std::time_t now) {
  static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return std::to_string(now);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%s%s%02d%02d%02d%02d%d", weekdays[local.tm_wday],
                months[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                local.tm_year + 1900);
  return stamp;
}

std::string outputFileNameFor(std::time_t now) {
  const std::string stamp = timeStamp(now);
  std::string name = stamp + "LT.txt";
  struct stat taken {};
  for (int generation = 2; ::lstat(name.c_str(), &taken) == 0; ++generation) {
    name = stamp + "LT-" + std::to_string(generation) + ".txt";
  }
  return name;
}

int runDialogue(console& io) { return runDialogue(io, dialogueSettings{}); }

int runDialogue(console& io, const dialogueSettings& settings) {
  const char* const whatFile = settings.bagFileName.c_str();
  // Everything printed shows before the next answer is read and before the
  // next message about a file, as on a console.
  io.in.tie(&io.out);
  io.err.tie(&io.out);
  outliveClosedOutput();
  showBanner(io);
  lextumbler bagOfWords(io.out, io.err);
  lextumbler selectedWords(io.out, io.err);
  selectedWords.outputsAsPrivateAs(whatFile);
  guardedAgainstExhaustion(io, bagOfWords, [&] {
    const bagLock lock(whatFile);
    bagOfWords.loadWords(whatFile);
  });
  std::srand(settings.seedAt(io.clock()));

  for (;;) {
    // Another lextumbler, or an editor, may have changed the bag meanwhile.
    guardedAgainstExhaustion(io, bagOfWords, [&] {
      const bagLock lock(whatFile);
      bagOfWords.reloadIfChanged(whatFile);
    });
    showPassHead(io, whatFile, bagOfWords);
    char choose = 0;
    if (!readLetter(io, choose)) break;
    bool answered = true;
    if (choose == 'A') {
      answered = appendFileToBag(io, whatFile, bagOfWords);
    } else if (choose == 'N') {
      answered = generateNewContext(io, whatFile, bagOfWords, selectedWords);
    } else {
      io.out << "no valid menu options were selected " << std::endl;
    }
    if (!answered) break;
    io.out << "press Y to continue or any key to exit. " << std::endl;
    char exo = 'N';
    if (!readLetter(io, exo) || exo != 'Y') break;
  }
  sayGoodbye(io);
  return 0;
}
