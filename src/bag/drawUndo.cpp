#include "drawUndo.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <vector>

#include "bagFile.h"
#include "bagRecords.h"
#include "blockWriter.h"
#include "folderWay.h"
#include "keptDraw.h"
#include "markedFiles.h"
#include "pathNames.h"
#include "safeFileReplacement.h"

namespace {

constexpr const char* undoHeader = "lextumbler undo 1";
constexpr const char* undoKind = "undoing";
constexpr const char* restoredKind = "restored";
constexpr const char* undoneKind = "undone";

// What the record of an undo holds: enough for the next lextumbler to
// finish it.
struct undoRecord {
  std::string restoredName;  // the new bag's marked name, in the bag's folder
  unsigned long long restoredInode = 0;
  keptDraw draw;           // its bag and output fields: the pieces are not kept here
  std::string keptName;    // the kept draw's marked name, in the bag's folder
  std::string undoneName;  // the output's marked name, in its folder; empty: no output
};

std::string textOf(const undoRecord& record) {
  std::ostringstream text;
  const keptDraw& draw = record.draw;
  text << "restored " << record.restoredInode << " ";
  putName(text, record.restoredName);
  text << "bag " << draw.bagInode << " " << draw.bagSize << " " << draw.bagModifiedSeconds << " "
       << draw.bagModifiedNanoseconds << "\n";
  text << "kept ";
  putName(text, record.keptName);
  text << "output " << draw.outputInode << " ";
  putName(text, record.undoneName);
  text << "visible ";
  putName(text, draw.outputName);
  text << "folder " << draw.outputFolder.size() << "\n";
  for (const std::string& name : draw.outputFolder) putName(text, name);
  return recordText(std::string(undoHeader) + "\n", text.str());
}

bool undoRecordOf(const std::string& text, undoRecord& record) {
  std::string body;
  if (!bodyOfRecord(text, std::string(undoHeader) + "\n", body)) return false;
  keptDraw& draw = record.draw;
  fieldReader fields(body);
  std::size_t folders = 0;
  if (!(fields.word("restored") && fields.value(record.restoredInode) &&
        fields.name(record.restoredName) && fields.word("bag") && fields.value(draw.bagInode) &&
        fields.value(draw.bagSize) && fields.value(draw.bagModifiedSeconds) &&
        fields.value(draw.bagModifiedNanoseconds) && fields.word("kept") &&
        fields.name(record.keptName) && fields.word("output") && fields.value(draw.outputInode) &&
        fields.name(record.undoneName) && fields.word("visible") && fields.name(draw.outputName) &&
        fields.word("folder") && fields.value(folders))) {
    return false;
  }
  for (std::size_t at = 0; at < folders; ++at) {
    std::string name;
    if (!fields.name(name)) return false;
    draw.outputFolder.push_back(name);
  }
  draw.toFile = !record.undoneName.empty();
  return fields.atEnd();
}

// Renames from to to in the open folder folderFd, never over an entry.
stepOutcome renameWithoutReplacing(int folderFd, const std::string& from, const std::string& to) {
  if (::renameat2(folderFd, from.c_str(), folderFd, to.c_str(), RENAME_NOREPLACE) == 0) {
    return stepOutcome::done();
  }
  const stepOutcome renamed = stepOutcome::ofFailedCall();
  // A file system without such a rename: a second name, then the first goes.
  if (renamed.error() != EINVAL && renamed.error() != ENOSYS) return renamed;
  if (::linkat(folderFd, from.c_str(), folderFd, to.c_str(), 0) != 0 ||
      ::unlinkat(folderFd, from.c_str(), 0) != 0) {
    return stepOutcome::ofFailedCall();
  }
  return stepOutcome::done();
}

// The output's name as the user may find it: bare in the working folder,
// else from the root.
std::string shownOutputName(int folderFd, const std::vector<std::string>& way,
                            const std::string& name) {
  struct stat here {
  }, there{};
  if (::stat(".", &here) == 0 && ::fstat(folderFd, &there) == 0 && here.st_dev == there.st_dev &&
      here.st_ino == there.st_ino) {
    return name;
  }
  std::string shown;
  for (const std::string& step : way) shown += "/" + step;
  return shown + "/" + name;
}

// The kept draw in the open file, read whole.
bool readKeptDraw(int folderFd, const std::string& name, const ownershipRule& rule, keptDraw& draw,
                  struct stat& status) {
  bool lookedAtOurs = false;
  const fileDescriptor file = openIfOurs(folderFd, name, rule, O_RDONLY, status, lookedAtOurs);
  return file.isOpen() && keptDrawOf(wholeTextOf(file.get()), draw);
}

// Whether the bytes of the open file are those of the output the draw made.
bool holdsWhatTheDrawWrote(int fd, const keptDraw& draw) {
  runningHash hash;
  std::vector<char> block(1 << 16);
  for (ssize_t got; (got = ::read(fd, block.data(), block.size())) != 0;) {
    if (got < 0) return false;
    hash.add(block.data(), static_cast<std::size_t>(got));
  }
  return static_cast<long long>(hash.length) == draw.outputSize &&
         hash.digits() == draw.outputChecksum;
}

// Writes the bag file bagFile with every piece put back at its place. Fails
// with a read's cause, or ESTALE where a piece lies beyond the file's end.
stepOutcome writeWithPiecesBack(blockWriter& newBag, int bagFile, const removedPieces& pieces) {
  std::vector<char> block(1 << 20);
  std::uint64_t position = 0;
  std::size_t next = 0;
  const auto putBackPiecesAt = [&] {
    for (; next < pieces.size() && pieces[next].at == position; ++next) {
      newBag.write(pieces[next].bytes);
    }
  };
  putBackPiecesAt();
  if (bagFile >= 0) {
    for (ssize_t got;
         (got = ::pread(bagFile, block.data(), block.size(), static_cast<off_t>(position))) != 0;) {
      if (got < 0) return stepOutcome::ofFailedCall();
      std::size_t at = 0;
      while (at < static_cast<std::size_t>(got)) {
        // Up to the next piece's place, or the block's end.
        std::size_t upTo = static_cast<std::size_t>(got);
        if (next < pieces.size() && pieces[next].at - position < upTo - at) {
          upTo = at + static_cast<std::size_t>(pieces[next].at - position);
        }
        newBag.write(block.data() + at, upTo - at);
        position += upTo - at;
        at = upTo;
        putBackPiecesAt();
      }
    }
  }
  // A piece beyond the file's end: the file is not the one the draw left.
  return next == pieces.size() ? stepOutcome::done() : stepOutcome::failedWith(ESTALE);
}

// Writes the undo's record whole beside the bag, synced, named, and the
// bag's folder synced: the decision. Fails with the cause of the step that
// failed, and nothing of the record left.
stepOutcome writeDecidedRecord(const bagPath& bag, const undoRecord& record,
                               std::string& recordName) {
  const stepOutcome written = writeRecordBeside(bag, undoKind, textOf(record), recordName);
  if (!written) return written;
  const std::string folder = folderOf(bag.target);
  const stepOutcome folderSynced = syncFolder(folder);
  if (!folderSynced) ::unlink(pathInFolder(folder, recordName).c_str());
  return folderSynced;
}

// The output of a decided undo goes; then the kept draw and the record.
// Fails, with the record left, when the output cannot go.
stepOutcome finishRemovingOutput(const bagFolder& folder, const undoRecord& record,
                                 const std::string& recordName) {
  if (record.draw.toFile) {
    const fileDescriptor outputFolder = openFolderByWay(record.draw.outputFolder);
    if (!outputFolder.isOpen()) return outputFolder.whyNotOpen();
    struct stat status {};
    if (folder.holdsOurs(outputFolder.get(), record.undoneName, record.draw.outputInode, status)) {
      if (::unlinkat(outputFolder.get(), record.undoneName.c_str(), 0) != 0) {
        return stepOutcome::ofFailedCall();
      }
      const stepOutcome synced = syncOpenFolder(outputFolder.get());
      if (!synced) return synced;
    }
  }
  ::unlinkat(folder.file.get(), record.keptName.c_str(), 0);
  ::unlinkat(folder.file.get(), recordName.c_str(), 0);
  static_cast<void>(syncOpenFolder(folder.file.get()));
  return stepOutcome::done();
}

// Gives an output that undo renamed its name back, the first free one.
stepOutcome giveOutputItsNameBack(int outputFolder, const std::string& undoneName,
                                  const std::string& visibleName) {
  std::string named;
  const stepOutcome renamed = renameToFreeName(outputFolder, undoneName, visibleName, named);
  return renamed ? syncOpenFolder(outputFolder) : renamed;
}

// Calls each(outputFolder, name, draw) for each output that an undo
// renamed to a marked name of undo's, with the kept draw that made it,
// until each returns false.
template <typename onEach>
void forEachUndoneOutput(const bagFolder& folder, const onEach& each) {
  for (const std::string& keptName : keptDrawsIn(folder)) {
    keptDraw draw;
    struct stat status {};
    bool lookedAtOurs = false;
    const fileDescriptor kept =
        openIfOurs(folder.file.get(), keptName, folder.rule, O_RDONLY, status, lookedAtOurs);
    if (!kept.isOpen() || !keptDrawHeadOf(kept.get(), draw) || !draw.toFile) continue;
    const fileDescriptor outputFolder = openFolderByWay(draw.outputFolder);
    if (!outputFolder.isOpen()) continue;
    for (const std::string& name : hiddenEntriesOf(outputFolder.get())) {
      // The name first: only an output that undo renamed is looked at.
      if (name.find(".lextumbler-" + std::string(undoneKind) + "-") != std::string::npos &&
          folder.holdsOurs(outputFolder.get(), name, draw.outputInode, status) &&
          !each(outputFolder.get(), name, draw)) {
        return;
      }
    }
  }
}

}  // namespace

