#include "drawCommit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "bagFile.h"
#include "bagRecords.h"
#include "fileIdentity.h"
#include "folderWay.h"
#include "heldSignals.h"
#include "keptDraw.h"
#include "markedFiles.h"
#include "outputFile.h"
#include "pathNames.h"
#include "recordedAppend.h"
#include "streamedDraw.h"
#include "temporaryFile.h"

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
  virtual writeBackOutcome placeNewBag(preparedFile& prepared) = 0;
  // The drawn words back in the bag, each at its place.
  virtual void putBackDrawnWords() = 0;
  virtual int bagSize() const = 0;
  // What the draw takes out of the bag file, and where (keptDraw.h), for
  // undo to keep; after writeNewBag succeeded. Called once: the side may
  // hand its own pieces over.
  virtual void handOverPiecesTaken(removedPieces& pieces) = 0;
  // The whole bag written back, as after any action.
  virtual writeBackOutcome writeWholeBag() = 0;
  // After a commit that failed: the bag becomes what its file holds.
  virtual fileOutcome readBack() = 0;
};

namespace {

// The dialogue's bag, its drawn words in selectedWords.
class wordsInMemory : public drawSide {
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
  writeBackOutcome placeNewBag(preparedFile& prepared) override {
    return bag.finishWriteBack(path, prepared, fileIsTheBag);
  }
  void putBackDrawnWords() override { bag.putBackDrawnWords(); }
  int bagSize() const override { return bag.wordBagSize(); }
  void handOverPiecesTaken(removedPieces& pieces) override { bag.piecesOfPendingDraws(pieces); }
  writeBackOutcome writeWholeBag() override {
    writeBackOutcome written = bag.writeBackAndReadBack(path);
    if (written.writePhase.changeIsMade()) forgetDrawnWords(path);
    return written;
  }
  fileOutcome readBack() override { return bag.readBagBack(path); }

 private:
  lextumbler& bag;
  lextumbler& selectedWords;
  const bagPath& path;
  bool fileIsTheBag = false;
};

// A command's bag, left in its file and drawn from by draw.
class wordsInTheFile : public drawSide {
 public:
  wordsInTheFile(const bagPath& path, const fileStateStamp& bagAsRead, streamedDraw& draw)
      : path(path), bagAsRead(bagAsRead), draw(draw) {}

  bool leavesTheFileAlone() const override { return draw.drawnCount() == 0; }
  bool picksOutDrawnWordsWithTheNewBag() const override { return true; }
  void writeDrawnWords(blockWriter& output, const wordLayout& layout) override {
    draw.writeDrawnWordsTo(output, layout);
  }
  fileOutcome writeNewBag(preparedFile& prepared) override {
    return prepareBagFile(
        path, bagAsRead, [this](blockWriter& newBag) { return draw.writeNewBagTo(newBag); },
        prepared);
  }
  writeBackOutcome placeNewBag(preparedFile& prepared) override {
    // The words stay in the file, so there is nothing to read back.
    return writeBackOutcome{placePrepared(prepared, nullptr), fileOutcome::success(path.name)};
  }
  void putBackDrawnWords() override { draw.putBackDrawnWords(); }
  int bagSize() const override { return static_cast<int>(draw.bagSize() - draw.drawnCount()); }
  void handOverPiecesTaken(removedPieces& pieces) override { pieces = draw.handOverPiecesTaken(); }
  writeBackOutcome writeWholeBag() override {
    // The new bag is the file without the drawn words alone: with none
    // drawn, or all put back, it is the file as it is.
    if (draw.drawnCount() == 0) {
      return writeBackOutcome{fileOutcome::success(path.name), fileOutcome::success(path.name)};
    }
    preparedFile prepared;
    const fileOutcome written = writeNewBag(prepared);
    return written.succeeded() ? placeNewBag(prepared)
                               : writeBackOutcome{written, fileOutcome::success(path.name)};
  }
  fileOutcome readBack() override { return fileOutcome::success(path.name); }

 private:
  const bagPath& path;
  const fileStateStamp& bagAsRead;
  streamedDraw& draw;
};

}  // namespace

// ---- the commit ----

bool drawCommitter::commitFromMemory(lextumbler& bag, lextumbler& selectedWords,
                                     const drawDestination& destination) {
  wordsInMemory side(bag, selectedWords, path);
  return commit(side, destination);
}

