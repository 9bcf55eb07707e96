#include "bagAction.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "bagFile.h"
#include "commitRecord.h"
#include "heldSignals.h"
#include "outputFile.h"

namespace {

std::string absolutePathOf(const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  char* const here = ::getcwd(nullptr, 0);
  if (here == nullptr) return std::string();
  const std::string path = std::string(here) + "/" + name;
  ::free(here);
  return path;
}

// The lock an action takes: a commit that a kill interrupted can only be
// finished or undone under the lock for changing, so a reader that finds
// its record takes that one.
bagUse lockToTakeFor(const bagPath& bag, bagUse use) {
  if (use == bagUse::changing || !bag.linksFollowed()) return use;
  struct stat record {};
  const bool recordLeft = ::lstat(commitRecord::recordNameFor(bag.target).c_str(), &record) == 0;
  return recordLeft ? bagUse::changing : use;
}

}  // namespace

wordsToAdd readWordsToAdd(const std::string& fileName) {
  wordsToAdd read;
  const fileDescriptor wordFile = openForReading(fileName.c_str());
  read.outcome = wordFile.isOpen() ? readWordsOf(wordFile, fileName, read.words)
                                   : fileOutcome::failed(fileFailure::notOpened, fileName);
  return read;
}

bagAction::bagAction(lextumbler& bag, const std::string& bagFileName, bringUpToDate how, bagUse use,
                     actionReport& report)
    : bagAction(bag, resolveBagPath(bagFileName), how, use, report) {}