undoOutcome undoLastDraw(const bagPath& bag, int bagFile, const fileStateStamp& bagAsRead) {
  undoOutcome outcome;
  const auto refused = [&outcome](undoOutcome::result why) {
    outcome.what = why;
    return outcome;
  };
  const bagFolder folder(bag);
  if (!folder.file.isOpen()) return refused(undoOutcome::result::nothingToUndo);

  // 1. The looks that may refuse.
  const std::vector<std::string> keptNames = keptDrawsIn(folder);
  if (keptNames.empty()) return refused(undoOutcome::result::nothingToUndo);
  struct stat bagStatus {};
  const bool bagExists = bagFile >= 0 && ::fstat(bagFile, &bagStatus) == 0;
  keptDraw draw;
  std::string keptName;
  struct stat keptStatus {};
  for (const std::string& name : keptNames) {
    keptDraw candidate;
    if (bagExists && readKeptDraw(folder.file.get(), name, folder.rule, candidate, keptStatus) &&
        candidate.leftTheBagAs(bagStatus)) {
      draw = std::move(candidate);
      keptName = name;
      break;
    }
  }
  if (keptName.empty()) return refused(undoOutcome::result::bagChanged);
  if (keptStatus.st_uid != ::geteuid()) {
    outcome.user = userNameOf(keptStatus.st_uid);
    return refused(undoOutcome::result::drawOfOtherUser);
  }
  fileDescriptor outputFolder;
  std::string outputName;
  if (draw.toFile) {
    outputFolder = openFolderByWay(draw.outputFolder);
    // The output by inode, under the name first tried or one of the free
    // names the draw tries after it (nextNameAfter), never under another:
    // an output the user renamed is the user's now. A draw tries at most
    // one name more than the folder has entries.
    struct stat status {};
    if (outputFolder.isOpen()) {
      const std::size_t namesTried = entriesOf(outputFolder.get()).size() + 1;
      std::string candidate = draw.outputName;
      for (std::size_t tried = 0; tried < namesTried && outputName.empty(); ++tried) {
        if (::fstatat(outputFolder.get(), candidate.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            static_cast<unsigned long long>(status.st_ino) == draw.outputInode) {
          outputName = candidate;
        }
        candidate = nextNameAfter(candidate);
      }
      outcome.output = shownOutputName(outputFolder.get(), draw.outputFolder,
                                       outputName.empty() ? draw.outputName : outputName);
    } else {
      outcome.output = draw.outputName;
    }
    if (outputName.empty() || !S_ISREG(status.st_mode)) {
      return refused(undoOutcome::result::outputChanged);
    }
    if (status.st_nlink != 1) return refused(undoOutcome::result::outputHasLinks);
    if (status.st_uid != ::geteuid()) {
      outcome.user = userNameOf(status.st_uid);
      return refused(undoOutcome::result::outputOfOtherUser);
    }
    const fileDescriptor output(::openat(outputFolder.get(), outputName.c_str(),
                                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!output.isOpen() || ::fstat(output.get(), &opened) != 0 || opened.st_ino != status.st_ino ||
        !holdsWhatTheDrawWrote(output.get(), draw)) {
      return refused(undoOutcome::result::outputChanged);
    }
  }

  // 2. The bag with the pieces back, beside the old one, synced.
  const auto notDone = [&outcome](const std::string& name, const stepOutcome& why) {
    outcome.what = undoOutcome::result::notDone;
    outcome.failure = fileOutcome::failed(fileFailure::notWritten, name, why);
    return outcome;
  };
  preparedFile prepared;
  prepared.expectOldFile(bagAsRead);
  fileOutcome written = prepareBagReplacement(
      bag,
      [&](blockWriter& newBag) {
        const stepOutcome read = writeWithPiecesBack(newBag, bagFile, draw.pieces);
        if (!read) newBag.abandon(read);
      },
      nullptr, prepared);
  if (!written.succeeded()) {
    outcome.what = undoOutcome::result::notDone;
    outcome.failure = written;
    return outcome;
  }

  // 3. The output out of sight, under a marked name of ours.
  undoRecord record;
  record.draw = draw;
  record.draw.pieces.clear();
  record.keptName = keptName;
  if (draw.toFile) {
    record.undoneName = randomMarkedName(outputName, undoneKind);
    record.draw.outputName = outputName;
    const stepOutcome renamed =
        renameWithoutReplacing(outputFolder.get(), outputName, record.undoneName);
    if (!renamed) return notDone(outcome.output, renamed);
    const stepOutcome synced = syncOpenFolder(outputFolder.get());
    if (!synced) {
      static_cast<void>(giveOutputItsNameBack(outputFolder.get(), record.undoneName, outputName));
      return notDone(outcome.output, synced);
    }
  }
  const auto putOutputBack = [&] {
    if (draw.toFile) {
      static_cast<void>(giveOutputItsNameBack(outputFolder.get(), record.undoneName, outputName));
    }
  };

  // 4. The new bag's marked name, and the last look at the bag.
  record.restoredName = randomMarkedName(folder.baseName, restoredKind);
  record.restoredInode = static_cast<unsigned long long>(prepared.status().st_ino);
  written = namePrepared(prepared, folder.shown(record.restoredName));
  if (written.succeeded() && !prepared.oldFileIsAsExpected()) {
    written = fileOutcome::failed(fileFailure::changedMeanwhile, bag.name, ESTALE);
  }
  // The new bag's name durable before the decision: a power cut may keep
  // the record's name and lose an unsynced one made before it, and a
  // record without its new bag would have settling remove the output while
  // the bag still lacks the drawn words.
  if (written.succeeded()) {
    const stepOutcome synced = syncOpenFolder(folder.file.get());
    if (!synced) written = fileOutcome::failed(fileFailure::notWritten, bag.name, synced);
  }

  // 5. The decision.
  std::string recordName;
  if (written.succeeded()) {
    const stepOutcome decided = writeDecidedRecord(bag, record, recordName);
    if (!decided) written = fileOutcome::failed(fileFailure::notWritten, bag.name, decided);
  }
  if (!written.succeeded()) {
    prepared.discard();
    putOutputBack();
    if (written.failure == fileFailure::changedMeanwhile) {
      return refused(undoOutcome::result::bagChanged);
    }
    outcome.what = undoOutcome::result::notDone;
    outcome.failure = fileOutcome::failed(fileFailure::notWritten, bag.name, written.error);
    return outcome;
  }

  // 6. to 8. Decided: what fails from here on, the next lextumbler finishes.
  prepared.expectNothingMore();
  const fileOutcome placed = placePrepared(prepared, nullptr);
  if (!placed.changeIsMade()) {
    prepared.keepUnderItsName();
    outcome.what = undoOutcome::result::recordedToFinish;
    outcome.failure = fileOutcome::failed(fileFailure::recordedToFinish, bag.name, placed.error);
    return outcome;
  }
  const stepOutcome removed = finishRemovingOutput(folder, record, recordName);
  if (!removed) {
    outcome.what = undoOutcome::result::recordedToFinish;
    outcome.failure = fileOutcome::failed(fileFailure::recordedToFinish, outcome.output, removed);
    return outcome;
  }
  forgetEarlierDraws(bag, std::string());
  outcome.what = undoOutcome::result::undone;
  return outcome;
}

unsettledCommit settleInterruptedUndo(const bagPath& bag) {
  unsettledCommit unsettled;
  unsettled.bagName = bag.name;
  if (!bag.linksFollowed()) return unsettled;
  const bagFolder folder(bag);
  if (!folder.file.isOpen()) return unsettled;
  const std::vector<std::string> records = folder.oursOfKind(undoKind);
  if (records.size() > 1) {
    unsettled.why = unsettledCommit::reason::twoRecords;
    unsettled.file = folder.shown(records[1]);
    return unsettled;
  }
  if (records.size() == 1) {
    const std::string& recordName = records.front();
    struct stat status {};
    const fileDescriptor recordFile = openRecordToSettle(folder, recordName, status, unsettled);
    if (!recordFile.isOpen()) return unsettled;
    undoRecord record;
    if (!undoRecordOf(wholeTextOf(recordFile.get()), record)) {
      unsettled.why = unsettledCommit::reason::torn;
      unsettled.file = folder.shown(recordName);
      return unsettled;
    }
    // The new bag is still to be put in place, while the bag is as the
    // undo found it; a bag that another program wrote since keeps what it
    // wrote, and the output then keeps the drawn words.
    struct stat bagStatus {};
    const bool bagAsFound = ::fstatat(folder.file.get(), folder.baseName.c_str(), &bagStatus,
                                      AT_SYMLINK_NOFOLLOW) == 0 &&
                            record.draw.leftTheBagAs(bagStatus);
    if (folder.holdsOurs(folder.file.get(), record.restoredName, record.restoredInode, status)) {
      if (!bagAsFound) {
        ::unlinkat(folder.file.get(), record.restoredName.c_str(), 0);
        const fileDescriptor outputFolder = openFolderByWay(record.draw.outputFolder);
        if (record.draw.toFile && outputFolder.isOpen() &&
            folder.holdsOurs(outputFolder.get(), record.undoneName, record.draw.outputInode,
                             status) &&
            !giveOutputItsNameBack(outputFolder.get(), record.undoneName, record.draw.outputName)) {
          return unsettled;
        }
        if (!syncOpenFolder(folder.file.get())) return unsettled;
        ::unlinkat(folder.file.get(), recordName.c_str(), 0);
        static_cast<void>(syncOpenFolder(folder.file.get()));
        return unsettled;
      }
      stepOutcome placed = stepOutcome::done();
      if (::renameat(folder.file.get(), record.restoredName.c_str(), folder.file.get(),
                     folder.baseName.c_str()) != 0) {
        placed = stepOutcome::ofFailedCall();
      }
      if (placed) placed = syncOpenFolder(folder.file.get());
      if (!placed) {
        unsettled.why = unsettledCommit::reason::notFinished;
        unsettled.file = bag.name;
        unsettled.error = placed.error();
        return unsettled;
      }
    }
    const stepOutcome removed = finishRemovingOutput(folder, record, recordName);
    if (!removed) {
      unsettled.why = unsettledCommit::reason::notFinished;
      unsettled.file = bag.name;
      unsettled.error = removed.error();
    }
    return unsettled;
  }
  // No record: an undo stopped before its decision. Its output gets its
  // name back, and its new bag goes.
  forEachUndoneOutput(folder, [](int outputFolder, const std::string& name, const keptDraw& draw) {
    const std::string visible = name.substr(1, name.rfind(".lextumbler-") - 1);
    static_cast<void>(giveOutputItsNameBack(
        outputFolder, name, isMarkedNameOf(name, visible, undoneKind) ? visible : draw.outputName));
    return true;
  });
  bool removed = false;
  for (const std::string& name : folder.oursOfKind(restoredKind)) {
    removed = ::unlinkat(folder.file.get(), name.c_str(), 0) == 0 || removed;
  }
  if (removed) static_cast<void>(syncOpenFolder(folder.file.get()));
  return unsettled;
}

bool undoLeftFilesToSettle(const bagPath& bag) {
  if (!bag.linksFollowed()) return false;
  const bagFolder folder(bag);
  if (!folder.file.isOpen()) return false;
  if (!folder.oursOfKind(undoKind).empty() || !folder.oursOfKind(restoredKind).empty()) return true;
  // An undo killed before its decision leaves no record, but may have put
  // its output out of sight: a reader too must give it its name back, or
  // the drawn words stay in a file that nobody sees until the next change.
  bool found = false;
  forEachUndoneOutput(folder, [&found](int, const std::string&, const keptDraw&) {
    found = true;
    return false;
  });
  return found;
}
