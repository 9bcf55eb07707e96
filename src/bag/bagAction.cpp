#include "bagAction.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "bagFile.h"
#include "commitRecord.h"
#include "fileIdentity.h"
#include "heldSignals.h"
#include "markedFiles.h"
#include "outputFile.h"
#include "pathNames.h"
#include "progressLine.h"
#include "recordedAppend.h"
#include "streamedAppend.h"
#include "streamedDraw.h"
#include "wordLayouts.h"
#include "wordReading.h"

// What a draw's commit needs of the words drawn from, whether they are held
// in memory or left in the bag file. Prints nothing.
class drawSide {
 public:
  virtual ~drawSide() = default;
  // True when no drawn word leaves the bag file (none was drawn, or the file
  // holds none of the words): the output then cannot double one.
  virtual bool leavesTheFileAlone() const = 0;
  // True where the drawn words are picked out of the bag file in the pass
  // that writes the new bag: the new bag then comes before the output.
  virtual bool picksOutDrawnWordsWithTheNewBag() const = 0;
  // The drawn words, in the order drawn; where they are still in the bag
  // file, after writeNewBag succeeded.
  virtual void writeDrawnWords(blockWriter& output, const wordLayout& layout) = 0;
  // The new bag, without the drawn words, written and synced beside the old
  // one (see prepareReplacement).
  virtual fileOutcome writeNewBag(preparedFile& prepared) = 0;
  // The prepared new bag renamed over the old one; from there on the draw
  // is done. Then the bag is read back, where it is held in memory.
  virtual bagSyncOutcome placeNewBag(preparedFile& prepared) = 0;
  // The drawn words back in the bag, each at its place.
  virtual void putBackDrawnWords() = 0;
  virtual int bagSize() const = 0;
  // The whole bag written back, as after any action.
  virtual bagSyncOutcome writeBack() = 0;
  // After a commit that failed: the bag becomes what its file holds.
  virtual fileOutcome readBack() = 0;
};

// The dialogue's bag, its drawn words in selectedWords.
class bagAction::wordsInMemory : public drawSide {
 public:
  wordsInMemory(lextumbler& bag, lextumbler& selectedWords, const bagPath& path)
      : bag(bag), selectedWords(selectedWords), path(path) {}

  bool leavesTheFileAlone() const override {
    return !bag.drawsPending() || bag.bagFileHoldsNoWords(path);
  }
  bool picksOutDrawnWordsWithTheNewBag() const override { return false; }
  void writeDrawnWords(blockWriter& output, const wordLayout& layout) override {
    // The selection only ever receives words: no draw is pending on it.
    writeInLayout(output, selectedWords.words, layout);
  }
  fileOutcome writeNewBag(preparedFile& prepared) override {
    return bag.prepareWriteBack(path, prepared, fileIsTheBag);
  }
  bagSyncOutcome placeNewBag(preparedFile& prepared) override {
    return bag.finishWriteBack(path, prepared, fileIsTheBag);
  }
  void putBackDrawnWords() override { bag.putBackDrawnWords(); }
  int bagSize() const override { return bag.wordBagSize(); }
  bagSyncOutcome writeBack() override { return bag.writeBackAndReadBack(path); }
  fileOutcome readBack() override { return bag.readBagBack(path); }

 private:
  lextumbler& bag;
  lextumbler& selectedWords;
  const bagPath& path;
  bool fileIsTheBag = false;
};

// A command's bag, left in its file and drawn from by draw.
class bagAction::wordsInTheFile : public drawSide {
 public:
  wordsInTheFile(bagAction& owner, streamedDraw& draw) : owner(owner), draw(draw) {}