bool drawCommitter::commitFromTheFile(streamedDraw& draw, const drawDestination& destination) {
  wordsInTheFile side(path, *bagAsRead, draw);
  return commit(side, destination);
}

bool drawCommitter::commit(drawSide& side, const drawDestination& destination) {
  changedMeanwhile = false;
  const heldSignals held;
  drawDelivery delivery;
  delivery.toStandardOutput = destination.toStandardOutput;
  delivery.bagSizeAfter = side.bagSize();
  preparedFile prepared;
  if (side.leavesTheFileAlone()) {
    delivery.output =
        deliverWords([&](blockWriter& output) { side.writeDrawnWords(output, destination.layout); },
                     destination, path, delivery);
    notices.push_back(actionNotice::ofDrawDelivered(delivery));
    return reportWriteBack(notices, side.writeWholeBag()) && delivery.output.succeeded();
  }
  return destination.toStandardOutput
             ? commitToStandardOutput(side, destination, delivery, prepared)
             : commitToFile(side, destination, delivery, prepared);
}

bool drawCommitter::commitToStandardOutput(drawSide& side, const drawDestination& destination,
                                           drawDelivery& delivery, preparedFile& prepared) {
  // The new bag, written and synced beside the old one, before any drawn
  // word goes out.
  writeBackOutcome newBag;
  newBag.writePhase = side.writeNewBag(prepared);
  // What standard output takes cannot be taken back: the last look that
  // can still act again comes before it.
  if (mayActAgain() && !bagFileIsAsRead()) return setAsideToActAgain(side, prepared);
  if (!newBag.writePhase.succeeded()) return undoDraw(side, delivery, newBag, prepared);
  // What undo needs, kept before any word goes out.
  keptDrawFile kept(path);
  newBag.writePhase = keepForUndo(side, prepared, nullptr, kept);
  if (!newBag.writePhase.succeeded()) return undoDraw(side, delivery, newBag, prepared);
  delivery.output =
      deliverWords([&](blockWriter& output) { side.writeDrawnWords(output, destination.layout); },
                   destination, path, delivery);
  if (!delivery.output.succeeded()) return giveUpOutput(side, delivery, prepared, nullptr);
  // The bag replaced: from here on the draw is done. A bag that cannot be
  // replaced keeps the words that went out.
  const writeBackOutcome bagWriteBack = side.placeNewBag(prepared);
  if (!bagWriteBack.writePhase.changeIsMade())
    return undoDraw(side, delivery, bagWriteBack, prepared);
  kept.keep();
  forgetEarlierDraws(path, kept.name());
  notices.push_back(actionNotice::ofDrawDelivered(delivery));
  if (!bagWriteBack.succeeded()) notices.push_back(actionNotice::ofWriteBackFailed(bagWriteBack));
  return true;
}

