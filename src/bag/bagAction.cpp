#include "bagAction.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "bagFile.h"
#include "drawCommit.h"
#include "drawUndo.h"
#include "fileIdentity.h"
#include "heldSignals.h"
#include "keptDraw.h"
#include "markedFiles.h"
#include "outputFile.h"
#include "pathNames.h"
#include "progressLine.h"
#include "recordedAppend.h"
#include "streamedAppend.h"
#include "streamedDraw.h"
#include "wordLayouts.h"
#include "wordReading.h"

namespace {

// The lock an action takes: a commit that a kill interrupted can only be
// finished or undone under the lock for changing, so a reader that finds
// its record takes that one.
bagUse lockToTakeFor(const bagPath& bag, bagUse use) {
  if (use == bagUse::changing || !bag.linksFollowed()) return use;
  return commitRecordLies(bag) || undoLeftFilesToSettle(bag) ? bagUse::changing : use;
}

}  // namespace

wordsToAdd readWordsToAdd(const std::string& fileName) {
  wordsToAdd read;
  // No file's name holds a NUL byte: cut short there, the name would open
  // another file, one the user never named.
  if (fileName.find('\0') != std::string::npos) {
    read.outcome = fileOutcome::failed(fileFailure::notOpened, fileName, EINVAL);
    return read;
  }
  const fileDescriptor wordFile = openForReading(fileName.c_str());
  read.outcome = wordFile.isOpen()
                     ? readWordsOf(wordFile, fileName, read.words)
                     : fileOutcome::failed(fileFailure::notOpened, fileName, wordFile.whyNotOpen());
  return read;
}

bagAction::bagAction(lextumbler& bag, const std::string& bagFileName, bringUpToDate how, bagUse use,
                     actionNotices& notices, lockWaitShown waiting)
    : bag(&bag),
      path(resolveBagPath(bagFileName)),
      readFrom(path),
      notices(notices),
      lockedFor(lockToTakeFor(path, use)),
      lock(path, lockedFor, std::move(waiting)) {
  // A look whether the bag changed meanwhile says nothing: the action that
  // follows it tells.
  if (!settleBeforeActing(use, how == bringUpToDate::reloadIfChanged)) return;
  fileOutcome outcome;
  switch (how) {
    case bringUpToDate::load:
      outcome = bag.loadBag(readFrom);
      break;
    case bringUpToDate::reloadIfChanged:
      outcome = bag.reloadBagIfChanged(readFrom);
      break;
  }
  // To every action but the start-up, a bag file not made yet is an empty bag.
  bagRead = outcome.succeeded() || outcome.fileIsMissing();
  if (!outcome.succeeded() && (how == bringUpToDate::load || !bagRead))
    notices.push_back(actionNotice::ofBagNotRead(outcome));
}

bagAction::bagAction(bagPath bagFilePath, bagUse use, actionNotices& notices, lockWaitShown waiting)
    : bag(nullptr),
      path(std::move(bagFilePath)),
      readFrom(path),
      notices(notices),
      lockedFor(lockToTakeFor(path, use)),
      lock(path, lockedFor, std::move(waiting)) {
  if (!settleBeforeActing(use, false)) return;
  openBagFileToStream();
}

void bagAction::openBagFileToStream() {
  bagFileRead = openBagForReading(readFrom);
  struct stat status {};
  bagAsRead = bagFileRead.isOpen() && ::fstat(bagFileRead.get(), &status) == 0
                  ? fileStateStamp::of(status)
                  : fileStateStamp();
  if (bagFileRead.isOpen()) {
    bagRead = true;
    return;
  }
  const fileOutcome notOpened =
      fileOutcome::failed(fileFailure::notOpened, path.name, bagFileRead.whyNotOpen());
  bagRead = notOpened.fileIsMissing();
  if (!bagRead) notices.push_back(actionNotice::ofBagNotRead(notOpened));
}

bool bagAction::readyToActAgain() {
  if (!changedMeanwhile) return false;
  changedMeanwhile = false;
  if (timesActedAgain == timesToActAgain) {
    const fileOutcome changed =
        fileOutcome::failed(fileFailure::changedMeanwhile, path.name, ESTALE);
    notices.push_back(actionNotice::ofWriteBackFailed(
        writeBackOutcome{changed, fileOutcome::success(path.name)}));
    return false;
  }
  ++timesActedAgain;
  // Another program may have put a new file in the bag's place.
  lock.followReplacement();
  if (!lock.isHeld()) {
    notices.push_back(
        actionNotice::ofWriteBackFailed(writeBackOutcome{lock.outcome(), lock.outcome()}));
    return false;
  }
  openBagFileToStream();
  return bagRead;
}