bagAction::bagAction(lextumbler& bag, bagPath bagFile, bringUpToDate how, bagUse use,
                     actionReport& report)
    : bag(bag),
      path(std::move(bagFile)),
      report(report),
      lockedFor(lockToTakeFor(path, use)),
      lock(path, lockedFor) {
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
  {
    const heldSignals held;
    if (lockedFor == bagUse::changing) {
      recoverInterruptedCommit(path);
    } else {
      removeHalfWrittenRecords(path);
    }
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
  const heldSignals held;
  return writeBackHeld();
}

bool bagAction::writeBackHeld() {
  const bagSyncOutcome outcome = bag.writeBackAndReadBack(path);
  if (!outcome.succeeded()) report.bagNotSynced(outcome);
  return outcome.writePhase.changeIsMade();
}

fileOutcome bagAction::deliver(
    lextumbler& selectedWords, const drawDestination& destination, drawCommit& commit,
    const std::function<bool(const std::string&, const struct stat&)>& beforeEachName) {
  commit.outputTried = true;
  if (!destination.toStandardOutput) {
    return selectedWords.writeOutput(destination.firstName, outputAccessFor(path),
                                     destination.tenToALine, commit.savedAs, beforeEachName);
  }
  // A reader that has gone must show as a failed write, reported, and not
  // end the process unexplained.
  ::signal(SIGPIPE, SIG_IGN);
  return selectedWords.writeWordsTo(STDOUT_FILENO, "standard output", destination.tenToALine);
}

bool bagAction::commitDraw(lextumbler& selectedWords, const drawDestination& destination) {
  if (!isLocked()) {
    bag.putBackDrawnWords();
    return false;
  }
  const heldSignals held;
  drawCommit commit;
  commit.toStandardOutput = destination.toStandardOutput;
  commit.bagSizeAfter = bag.wordBagSize();
  if (!bag.drawsPending() || bag.bagFileHoldsNoWords(path)) {
    // No word leaves the bag file (none was asked for, the bag was empty, or
    // the file holds none of them), so the output cannot double one.
    commit.output = deliver(selectedWords, destination, commit, nullptr);
    report.drawDelivered(commit);
    return writeBackHeld() && commit.output.succeeded();
  }
  // 1. The new bag, written and synced beside the old one, before the output
  // appears: to a file, once the output is written but before it has a name
  // (deliverRecorded); to standard output, first.
  preparedFile prepared;
  bool fileIsTheBag = false;
  bagSyncOutcome synced;
  struct stat output {};
  if (destination.toStandardOutput) {
    synced.writePhase = bag.prepareWriteBack(path, prepared, fileIsTheBag);
    if (!synced.writePhase.succeeded()) return undoDraw(commit, synced, prepared);
    commit.output = deliver(selectedWords, destination, commit, nullptr);
  } else {
    commit.output =
        deliverRecorded(selectedWords, destination, prepared, fileIsTheBag, commit, output, synced);
    if (!synced.writePhase.succeeded()) {
      // The output was written, but never appeared.
      commit.outputTried = false;
      return undoDraw(commit, synced, prepared);
    }
  }
  // 2. The output: when it failed, the drawn words stay in the bag alone.
  if (!commit.output.succeeded()) {
    if (!commit.savedAs.empty()) removeCreatedFile(commit.savedAs, output);
    // The new bag before its record, so that no marked file outlives it.
    prepared.discard();
    removeCommitRecord(path.target);
    bag.putBackDrawnWords();
    commit.bagSizeAfter = bag.wordBagSize();
    report.drawDelivered(commit);
    // The bag is written back as after any action.
    writeBackHeld();
    return false;
  }
  // 3. The bag replaced: from here on the draw is done.
  synced = bag.finishWriteBack(path, prepared, fileIsTheBag);
  if (!synced.writePhase.changeIsMade()) {
    if (!destination.toStandardOutput && removeCreatedFile(commit.savedAs, output)) {
      commit.outputTried = false;
    }
    return undoDraw(commit, synced, prepared);
  }
  removeCommitRecord(path.target);
  report.drawDelivered(commit);
  if (!synced.succeeded()) report.bagNotSynced(synced);
  return true;
}

fileOutcome bagAction::deliverRecorded(lextumbler& selectedWords,
                                       const drawDestination& destination, preparedFile& prepared,
                                       bool& fileIsTheBag, drawCommit& commit, struct stat& output,
                                       bagSyncOutcome& synced) {
  commitRecord record;
  bool preparedNamed = false;
  // Before each name the output may take: the first time, the new bag is
  // written and the old one's identity taken; every time, the record names
  // the output, and the new bag gets the name the record finds it by.
  const auto recordTheCommit = [&](const std::string& name, const struct stat& status) {
    if (!preparedNamed) {
      synced.writePhase = bag.prepareWriteBack(path, prepared, fileIsTheBag);
      if (!synced.writePhase.succeeded()) return false;
      record.preparedDevice = prepared.status().st_dev;
      record.preparedInode = prepared.status().st_ino;
      struct stat old {};
      if (::lstat(path.target.c_str(), &old) == 0) record.oldBag = fileIdentity::of(old);
    }
    output = status;
    record.outputDevice = status.st_dev;
    record.outputInode = status.st_ino;
    record.outputPath = absolutePathOf(name);
    if (record.outputPath.empty() || !writeCommitRecord(path.target, record)) {
      synced.writePhase = fileOutcome::failed(fileFailure::notWritten, path.name);
      return false;
    }
    if (!preparedNamed) {
      synced.writePhase = namePrepared(prepared, commitRecord::preparedNameFor(path.target));
      preparedNamed = synced.writePhase.succeeded();
    }
    return preparedNamed;
  };
  synced.writePhase = fileOutcome::success(path.name);
  return deliver(selectedWords, destination, commit, recordTheCommit);
}

bool bagAction::undoDraw(drawCommit& commit, const bagSyncOutcome& notWritten,
                         preparedFile& prepared) {
  // The new bag before its record, so that no marked file outlives it.
  prepared.discard();
  removeCommitRecord(path.target);
  bag.putBackDrawnWords();
  bagSyncOutcome synced = notWritten;
  // As after any failed write-back, the bag becomes what its file holds.
  synced.readPhase = bag.readBagBack(path);
  report.drawDelivered(commit);
  report.bagNotSynced(synced);
  return false;
}
