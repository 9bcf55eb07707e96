#include "bagAction.h"

#include <signal.h>
#include <unistd.h>

#include <utility>

#include "heldSignals.h"
#include "outputFile.h"

bagAction::bagAction(lextumbler& bag, const std::string& bagFileName, bringUpToDate how,
                     actionReport& report)
    : bagAction(bag, resolveBagPath(bagFileName), how, report) {}

bagAction::bagAction(lextumbler& bag, bagPath bagFile, bringUpToDate how, actionReport& report)
    : bag(bag), path(std::move(bagFile)), report(report), lock(path) {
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

bool bagAction::addWordsOf(const std::string& fileName, const std::string& nameToRead) {
  fileOutcome outcome = bag.addWordsOf(nameToRead.c_str());
  outcome.fileName = fileName;
  if (!outcome.succeeded()) report.fileNotAdded(outcome);
  return outcome.succeeded();
}

bool bagAction::writeBack() {
  const bagSyncOutcome outcome = bag.writeBackAndReadBack(path);
  if (!outcome.succeeded()) report.bagNotSynced(outcome);
  return outcome.succeeded();
}

bool bagAction::commitDraw(lextumbler& selectedWords, const drawDestination& destination) {
  const heldSignals held;
  drawCommit commit;
  commit.toStandardOutput = destination.toStandardOutput;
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