bool drawCommitter::commitToFile(drawSide& side, const drawDestination& destination,
                                 drawDelivery& delivery, preparedFile& prepared) {
  // 1. The output's file, made without a name; the new bag, written and
  // synced beside the old one; the output's words, written whole and
  // synced. A draw streamed from the bag's file picks out the drawn words
  // in the new bag's pass, so its new bag comes before the output's words;
  // the dialogue's comes after them.
  pendingOutput output(destination.firstName, outputAccessFor(path));
  delivery.outputTried = true;
  delivery.output = output.make();
  const bool newBagFirst = side.picksOutDrawnWordsWithTheNewBag();
  runningHash outputHash;  // what undo knows the output by
  writeBackOutcome newBag;
  if (delivery.output.succeeded() && newBagFirst) newBag.writePhase = side.writeNewBag(prepared);
  if (delivery.output.succeeded() && newBag.writePhase.succeeded()) {
    delivery.output = output.writeWhole([&](blockWriter& words) {
      words.watchBytes([&](const char* bytes, std::size_t count) { outputHash.add(bytes, count); });
      side.writeDrawnWords(words, destination.layout);
      words.flush();
      words.watchBytes(nullptr);
    });
  }
  if (delivery.output.succeeded() && !newBagFirst) newBag.writePhase = side.writeNewBag(prepared);
  if (!newBag.writePhase.succeeded()) {
    // The output was made, and perhaps written, but never appeared.
    output.discard();
    if (mayActAgain() && !bagFileIsAsRead()) return setAsideToActAgain(side, prepared);
    delivery.outputTried = false;
    return undoDraw(side, delivery, newBag, prepared);
  }
  if (!delivery.output.succeeded()) return giveUpOutput(side, delivery, prepared, &output);

  // 2. The record, undecided, then the marked names it finds the new bag
  // and the output by.
  const std::string bagFolderPath = folderOf(path.target);
  commitRecord record;
  record.preparedName = newPreparedBagName(baseNameOf(path.target));
  record.preparedInode = fileIdentity::of(prepared.status()).inode;
  record.oldBag = fileStateStamp::atName(path.target);
  record.visibleName = baseNameOf(destination.firstName);
  record.visibleNameOnly = destination.nameTakenWhole;
  recordedCommit recorded(path);
  const auto notWritten = [this](const stepOutcome& why) {
    return fileOutcome::failed(fileFailure::notWritten, path.name, why);
  };
  writeBackOutcome bagWriteBack;
  const stepOutcome described =
      output.describe(record.outputFolder, record.outputName, record.outputInode);
  bagWriteBack.writePhase = described ? recorded.write(record) : notWritten(described);
  if (bagWriteBack.writePhase.succeeded()) {
    bagWriteBack.writePhase =
        namePrepared(prepared, pathInFolder(bagFolderPath, record.preparedName));
  }
  if (bagWriteBack.writePhase.succeeded()) {
    delivery.output = output.takeMarkedName();
    if (!delivery.output.succeeded())
      return giveUpOutput(side, delivery, prepared, &output, &recorded);
  }
  // What undo needs, kept beside the bag; the folder's sync below makes its
  // name last with the others.
  keptDrawFile kept(path);
  if (bagWriteBack.writePhase.succeeded()) {
    keptDraw forUndo;
    forUndo.toFile = true;
    forUndo.outputInode = record.outputInode;
    forUndo.outputSize = static_cast<long long>(outputHash.length);
    forUndo.outputChecksum = outputHash.digits();
    forUndo.outputName = record.visibleName;
    forUndo.outputFolder = record.outputFolder;
    bagWriteBack.writePhase = keepForUndo(side, prepared, &forUndo, kept);
  }
  if (bagWriteBack.writePhase.succeeded()) {
    const stepOutcome folderSynced = syncFolder(bagFolderPath);
    if (!folderSynced) bagWriteBack.writePhase = notWritten(folderSynced);
  }
  // The last look that can still act again, or give up, before the decision.
  if (bagWriteBack.writePhase.succeeded() && !prepared.oldFileIsAsExpected()) {
    bagWriteBack.writePhase = fileOutcome::failed(fileFailure::changedMeanwhile, path.name, ESTALE);
    if (mayActAgain()) {
      output.discard();
      return setAsideToActAgain(side, prepared, &recorded);
    }
  }
  // A name the user gave is the output's alone: one that another program
  // took meanwhile is not moved past. The check comes last, right before
  // the decision, since after it the output takes the next free name.
  if (bagWriteBack.writePhase.succeeded() && destination.nameTakenWhole &&
      output.firstNameIsTaken()) {
    delivery.output = fileOutcome::failed(fileFailure::notWritten, destination.firstName, EEXIST);
    return giveUpOutput(side, delivery, prepared, &output, &recorded);
  }
  // 3. The decision.
  if (bagWriteBack.writePhase.succeeded()) bagWriteBack.writePhase = recorded.decide();
  if (!bagWriteBack.writePhase.succeeded()) {
    // The output never appeared.
    output.discard();
    delivery.outputTried = false;
    return undoDraw(side, delivery, bagWriteBack, prepared, &recorded);
  }

  // 4. Decided: the draw is done, and what fails from here on is finished
  // by the next lextumbler.
  output.keep();
  kept.keep();
  prepared.expectNothingMore();
  delivery.output = output.takeVisibleName(delivery.savedAs);
  if (!delivery.output.changeIsMade())
    return leaveForTheNextRun(side, delivery, delivery.output, prepared);
  const fileOutcome outputNamed = delivery.output;
  delivery.output = fileOutcome::success(delivery.savedAs);
  bagWriteBack = side.placeNewBag(prepared);
  if (!bagWriteBack.writePhase.changeIsMade()) {
    return leaveForTheNextRun(side, delivery, bagWriteBack.writePhase, prepared);
  }
  recorded.remove();
  forgetEarlierDraws(path, kept.name());
  notices.push_back(actionNotice::ofDrawDelivered(delivery));
  if (!outputNamed.succeeded()) {
    notices.push_back(actionNotice::ofWriteBackFailed(
        writeBackOutcome{outputNamed, fileOutcome::success(path.name)}));
  }
  if (!bagWriteBack.succeeded()) notices.push_back(actionNotice::ofWriteBackFailed(bagWriteBack));
  return true;
}

