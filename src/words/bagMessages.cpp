#include "bagMessages.h"

const char* const outOfMemorySentence =
    "there is an error. element index exceeds the vector dimensions. ";

namespace {

// "for some reason the file " + name + why, with a line end or flushed
// without one, so that it shows at once either way.
void reportFile(std::ostream& messageOut, const fileOutcome& outcome, const char* why,
                bool endsLine) {
  messageOut << "for some reason the file " << outcome.fileName << why;
  if (endsLine) {
    messageOut << std::endl;
  } else {
    messageOut << std::flush;
  }
}

void reportNotRead(std::ostream& traceOut, std::ostream& messageOut, const fileOutcome& outcome,
                   const char* why) {
  if (outcome.ranOutOfMemory()) traceOut << outOfMemorySentence << std::endl;
  reportFile(messageOut, outcome, why, true);
}

const char* notWrittenWhy(const fileOutcome& outcome, const char* notOpenedWhy) {
  // A replacement whose folder could not be synced, or whose file another
  // program changed meanwhile, is worded as a write that failed: the
  // message the dialogue has always given for it.
  const bool written = outcome.failure == fileFailure::notWritten ||
                       outcome.failure == fileFailure::notDurable ||
                       outcome.failure == fileFailure::changedMeanwhile ||
                       outcome.failure == fileFailure::recordedToFinish;
  return written ? " cannot be written " : notOpenedWhy;
}

}  // namespace

void reportNotLoaded(std::ostream& traceOut, std::ostream& messageOut, const fileOutcome& outcome) {
  reportNotRead(traceOut, messageOut, outcome, " cannot be opened for loading ");
}

void reportNotAppended(std::ostream& traceOut, std::ostream& messageOut,
                       const fileOutcome& outcome) {
  reportNotRead(traceOut, messageOut, outcome, " cannot be opened to append ");
}

void reportNotSaved(std::ostream& messageOut, const fileOutcome& outcome) {
  reportFile(messageOut, outcome, notWrittenWhy(outcome, " cannot be opened for saving "), false);
}

void reportNotWrittenBack(std::ostream& traceOut, std::ostream& messageOut,
                          const writeBackOutcome& outcome) {
  if (!outcome.writePhase.succeeded()) {
    reportFile(messageOut, outcome.writePhase,
               notWrittenWhy(outcome.writePhase, " cannot be opened "), false);
  }
  if (outcome.readPhase.succeeded()) return;
  if (outcome.readPhase.ranOutOfMemory()) traceOut << " " << outOfMemorySentence << std::endl;
  reportFile(messageOut, outcome.readPhase, " cannot be opened ", true);
}