bool bagAction::settleBeforeActing(bagUse use, bool quietIfNotLocked) {
  if (!lock.isHeld()) {
    if (use == bagUse::changing) {
      notices.push_back(
          actionNotice::ofWriteBackFailed(writeBackOutcome{lock.outcome(), lock.outcome()}));
    } else if (!quietIfNotLocked) {
      notices.push_back(actionNotice::ofBagNotRead(lock.outcome()));
    }
    return false;
  }
  // An add in place or an undo cut short after the check for its record,
  // before this lock: its bag is read only once it is settled, which takes
  // the lock for changing (waited for with the ending signals free, as any
  // lock).
  if (lockedFor == bagUse::reading && path.linksFollowed() &&
      (appendRecordLies(path.target) || undoLeftFilesToSettle(path))) {
    lock.holdForChanging();
    if (!lock.isHeld()) {
      notices.push_back(actionNotice::ofBagNotRead(lock.outcome()));
      return false;
    }
    lockedFor = bagUse::changing;
  }
  unsettledCommit unsettled;
  {
    const heldSignals held;
    if (lockedFor == bagUse::changing) {
      unsettled = settleInterruptedCommits(path);
      if (unsettled.settled()) unsettled = settleInterruptedUndo(path);
    } else {
      removeHalfWrittenRecords(path);
      // A draw interrupted after the check for its record, before this
      // lock: its settled bag is read, without settling it.
      readFrom.target = settledBagFileOf(path);
    }
  }
  if (!unsettled.settled()) {
    notices.push_back(actionNotice::ofCommitUnsettled(unsettled, use));
    return false;
  }
  // A commit finished just now put the new bag in place of the file locked.
  lock.followReplacement();
  if (lock.isHeld()) return true;
  notices.push_back(
      actionNotice::ofWriteBackFailed(writeBackOutcome{lock.outcome(), lock.outcome()}));
  return false;
}

bool bagAction::addWords(wordsToAdd& read) {
  if (!isLocked()) return false;
  const fileOutcome outcome = read.outcome.succeeded()
                                  ? bag->addWordsRead(read.words, read.outcome.fileName)
                                  : read.outcome;
  if (!outcome.succeeded()) notices.push_back(actionNotice::ofFileNotAdded(outcome));
  return outcome.succeeded();
}

bool bagAction::writeBack() {
  if (!isLocked()) return false;
  const heldSignals held;
  const writeBackOutcome written = bag->writeBackAndReadBack(path);
  if (written.writePhase.changeIsMade()) forgetDrawnWords(path);
  return reportWriteBack(notices, written);
}

bool bagAction::commitDraw(lextumbler& selectedWords, const drawDestination& destination) {
  changedMeanwhile = false;
  if (!isLocked()) {
    bag->putBackDrawnWords();
    return false;
  }
  // The dialogue's draw has printed its trace, and its bag reads the new
  // file: it never acts again.
  drawCommitter committer(path, notices, nullptr);
  return committer.commitFromMemory(*bag, selectedWords, destination);
}

bool bagAction::commitDraw(streamedDraw& draw, const drawDestination& destination) {
  changedMeanwhile = false;
  if (!isLocked()) {
    draw.putBackDrawnWords();
    return false;
  }
  drawCommitter committer(path, notices, &bagAsRead);
  const bool committed = committer.commitFromTheFile(draw, destination);
  changedMeanwhile = committer.gaveWayToAChange();
  return committed;
}

bool bagAction::copyDraw(streamedDraw& draw, const drawDestination& destination) {
  if (!isLocked()) return false;
  const stepOutcome pickedOut = draw.pickOutDrawnWords();
  if (!pickedOut) {
    notices.push_back(actionNotice::ofBagNotRead(
        fileOutcome::failed(fileFailure::notRead, path.name, pickedOut)));
    return false;
  }
  drawDelivery delivery;
  delivery.toStandardOutput = destination.toStandardOutput;
  delivery.bagSizeAfter = static_cast<int>(draw.bagSize());
  delivery.output =
      deliverWords([&](blockWriter& output) { draw.writeDrawnWordsTo(output, destination.layout); },
                   destination, path, delivery);
  notices.push_back(actionNotice::ofDrawDelivered(delivery));
  return delivery.output.succeeded();
}

// ---- for an action that leaves the words in the file ----

undoOutcome bagAction::undoLastDraw() {
  if (!isLocked() || !bagRead) {
    undoOutcome notLocked;
    notLocked.what = undoOutcome::result::notDone;
    notLocked.failure = lock.outcome();
    return notLocked;
  }
  const heldSignals held;
  return ::undoLastDraw(path, bagFileRead.get(), bagAsRead);
}

bool bagAction::countWordsOfFile(std::size_t& count) {
  count = 0;
  if (!bagFileRead.isOpen()) return isLocked();
  progressLine reading("reading", progressUnit::bytesRead, sizeToReadOf(bagFileRead.get()));
  const stepOutcome counted = countWordsToTheEnd(bagFileRead.get(), count, &reading);
  if (counted) return true;
  notices.push_back(
      actionNotice::ofBagNotRead(fileOutcome::failed(fileFailure::notRead, path.name, counted)));
  return false;
}