// ---- its settling, where a run was interrupted: what the next lextumbler
// does with what commitToFile left ----

namespace {

// Steps 5 to 7 for the decided record recordName in the bag's folder, as
// the running draw takes them. On failure the record stays, and the outcome
// (notWritten, the bag's name and the cause) tells why; a failed sync of the
// bag's folder after its rename is notDurable.
fileOutcome finishDecidedDraw(const bagFolder& folder, const std::string& bagName,
                              const std::string& recordName, const commitRecord& record) {
  const auto notFinished = [&bagName](fileFailure failure, const stepOutcome& why) {
    return fileOutcome::failed(failure, bagName, why);
  };
  const fileDescriptor outputFolder = openFolderByWay(record.outputFolder);
  if (!outputFolder.isOpen())
    return notFinished(fileFailure::notWritten, outputFolder.whyNotOpen());
  const int outputFolderFd = outputFolder.get();
  // The output first: once the new bag is in place, the record alone knows
  // where the drawn words went.
  std::string visibleAs;
  struct stat status {};
  if (::fstatat(outputFolderFd, record.outputName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (isOursByStatus(folder.rule, status) &&
        fileIdentity::of(status).inode == record.outputInode) {
      stepOutcome named =
          renameToFreeName(outputFolderFd, record.outputName, record.visibleName, visibleAs);
      if (named) named = syncOpenFolder(outputFolderFd);
      if (!named) return notFinished(fileFailure::notWritten, named);
    }
  } else if (errno != ENOENT) {
    return notFinished(fileFailure::notWritten, stepOutcome::ofFailedCall());
  }
  stepOutcome durable;
  if (folder.holdsOurs(folder.file.get(), record.preparedName, record.preparedInode, status)) {
    // A bag that another program wrote without the lock since keeps what it
    // wrote: the new bag, made from the old one, would take it away.
    const int placed = folder.bagLooksAsIn(record.oldBag)
                           ? ::renameat(folder.file.get(), record.preparedName.c_str(),
                                        folder.file.get(), folder.baseName.c_str())
                           : ::unlinkat(folder.file.get(), record.preparedName.c_str(), 0);
    if (placed != 0) return notFinished(fileFailure::notWritten, stepOutcome::ofFailedCall());
    durable = folder.sync();
  }
  ::unlinkat(folder.file.get(), recordName.c_str(), 0);
  return durable ? fileOutcome::success(bagName) : notFinished(fileFailure::notDurable, durable);
}

// The records of ours beside the bag, in either format.
std::vector<std::string> recordsBeside(const bagFolder& folder) {
  return folder.oursNamed(
      [&folder](const std::string& name) { return isRecordNameOf(name, folder.baseName); });
}

// New bags of ours that no record vouches for: what a power cut left of a
// commit whose record is gone. Under the lock for changing no commit runs,
// so none of them is still to be used.
void removeUnvouchedNewBags(const bagFolder& folder) {
  bool removed = false;
  const auto isNewBag = [&folder](const std::string& name) {
    return isPreparedBagNameOf(name, folder.baseName);
  };
  for (const std::string& name : folder.oursNamed(isNewBag, true)) {
    removed = ::unlinkat(folder.file.get(), name.c_str(), 0) == 0 || removed;
  }
  if (removed) folder.sync();
}

// A record of the first format: finished when its output is there with the
// recorded identity and the bag is the recorded old one, else undone.
void settleFirstFormat(const bagFolder& folder, const std::string& recordName,
                       const std::string& text) {
  firstFormatRecord record;
  if (!readFirstFormatRecord(text, record)) return;
  const fileIdentity& preparedFile = record.preparedFile;
  const fileIdentity& outputFile = record.outputFile;
  const fileStateStamp& old = record.oldBag;
  const std::string& outputPath = record.outputPath;
  const std::string preparedName = firstFormatPreparedBagName(folder.baseName);
  struct stat preparedStatus {
  }, outputStatus{};
  const bool preparedIsOurs =
      folder.holdsOurs(folder.file.get(), preparedName, preparedFile.inode, preparedStatus) &&
      fileIdentity::of(preparedStatus) == preparedFile;
  const bool outputAppeared = ::lstat(outputPath.c_str(), &outputStatus) == 0 &&
                              S_ISREG(outputStatus.st_mode) &&
                              fileIdentity::of(outputStatus) == outputFile;
  const bool bagIsOld = fileStateStamp::atName(folder.target) == old;
  if (preparedIsOurs && outputAppeared && bagIsOld) {
    if (::renameat(folder.file.get(), preparedName.c_str(), folder.file.get(),
                   folder.baseName.c_str()) != 0) {
      return;
    }
  } else if (preparedIsOurs) {
    ::unlinkat(folder.file.get(), preparedName.c_str(), 0);
  }
  if (!folder.sync()) return;
  ::unlinkat(folder.file.get(), recordName.c_str(), 0);
  folder.sync();
}

// Takes an undecided draw back: our marked output and new bag go, synced,
// before the record, so that no power cut leaves them without it.
void rollBack(const bagFolder& folder, const std::string& recordName, const commitRecord& record) {
  const fileDescriptor outputFolder = openFolderByWay(record.outputFolder);
  struct stat status {};
  if (outputFolder.isOpen() &&
      folder.holdsOurs(outputFolder.get(), record.outputName, record.outputInode, status)) {
    ::unlinkat(outputFolder.get(), record.outputName.c_str(), 0);
    if (!syncOpenFolder(outputFolder.get())) return;
  }
  if (folder.holdsOurs(folder.file.get(), record.preparedName, record.preparedInode, status)) {
    ::unlinkat(folder.file.get(), record.preparedName.c_str(), 0);
  }
  if (!folder.sync()) return;
  ::unlinkat(folder.file.get(), recordName.c_str(), 0);
  folder.sync();
}

// The user whose files of this commit this user may not remove or rename,
// in a sticky folder; empty when there is none.
std::string whoKeepsItFrom(const bagFolder& folder, const struct stat& recordStatus,
                           const commitRecord* record) {
  const auto blocks = [](const struct stat& inFolder, const struct stat& file) {
    return !mayRemoveFrom(inFolder, file);
  };
  if (blocks(folder.rule.folder, recordStatus)) return userNameOf(recordStatus.st_uid);
  if (record == nullptr) return std::string();
  struct stat status {};
  if (folder.holdsOurs(folder.file.get(), record->preparedName, record->preparedInode, status)) {
    if (blocks(folder.rule.folder, status)) return userNameOf(status.st_uid);
    // A rename over the bag in a sticky folder needs the bag to be one's own too.
    if (record->decided && folder.rule.bagExists && blocks(folder.rule.folder, folder.rule.bag)) {
      return userNameOf(recordStatus.st_uid);
    }
  }
  const fileDescriptor outputFolder = openFolderByWay(record->outputFolder);
  struct stat outputFolderStatus {};
  if (outputFolder.isOpen() && ::fstat(outputFolder.get(), &outputFolderStatus) == 0 &&
      folder.holdsOurs(outputFolder.get(), record->outputName, record->outputInode, status) &&
      blocks(outputFolderStatus, status)) {
    return userNameOf(status.st_uid);
  }
  return std::string();
}

// An add in place that a kill or a power cut cut short: false, with
// unsettled telling why, when its record could not be settled.
bool settleInterruptedAdd(const bagFolder& folder, unsettledCommit& unsettled) {
  using state = appendSettling::state;
  const appendSettling settling = settleInterruptedAppend(folder.target);
  if (settling.what == state::settled) return true;
  unsettled.ofAnAdd = true;
  unsettled.file = folder.shown(settling.record);
  unsettled.error = settling.error;
  switch (settling.what) {
    case state::unreadable:
      unsettled.why = unsettledCommit::reason::unreadable;
      break;
    case state::torn:
      unsettled.why = unsettledCommit::reason::torn;
      break;
    case state::twoRecords:
      unsettled.why = unsettledCommit::reason::twoRecords;
      break;
    case state::leftByOtherUser:
      unsettled.why = unsettledCommit::reason::leftByOtherUser;
      unsettled.user = userNameOf(settling.user);
      break;
    default:
      unsettled.why = unsettledCommit::reason::notFinished;
      unsettled.file = unsettled.bagName;
      break;
  }
  return false;
}

}  // namespace

unsettledCommit settleInterruptedCommits(const bagPath& bag) {
  unsettledCommit unsettled;
  unsettled.bagName = bag.name;
  if (!bag.linksFollowed()) return unsettled;
  removeHalfWrittenRecords(bag);
  const bagFolder folder(bag);
  if (!folder.file.isOpen()) return unsettled;
  if (!settleInterruptedAdd(folder, unsettled)) return unsettled;
  const std::vector<std::string> records = recordsBeside(folder);
  if (records.size() > 1) {
    unsettled.why = unsettledCommit::reason::twoRecords;
    unsettled.file = folder.shown(records[1]);
    return unsettled;
  }
  if (records.empty()) {
    removeUnvouchedNewBags(folder);
    return unsettled;
  }
  const std::string& recordName = records.front();
  struct stat recordStatus {};
  const fileDescriptor recordFile = openRecordToSettle(folder, recordName, recordStatus, unsettled);
  if (!recordFile.isOpen()) return unsettled;
  const std::string text = wholeTextOf(recordFile.get());
  commitRecord record;
  const bool firstFormat = isFirstFormatRecord(text);
  if (!firstFormat && !readRecord(text, record)) {
    unsettled.why = unsettledCommit::reason::torn;
    unsettled.file = folder.shown(recordName);
    return unsettled;
  }
  const std::string keeper = whoKeepsItFrom(folder, recordStatus, firstFormat ? nullptr : &record);
  if (!keeper.empty()) {
    unsettled.why = unsettledCommit::reason::leftByOtherUser;
    unsettled.file = folder.shown(recordName);
    unsettled.user = keeper;
    return unsettled;
  }
  if (firstFormat) {
    settleFirstFormat(folder, recordName, text);
  } else if (!record.decided) {
    rollBack(folder, recordName, record);
  } else {
    const fileOutcome finished = finishDecidedDraw(folder, bag.name, recordName, record);
    if (!finished.changeIsMade()) {
      unsettled.why = unsettledCommit::reason::notFinished;
      unsettled.file = bag.name;
      unsettled.error = finished.error;
    }
  }
  return unsettled;
}

bool commitRecordLies(const bagPath& bag) {
  if (!bag.linksFollowed()) return false;
  const bagFolder folder(bag);
  return folder.file.isOpen() && (!recordsBeside(folder).empty() || appendRecordLies(bag.target));
}

std::string settledBagFileOf(const bagPath& bag) {
  if (!bag.linksFollowed()) return bag.target;
  const bagFolder folder(bag);
  if (!folder.file.isOpen()) return bag.target;
  const std::vector<std::string> records = recordsBeside(folder);
  if (records.size() != 1) return bag.target;
  struct stat status {};
  bool lookedAtOurs = false;
  const fileDescriptor recordFile =
      openIfOurs(folder.file.get(), records.front(), folder.rule, O_RDONLY, status, lookedAtOurs);
  commitRecord record;
  if (!recordFile.isOpen() || !readRecord(wholeTextOf(recordFile.get()), record) ||
      !record.decided ||
      !folder.holdsOurs(folder.file.get(), record.preparedName, record.preparedInode, status) ||
      !folder.bagLooksAsIn(record.oldBag)) {
    return bag.target;
  }
  return folder.shown(record.preparedName);
}

void removeHalfWrittenRecords(const bagPath& bag) {
  if (!bag.linksFollowed()) return;
  // A record, a new bag or a copy half written when a run was killed never
  // took its marked name.
  removeUnheldLeftovers(folderOf(bag.target), baseNameOf(bag.target));
}

// ---- the ways out of a commit that failed, and the steps it shares ----

fileOutcome drawCommitter::keepForUndo(drawSide& side, const preparedFile& prepared,
                                       keptDraw* toFile, keptDrawFile& kept) {
  keptDraw forUndo;
  keptDraw& draw = toFile != nullptr ? *toFile : forUndo;
  const struct stat& newBag = prepared.status();
  draw.bagInode = static_cast<unsigned long long>(newBag.st_ino);
  draw.bagSize = static_cast<long long>(newBag.st_size);
  draw.bagModifiedSeconds = static_cast<long long>(newBag.st_mtim.tv_sec);
  draw.bagModifiedNanoseconds = static_cast<long long>(newBag.st_mtim.tv_nsec);
  side.handOverPiecesTaken(draw.pieces);
  fileOutcome written = kept.write(draw);
  if (!written.succeeded() || toFile != nullptr) return written;
  const stepOutcome folderSynced = syncFolder(folderOf(path.target));
  return folderSynced ? written
                      : fileOutcome::failed(fileFailure::notWritten, path.name, folderSynced);
}

bool drawCommitter::giveUpOutput(drawSide& side, drawDelivery& delivery, preparedFile& prepared,
                                 pendingOutput* output, recordedCommit* recorded) {
  if (output != nullptr) output->discard();
  abandonCommit(side, prepared, recorded);
  delivery.bagSizeAfter = side.bagSize();
  notices.push_back(actionNotice::ofDrawDelivered(delivery));
  // The bag is written back as after any action.
  reportWriteBack(notices, side.writeWholeBag());
  return false;
}

bool drawCommitter::leaveForTheNextRun(drawSide& side, drawDelivery& delivery,
                                       const fileOutcome& failed, preparedFile& prepared) {
  // The new bag stays under its marked name, for the next lextumbler.
  prepared.keepUnderItsName();
  if (!delivery.output.succeeded()) delivery.outputTried = false;
  writeBackOutcome bagWriteBack;
  bagWriteBack.writePhase =
      fileOutcome::failed(fileFailure::recordedToFinish, path.name, failed.error);
  // As after any failed write-back, the bag becomes what its file holds;
  // the next action settles the draw before it reads the bag again.
  bagWriteBack.readPhase = side.readBack();
  notices.push_back(actionNotice::ofDrawDelivered(delivery));
  notices.push_back(actionNotice::ofWriteBackFailed(bagWriteBack));
  return false;
}

void drawCommitter::abandonCommit(drawSide& side, preparedFile& prepared,
                                  recordedCommit* recorded) {
  // The new bag before its record, so that no marked file outlives it.
  prepared.discard();
  if (recorded != nullptr) recorded->remove();
  side.putBackDrawnWords();
}

bool drawCommitter::undoDraw(drawSide& side, drawDelivery& delivery,
                             const writeBackOutcome& notWritten, preparedFile& prepared,
                             recordedCommit* recorded) {
  abandonCommit(side, prepared, recorded);
  writeBackOutcome bagWriteBack = notWritten;
  // As after any failed write-back, the bag becomes what its file holds.
  bagWriteBack.readPhase = side.readBack();
  notices.push_back(actionNotice::ofDrawDelivered(delivery));
  notices.push_back(actionNotice::ofWriteBackFailed(bagWriteBack));
  return false;
}

bool drawCommitter::setAsideToActAgain(drawSide& side, preparedFile& prepared,
                                       recordedCommit* recorded) {
  abandonCommit(side, prepared, recorded);
  changedMeanwhile = true;
  return false;
}

bool drawCommitter::bagFileIsAsRead() const {
  return fileStateStamp::atName(path.target) == *bagAsRead;
}

bool reportWriteBack(actionNotices& notices, const writeBackOutcome& outcome) {
  if (!outcome.succeeded()) notices.push_back(actionNotice::ofWriteBackFailed(outcome));
  return outcome.writePhase.changeIsMade();
}

fileOutcome deliverWords(const std::function<void(blockWriter&)>& writeDrawnWords,
                         const drawDestination& destination, const bagPath& path,
                         drawDelivery& delivery) {
  delivery.outputTried = true;
  if (!destination.toStandardOutput) {
    return createFileWhole(destination.firstName, outputAccessFor(path), writeDrawnWords,
                           delivery.savedAs, destination.nameTakenWhole);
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

fileOutcome prepareBagFile(const bagPath& path, const fileStateStamp& bagAsRead,
                           const std::function<stepOutcome(blockWriter&)>& writeContent,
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