  bool leavesTheFileAlone() const override { return draw.drawnCount() == 0; }
  bool picksOutDrawnWordsWithTheNewBag() const override { return true; }
  void writeDrawnWords(blockWriter& output, const wordLayout& layout) override {
    draw.writeDrawnWordsTo(output, layout);
  }
  fileOutcome writeNewBag(preparedFile& prepared) override {
    return owner.prepareBagFile([this](blockWriter& newBag) { return draw.writeNewBagTo(newBag); },
                                prepared);
  }
  bagSyncOutcome placeNewBag(preparedFile& prepared) override {
    // The words stay in the file, so there is nothing to read back.
    return bagSyncOutcome{placePrepared(prepared, nullptr), fileOutcome::success(owner.path.name)};
  }
  void putBackDrawnWords() override { draw.putBackDrawnWords(); }
  int bagSize() const override { return static_cast<int>(draw.bagSize() - draw.drawnCount()); }
  bagSyncOutcome writeBack() override {
    preparedFile prepared;
    const fileOutcome written = writeNewBag(prepared);
    return written.succeeded() ? placeNewBag(prepared)
                               : bagSyncOutcome{written, fileOutcome::success(owner.path.name)};
  }
  fileOutcome readBack() override { return fileOutcome::success(owner.path.name); }

 private:
  bagAction& owner;
  streamedDraw& draw;
};

