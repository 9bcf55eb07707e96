#include "bagAction.h"

#include <signal.h>
#include <unistd.h>

#include "bagFile.h"
#include "heldSignals.h"
#include "outputFile.h"

wordsToAdd readWordsToAdd(const std::string& fileName) {
  wordsToAdd read;
  const fileDescriptor wordFile = openForReading(fileName.c_str());
  read.outcome = wordFile.isOpen() ? readWordsOf(wordFile, fileName, read.words)
                                   : fileOutcome::failed(fileFailure::notOpened, fileName);
  return read;
}

bagAction::bagAction(lextumbler& bag, const std::string& bagFileName, bringUpToDate how, bagUse use,
                     actionReport& report)
    : bag(bag), path(resolveBagPath(bagFileName)), report(report), lock(path, use) {
  if (!lock.isHeld()) {
    // A look whether the bag changed meanwhile says nothing: the action
    // that follows it tells.
    if (use == bagUse::reading) {
      if (how != bringUpToDate::reloadIfChanged) report.bagNotRead(lock.outcome());
    } else {
      report.bagNotSynced(bagSyncOutcome{lock.outcome(), lock.outcome()});
    }
    return;
  }
  fileOutcome outcome;
  switch (how) {
    case bringUpToDate::load:
      outcome = bag.loadBag(path);
      break;
    case bringUpToDate::reloadIfChanged:
      outcome = bag.reloadBagIfChanged(path);
      break;
    case bringUpToDate::readAnew:
      outcome = bag.readBagAnew(path);
      break;
  }
  // To every action but the start-up, a bag file not made yet is an empty bag.
  bagRead = outcome.succeeded() || outcome.fileIsMissing();
  if (!outcome.succeeded() && (how == bringUpToDate::load || !bagRead)) report.bagNotRead(outcome);
}

bool bagAction::addWords(wordsToAdd& read) {
  if (!isLocked()) return false;
  const fileOutcome outcome =
      read.outcome.succeeded() ? bag.addWordsRead(read.words, read.outcome.fileName) : read.outcome;
  if (!outcome.succeeded()) report.fileNotAdded(outcome);
  return outcome.succeeded();
}

bool bagAction::writeBack() {
  if (!isLocked()) return false;
  const bagSyncOutcome outcome = bag.writeBackAndReadBack(path);
  if (!outcome.succeeded()) report.bagNotSynced(outcome);
  return outcome.succeeded();
}

bool bagAction::commitDraw(lextumbler& selectedWords, const drawDestination& destination) {
  if (!isLocked()) {
    bag.putBackDrawnWords();
    return false;
  }
  const heldSignals held;
  drawCommit commit;
  if (destination.toStandardOutput) {
    // A reader that has gone must show as a failed write, reported, and not
    // end the process unexplained.
    ::signal(SIGPIPE, SIG_IGN);
    commit.output =
        selectedWords.writeWordsTo(STDOUT_FILENO, "standard output", destination.tenToALine);
  } else {
    commit.output = selectedWords.writeOutput(destination.firstName, outputAccessFor(path),
                                              destination.tenToALine, commit.savedAs);
  }
  // The output is the only record of the drawn words, so they leave the bag
  // only once it is safely written.
  if (!commit.output.succeeded()) bag.putBackDrawnWords();
  commit.bagSizeAfter = bag.wordBagSize();
  report.drawDelivered(commit);
  // Also after a failed output: the bag file then keeps the drawn words, and
  // the bag is read back as it holds them.
  const bool wroteBack = writeBack();
  return commit.output.succeeded() && wroteBack;
}