bool bagAction::addWordsOfInputs(std::vector<addedInput>& inputs, addWay way) {
  if (!isLocked() || !bagRead) return false;
  struct stat bagStatus {};
  const bool bagExists = bagFileRead.isOpen() && ::fstat(bagFileRead.get(), &bagStatus) == 0;
  bool allAdded = true;
  std::size_t wordsAdded = 0;
  std::size_t opened = 0;
  // Shown at a terminal when the write takes long: the old bag copied, where
  // it is, then the inputs' words.
  const std::uint64_t bagBytes = bagExists ? static_cast<std::uint64_t>(bagStatus.st_size) : 0;
  std::uint64_t inputBytes = 0;
  for (addedInput& input : inputs) {
    if (!input.openUnderTheLock()) {
      if (input.refusal() == inputRefusal::none) {
        notices.push_back(actionNotice::ofFileNotAdded(
            fileOutcome::failed(fileFailure::notOpened, input.name(), input.error())));
      } else {
        notices.push_back(actionNotice::ofInputLeftOut(
            leftOutInput{input.name(), input.refusal(), input.copyFolder(), input.error()}));
      }
      allAdded = false;
    } else if (bagExists && input.isTheFileOf(bagStatus)) {
      // Its words would be added to themselves.
      input.leaveOut(inputRefusal::isTheBag);
      notices.push_back(
          actionNotice::ofInputLeftOut(leftOutInput{input.name(), inputRefusal::isTheBag, "", 0}));
      allAdded = false;
    } else {
      wordsAdded += input.wordCount();
      inputBytes += input.byteCount();
      ++opened;
    }
  }
  // When no file could be added there is nothing to write.
  if (opened == 0) return false;
  std::string failedInput;
  fileOutcome outcome;
  // A bag file that another program wrote without the lock meanwhile keeps
  // its change: the add is done again on the new content. The ending
  // signals are held for each try alone, since a new file in the bag's
  // place may have to be waited for.
  for (;;) {
    {
      bagFileEnd end;
      const stepOutcome looked = lookAtBagFileEnd(bagFileRead.get(), end);
      if (!looked) {
        notices.push_back(actionNotice::ofBagNotRead(
            fileOutcome::failed(fileFailure::notRead, path.name, looked)));
        return false;
      }
      appendedTail tail = tailOfWords(end.size, wordsAdded);
      const heldSignals held;
      recordedAppend inPlace;
      const appendReadiness readiness = way == addWay::inPlaceWherePossible && bagFileRead.isOpen()
                                            ? prepareBagAppend(path, bagAsRead, tail, inPlace)
                                            : appendReadiness::notInPlace;
      progressLine writing("writing", progressUnit::bytesRead,
                           inputBytes + (readiness == appendReadiness::ready ? 0 : bagBytes));
      const auto writeWords = [&](blockWriter& newBag) {
        return writeWordsOfInputs(newBag, inputs, failedInput, &writing);
      };
      preparedFile prepared;
      outcome = fileOutcome::success(path.name);
      if (readiness == appendReadiness::changedMeanwhile) {
        outcome = fileOutcome::failed(fileFailure::changedMeanwhile, path.name, ESTALE);
      } else if (readiness == appendReadiness::notInPlace) {
        // Where the folder refuses new files, the new words go after the
        // old end of the file itself, without a record (none can be made).
        outcome = prepareBagFile(
            path, bagAsRead,
            [&](blockWriter& newBag) {
              return writeBagWithWordsAdded(newBag, bagFileRead.get(), end, inputs, failedInput,
                                            &writing);
            },
            prepared, bagFileRead.isOpen() ? &tail : nullptr, writeWords);
      }
      // THE BAG CHANGES HERE, and only here, whichever way the add takes:
      // the words are appended after the recorded old end, or the new file
      // takes the old one's place. Whatever must go once the bag changes
      // goes right before this step.
      if (outcome.succeeded()) {
        outcome = readiness == appendReadiness::ready ? appendInPlace(inPlace, tail, writeWords)
                                                      : placePrepared(prepared, nullptr);
      }
      // What undo kept of the last draw goes with the change: undo then
      // tells that the bag changed since.
      if (outcome.changeIsMade()) forgetDrawnWords(path);
    }
    if (outcome.failure != fileFailure::changedMeanwhile || !failedInput.empty()) break;
    changedMeanwhile = true;
    if (!readyToActAgain()) return false;
  }
  if (!failedInput.empty()) {
    notices.push_back(actionNotice::ofFileNotAdded(
        fileOutcome::failed(fileFailure::notRead, failedInput, outcome.error)));
    return false;
  }
  // The words stay in the file, so there is nothing to read back.
  return reportWriteBack(notices, writeBackOutcome{outcome, fileOutcome::success(path.name)}) &&
         allAdded;
}

fileOutcome bagAction::appendInPlace(recordedAppend& inPlace, appendedTail& tail,
                                     const std::function<stepOutcome(blockWriter&)>& writeWords) {
  // A read of an input failed, not the write: the file is cut back, and the
  // read's cause is the outcome's.
  tail.writeTail = [&](blockWriter& newBag) {
    const stepOutcome written = writeWords(newBag);
    if (!written) newBag.abandon(written);
  };
  return inPlace.append();
}