namespace {

// The lock an action takes: a commit that a kill interrupted can only be
// finished or undone under the lock for changing, so a reader that finds
// its record takes that one.
bagUse lockToTakeFor(const bagPath& bag, bagUse use) {
  if (use == bagUse::changing || !bag.linksFollowed()) return use;
  return commitRecordLies(bag) ? bagUse::changing : use;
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

bagAction::bagAction(bagPath bagFile, bagUse use, actionNotices& notices, lockWaitShown waiting)
    : bag(nullptr),
      path(std::move(bagFile)),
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

bool bagAction::bagFileIsAsRead() const { return fileStateStamp::atName(path.target) == bagAsRead; }

bool bagAction::readyToActAgain() {
  if (!changedMeanwhile) return false;
  changedMeanwhile = false;
  if (timesActedAgain == timesToActAgain) {
    const fileOutcome changed =
        fileOutcome::failed(fileFailure::changedMeanwhile, path.name, ESTALE);
    notices.push_back(
        actionNotice::ofBagNotSynced(bagSyncOutcome{changed, fileOutcome::success(path.name)}));
    return false;
  }
  ++timesActedAgain;
  // Another program may have put a new file in the bag's place.
  lock.followReplacement();
  if (!lock.isHeld()) {
    notices.push_back(actionNotice::ofBagNotSynced(bagSyncOutcome{lock.outcome(), lock.outcome()}));
    return false;
  }
  openBagFileToStream();
  return bagRead;
}

bool bagAction::setAsideToActAgain(drawSide& side, preparedFile& prepared,
                                   recordedCommit* recorded) {
  abandonCommit(side, prepared, recorded);
  changedMeanwhile = true;
  return false;
}

bool bagAction::settleBeforeActing(bagUse use, bool quietIfNotLocked) {
  if (!lock.isHeld()) {
    if (use == bagUse::changing) {
      notices.push_back(
          actionNotice::ofBagNotSynced(bagSyncOutcome{lock.outcome(), lock.outcome()}));
    } else if (!quietIfNotLocked) {
      notices.push_back(actionNotice::ofBagNotRead(lock.outcome()));
    }
    return false;
  }
  // An add in place cut short after the check for its record, before this
  // lock: its bag is read only once it is cut back, which takes the lock
  // for changing (waited for with the ending signals free, as any lock).
  if (lockedFor == bagUse::reading && path.linksFollowed() && appendRecordLies(path.target)) {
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
  notices.push_back(actionNotice::ofBagNotSynced(bagSyncOutcome{lock.outcome(), lock.outcome()}));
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
  return reportWriteBack(bag->writeBackAndReadBack(path));
}

bool bagAction::reportWriteBack(const bagSyncOutcome& outcome) {
  if (!outcome.succeeded()) notices.push_back(actionNotice::ofBagNotSynced(outcome));
  return outcome.writePhase.changeIsMade();
}

fileOutcome bagAction::deliver(drawSide& side, const drawDestination& destination,
                               drawCommit& commit) {
  return deliverWords(
      [&](blockWriter& output) { side.writeDrawnWords(output, destination.layout); }, destination,
      commit);
}

fileOutcome bagAction::deliverWords(const std::function<void(blockWriter&)>& writeDrawnWords,
                                    const drawDestination& destination, drawCommit& commit) {
  commit.outputTried = true;
  if (!destination.toStandardOutput) {
    return createFileWhole(destination.firstName, outputAccessFor(path), writeDrawnWords,
                           commit.savedAs, destination.nameTakenWhole);
  }
  const std::string standardOutput = "standard output";
  blockWriter writer(STDOUT_FILENO);
  writeDrawnWords(writer);
  // What follows starts on a line of its own; a shaped layout ends its own.
  if (!destination.layout.isShaped()) writer.write('\n');
  const stepOutcome written = writer.finish();
  if (!written) return fileOutcome::failed(fileFailure::notWritten, standardOutput, written);
  return fileOutcome::success(standardOutput);
}

bool bagAction::commitDraw(lextumbler& selectedWords, const drawDestination& destination) {
  wordsInMemory side(*bag, selectedWords, path);
  return commit(side, destination);
}

bool bagAction::commitDraw(streamedDraw& draw, const drawDestination& destination) {
  wordsInTheFile side(*this, draw);
  return commit(side, destination);
}

bool bagAction::copyDraw(streamedDraw& draw, const drawDestination& destination) {
  if (!isLocked()) return false;
  const stepOutcome pickedOut = draw.pickOutDrawnWords();
  if (!pickedOut) {
    notices.push_back(actionNotice::ofBagNotRead(
        fileOutcome::failed(fileFailure::notRead, path.name, pickedOut)));
    return false;
  }
  drawCommit commit;
  commit.toStandardOutput = destination.toStandardOutput;
  commit.bagSizeAfter = static_cast<int>(draw.bagSize());
  commit.output =
      deliverWords([&](blockWriter& output) { draw.writeDrawnWordsTo(output, destination.layout); },
                   destination, commit);
  notices.push_back(actionNotice::ofDrawDelivered(commit));
  return commit.output.succeeded();
}

bool bagAction::commit(drawSide& side, const drawDestination& destination) {
  changedMeanwhile = false;
  if (!isLocked()) {
    side.putBackDrawnWords();
    return false;
  }
  const heldSignals held;
  drawCommit commit;
  commit.toStandardOutput = destination.toStandardOutput;
  commit.bagSizeAfter = side.bagSize();
  preparedFile prepared;
  if (side.leavesTheFileAlone()) {
    commit.output = deliver(side, destination, commit);
    notices.push_back(actionNotice::ofDrawDelivered(commit));
    return reportWriteBack(side.writeBack()) && commit.output.succeeded();
  }
  return destination.toStandardOutput ? commitToStandardOutput(side, destination, commit, prepared)
                                      : commitToFile(side, destination, commit, prepared);
}

bool bagAction::commitToStandardOutput(drawSide& side, const drawDestination& destination,
                                       drawCommit& commit, preparedFile& prepared) {
  // The new bag, written and synced beside the old one, before any drawn
  // word goes out.
  bagSyncOutcome newBag;
  newBag.writePhase = side.writeNewBag(prepared);
  // What standard output takes cannot be taken back: the last look that
  // can still act again comes before it.
  if (mayActAgain() && !bagFileIsAsRead()) return setAsideToActAgain(side, prepared);
  if (!newBag.writePhase.succeeded()) return undoDraw(side, commit, newBag, prepared);
  commit.output = deliver(side, destination, commit);
  if (!commit.output.succeeded()) return giveUpOutput(side, commit, prepared, nullptr);
  // The bag replaced: from here on the draw is done. A bag that cannot be
  // replaced keeps the words that went out.
  const bagSyncOutcome synced = side.placeNewBag(prepared);
  if (!synced.writePhase.changeIsMade()) return undoDraw(side, commit, synced, prepared);
  notices.push_back(actionNotice::ofDrawDelivered(commit));
  if (!synced.succeeded()) notices.push_back(actionNotice::ofBagNotSynced(synced));
  return true;
}

bool bagAction::commitToFile(drawSide& side, const drawDestination& destination, drawCommit& commit,
                             preparedFile& prepared) {
  // 1. The output's file, made without a name; the new bag, written and
  // synced beside the old one; the output's words, written whole and
  // synced. A draw streamed from the bag's file picks out the drawn words
  // in the new bag's pass, so its new bag comes before the output's words;
  // the dialogue's comes after them.
  pendingOutput output(destination.firstName, outputAccessFor(path));
  commit.outputTried = true;
  commit.output = output.make();
  const bool newBagFirst = side.picksOutDrawnWordsWithTheNewBag();
  bagSyncOutcome newBag;
  if (commit.output.succeeded() && newBagFirst) newBag.writePhase = side.writeNewBag(prepared);
  if (commit.output.succeeded() && newBag.writePhase.succeeded()) {
    commit.output = output.writeWhole(
        [&](blockWriter& words) { side.writeDrawnWords(words, destination.layout); });
  }
  if (commit.output.succeeded() && !newBagFirst) newBag.writePhase = side.writeNewBag(prepared);
  if (!newBag.writePhase.succeeded()) {
    // The output was made, and perhaps written, but never appeared.
    output.discard();
    if (mayActAgain() && !bagFileIsAsRead()) return setAsideToActAgain(side, prepared);
    commit.outputTried = false;
    return undoDraw(side, commit, newBag, prepared);
  }
  if (!commit.output.succeeded()) return giveUpOutput(side, commit, prepared, &output);

  // 2. The record, undecided, then the marked names it finds the new bag
  // and the output by.
  const std::string bagFolder = folderOf(path.target);
  commitRecord record;
  record.preparedName = randomMarkedName(baseNameOf(path.target), "prepared");
  record.preparedInode = fileIdentity::of(prepared.status()).inode;
  record.oldBag = fileStateStamp::atName(path.target);
  record.visibleName = baseNameOf(destination.firstName);
  record.visibleNameOnly = destination.nameTakenWhole;
  recordedCommit recorded(path);
  const auto notWritten = [this](const stepOutcome& why) {
    return fileOutcome::failed(fileFailure::notWritten, path.name, why);
  };
  bagSyncOutcome synced;
  const stepOutcome described =
      output.describe(record.outputFolder, record.outputName, record.outputInode);
  synced.writePhase = described ? recorded.write(record) : notWritten(described);
  if (synced.writePhase.succeeded()) {
    synced.writePhase = namePrepared(prepared, pathInFolder(bagFolder, record.preparedName));
  }
  if (synced.writePhase.succeeded()) {
    commit.output = output.takeMarkedName();
    if (!commit.output.succeeded()) return giveUpOutput(side, commit, prepared, &output, &recorded);
  }
  if (synced.writePhase.succeeded()) {
    const stepOutcome folderSynced = syncFolder(bagFolder);
    if (!folderSynced) synced.writePhase = notWritten(folderSynced);
  }
  // The last look that can still act again, or give up, before the decision.
  if (synced.writePhase.succeeded() && !prepared.oldFileIsAsExpected()) {
    synced.writePhase = fileOutcome::failed(fileFailure::changedMeanwhile, path.name, ESTALE);
    if (mayActAgain()) {
      output.discard();
      return setAsideToActAgain(side, prepared, &recorded);
    }
  }
  // A name the user gave is the output's alone: one that another program
  // took meanwhile is not moved past. The check comes last, right before
  // the decision, since after it the output takes the next free name.
  if (synced.writePhase.succeeded() && destination.nameTakenWhole && output.firstNameIsTaken()) {
    commit.output = fileOutcome::failed(fileFailure::notWritten, destination.firstName, EEXIST);
    return giveUpOutput(side, commit, prepared, &output, &recorded);
  }
  // 3. The decision.
  if (synced.writePhase.succeeded()) synced.writePhase = recorded.decide();
  if (!synced.writePhase.succeeded()) {
    // The output never appeared.
    output.discard();
    commit.outputTried = false;
    return undoDraw(side, commit, synced, prepared, &recorded);
  }

  // 4. Decided: the draw is done, and what fails from here on is finished
  // by the next lextumbler.
  output.keep();
  prepared.expectNothingMore();
  commit.output = output.takeVisibleName(commit.savedAs);
  if (!commit.output.changeIsMade())
    return leaveForTheNextRun(side, commit, commit.output, prepared);
  const fileOutcome outputNamed = commit.output;
  commit.output = fileOutcome::success(commit.savedAs);
  synced = side.placeNewBag(prepared);
  if (!synced.writePhase.changeIsMade()) {
    return leaveForTheNextRun(side, commit, synced.writePhase, prepared);
  }
  recorded.remove();
  notices.push_back(actionNotice::ofDrawDelivered(commit));
  if (!outputNamed.succeeded()) {
    notices.push_back(
        actionNotice::ofBagNotSynced(bagSyncOutcome{outputNamed, fileOutcome::success(path.name)}));
  }
  if (!synced.succeeded()) notices.push_back(actionNotice::ofBagNotSynced(synced));
  return true;
}

bool bagAction::giveUpOutput(drawSide& side, drawCommit& commit, preparedFile& prepared,
                             pendingOutput* output, recordedCommit* recorded) {
  if (output != nullptr) output->discard();
  abandonCommit(side, prepared, recorded);
  commit.bagSizeAfter = side.bagSize();
  notices.push_back(actionNotice::ofDrawDelivered(commit));
  // The bag is written back as after any action.
  reportWriteBack(side.writeBack());
  return false;
}

bool bagAction::leaveForTheNextRun(drawSide& side, drawCommit& commit, const fileOutcome& failed,
                                   preparedFile& prepared) {
  // The new bag stays under its marked name, for the next lextumbler.
  prepared.keepUnderItsName();
  if (!commit.output.succeeded()) commit.outputTried = false;
  bagSyncOutcome synced;
  synced.writePhase = fileOutcome::failed(fileFailure::recordedToFinish, path.name, failed.error);
  // As after any failed write-back, the bag becomes what its file holds;
  // the next action settles the draw before it reads the bag again.
  synced.readPhase = side.readBack();
  notices.push_back(actionNotice::ofDrawDelivered(commit));
  notices.push_back(actionNotice::ofBagNotSynced(synced));
  return false;
}

void bagAction::abandonCommit(drawSide& side, preparedFile& prepared, recordedCommit* recorded) {
  // The new bag before its record, so that no marked file outlives it.
  prepared.discard();
  if (recorded != nullptr) recorded->remove();
  side.putBackDrawnWords();
}

bool bagAction::undoDraw(drawSide& side, drawCommit& commit, const bagSyncOutcome& notWritten,
                         preparedFile& prepared, recordedCommit* recorded) {
  abandonCommit(side, prepared, recorded);
  bagSyncOutcome synced = notWritten;
  // As after any failed write-back, the bag becomes what its file holds.
  synced.readPhase = side.readBack();
  notices.push_back(actionNotice::ofDrawDelivered(commit));
  notices.push_back(actionNotice::ofBagNotSynced(synced));
  return false;
}

// ---- for an action that leaves the words in the file ----

fileOutcome bagAction::prepareBagFile(const std::function<stepOutcome(blockWriter&)>& writeContent,
                                      preparedFile& prepared, appendedTail* tail,
                                      const std::function<stepOutcome(blockWriter&)>& writeTail) {
  // A read of the old file or of an input failed, not the write: the file
  // must not be put in place, and the read's cause is the outcome's.
  const auto orGiveUp = [](const stepOutcome& written, blockWriter& newBag) {
    if (!written) newBag.abandon(written);
  };
  if (tail != nullptr) {
    tail->writeTail = [&](blockWriter& newBag) { orGiveUp(writeTail(newBag), newBag); };
  }
  prepared.expectOldFile(bagAsRead);
  return prepareBagReplacement(
      path, [&](blockWriter& newBag) { orGiveUp(writeContent(newBag), newBag); }, tail, prepared);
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
  return reportWriteBack(bagSyncOutcome{outcome, fileOutcome::success(path.name)}) && allAdded;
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
