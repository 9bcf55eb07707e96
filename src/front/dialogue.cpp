#include "dialogue.h"

#include <cctype>
#include <cstdlib>
#include <limits>

#include "bagAction.h"
#include "bagMessages.h"
#include "heldBackOutput.h"
#include "heldSignals.h"
#include "lextumbler.h"
#include "outputFile.h"
#include "programMessages.h"

namespace {

void showBanner(console& io) {
  const char* const stars = "**************************************************";
  for (int line = 0; line < 3; ++line) io.out << stars << std::endl;
  io.out << "*********************LEXTUMBLER*******************" << std::endl;
  for (int line = 0; line < 4; ++line) io.out << stars << std::endl;
}

void showPassHead(console& io, const std::string& whatFile, lextumbler& bagOfWords) {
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

// The dialogue's words for what its actions meet: its "for some reason the file
// ..." sentences (bagMessages.h), where the bag's own operations print them.
class dialogueReport {
 public:
  explicit dialogueReport(console& io) : io(io) {}

  // What the action met so far, which sayWhatWasMet words.
  actionNotices met;

  // Words what the action met since last asked, in order, and forgets it.
  void sayWhatWasMet() {
    for (const actionNotice& notice : met) say(notice);
    met.clear();
  }

  // The wait for the lock, shown at once while the action waits.
  lockWaitShown lockWaitOf(const std::string& bagName) const {
    return [&bagName](const lockHolder& holder) { showLockWait(bagName, holder); };
  }

 private:
  void say(const actionNotice& notice) {
    using kind = actionNotice::kind;
    switch (notice.what) {
      case kind::bagNotRead:
        sayNotRead(notice.outcome);
        break;
      case kind::fileNotAdded:
        reportNotAppended(io.out, io.err, notice.outcome);
        break;
      case kind::inputLeftOut:
        // Menu A reads its file whole before the lock and may add its bag
        // to itself (the words then stand twice): it leaves no input out.
        break;
      case kind::drawDelivered:
        sayDelivered(notice.delivery);
        break;
      case kind::writeBackFailed:
        sayWriteBackFailed(notice.writeBack);
        break;
      case kind::commitUnsettled:
        sayUnsettled(notice.unsettled, notice.use);
        break;
    }
  }

  void sayNotRead(const fileOutcome& outcome) { reportNotLoaded(io.out, io.err, outcome); }
  void sayDelivered(const drawDelivery& delivery) {
    if (delivery.outputTried && !delivery.output.succeeded())
      reportNotSaved(io.err, delivery.output);
    io.out << "The bag of words now contains: " << delivery.bagSizeAfter << " words." << std::endl;
    // Before the write-back's messages, which may end without a line end.
    if (delivery.outputTried && delivery.output.succeeded() && io.namesOutputFiles) {
      io.out << "the words are in " << delivery.savedAs << std::endl;
    }
  }
  void sayWriteBackFailed(const writeBackOutcome& outcome) {
    reportNotWrittenBack(io.out, io.err, outcome);
  }
  // Worded as a lock that could not be had: the action did not go on.
  void sayUnsettled(const unsettledCommit& unsettled, bagUse use) {
    const fileOutcome notOpened = fileOutcome::failed(
        fileFailure::notOpened, unsettled.bagName, unsettled.error != 0 ? unsettled.error : EACCES);
    if (use == bagUse::changing) {
      sayWriteBackFailed(writeBackOutcome{notOpened, notOpened});
    } else {
      sayNotRead(notOpened);
    }
  }

  console& io;
};

// Memory that runs out where no reading could catch it ends the action, not
// the dialogue: the file then tells best what the bag is. What the action
// met, and what else it prints, shows once it has let go of the bag's lock.
template <typename step>
void guardedAgainstExhaustion(console& io, lextumbler& bagOfWords, dialogueReport& report,
                              step&& act) {
  try {
    const heldBackOutput heldBack(io.out, io.err, io.outputMayWait);
    act();
    report.sayWhatWasMet();
  } catch (const std::exception&) {
    report.sayWhatWasMet();
    io.out << outOfMemorySentence << std::endl;
    bagOfWords.readAnewOnNextReload();
  }
}

// The dialogue's bag: its words, where they live, and how its actions speak.
struct dialogueBag {
  const std::string& whatFile;
  lextumbler& bagOfWords;
  dialogueReport& report;
};

bool appendFileToBag(console& io, dialogueBag& bag) {
  io.out << "menu A selected " << std::endl;
  io.out << "what is the name of the file you want appended to resource? " << std::endl;
  std::string appendName;
  if (!readFileName(io, appendName)) return false;
  guardedAgainstExhaustion(io, bag.bagOfWords, bag.report, [&] {
    // Read before the lock: a pipe's writer holds up nobody else.
    wordsToAdd read = readWordsToAdd(appendName);
    bagAction adding(bag.bagOfWords, bag.whatFile, bringUpToDate::reloadIfChanged, bagUse::changing,
                     bag.report.met, bag.report.lockWaitOf(bag.whatFile));
    if (!adding.isLocked()) return;
    adding.addWords(read);
    adding.writeBack();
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
bool drawIntoSelection(console& io, int numberOfWords, lextumbler& bagOfWords,
                       lextumbler& selectedWords) {
  if (!bagOfWords.takeRandomWordsFromBag(numberOfWords, selectedWords)) return false;
  if (numberOfWords > 0 && !bagOfWords.hasWords()) {
    io.out << "Sorry the bag of words is now empty!!! " << std::endl;
  }
  return true;
}

bool generateNewContext(console& io, dialogueBag& bag, lextumbler& selectedWords) {
  io.out << "menu N selected " << std::endl;
  selectedWords.eraseWords();
  io.out << "Please enter an integer specifying the number of words you want to generate "
         << std::endl;
  int numberOfWords = 0;
  if (!readCount(io, numberOfWords)) return false;
  drawDestination destination;
  destination.firstName = outputFileNameFor(io.clock());
  bool tenToALine = false;
  if (!askForFormatting(io, tenToALine)) return false;
  destination.layout = tenToALine ? wordLayout::formatted() : wordLayout::plain();

  guardedAgainstExhaustion(io, bag.bagOfWords, bag.report, [&] {
    bagAction drawing(bag.bagOfWords, bag.whatFile, bringUpToDate::reloadIfChanged,
                      bagUse::changing, bag.report.met, bag.report.lockWaitOf(bag.whatFile));
    // Ahead of the draw's trace.
    bag.report.sayWhatWasMet();
    if (!drawing.isLocked()) return;
    if (drawIntoSelection(io, numberOfWords, bag.bagOfWords, selectedWords)) {
      drawing.commitDraw(selectedWords, destination);
    } else {
      drawing.writeBack();
    }
  });
  return true;
}

// Ties the console's input and error to its output while the dialogue runs,
// and unties them after: the output may be a stream that ends before them
// (a terminal's, see terminalInput.h), while std::cerr lives to the exit.
class tiedToTheOutput {
 public:
  explicit tiedToTheOutput(console& io)
      : io(io), inputTie(io.in.tie(&io.out)), errorTie(io.err.tie(&io.out)) {}
  ~tiedToTheOutput() {
    io.in.tie(inputTie);
    io.err.tie(errorTie);
  }
  tiedToTheOutput(const tiedToTheOutput&) = delete;
  tiedToTheOutput& operator=(const tiedToTheOutput&) = delete;

 private:
  console& io;
  std::ostream* const inputTie;
  std::ostream* const errorTie;
};

}  // namespace

int runDialogue(console& io) { return runDialogue(io, programSettings{}); }

int runDialogue(console& io, const programSettings& settings) {
  const std::string& whatFile = settings.bagFileName;
  // Everything printed shows before the next answer is read and before the
  // next message about a file, as on a console.
  const tiedToTheOutput tied(io);
  showBanner(io);
  lextumbler bagOfWords(io.out, io.err);
  lextumbler selectedWords(io.out, io.err);
  dialogueReport report(io);
  dialogueBag bag{whatFile, bagOfWords, report};
  guardedAgainstExhaustion(io, bagOfWords, report, [&] {
    const bagAction startUp(bagOfWords, whatFile, bringUpToDate::load, bagUse::reading, report.met,
                            report.lockWaitOf(whatFile));
  });
  std::srand(settings.seedAt(io.clock()));

  for (;;) {
    // Another lextumbler, or an editor, may have changed the bag meanwhile.
    guardedAgainstExhaustion(io, bagOfWords, report, [&] {
      const bagAction look(bagOfWords, whatFile, bringUpToDate::reloadIfChanged, bagUse::reading,
                           report.met, report.lockWaitOf(whatFile));
    });
    showPassHead(io, whatFile, bagOfWords);
    char choose = 0;
    if (!readLetter(io, choose)) break;
    bool answered = true;
    if (choose == 'A') {
      answered = appendFileToBag(io, bag);
    } else if (choose == 'N') {
      answered = generateNewContext(io, bag, selectedWords);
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
