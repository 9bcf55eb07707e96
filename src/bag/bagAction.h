// One action on a bag of words, for the dialogue and the commands alike: the
// one place that follows the bag file's links, takes the lock, brings the
// bag up to date, carries out the action's steps, commits a draw and writes
// the bag back. What it meets it tells as values, actionNotices, in the
// order met; its caller words them for its user after each step: the
// dialogue with its own "for some reason the file ..." sentences, the
// command line as "lextumbler: FILE: cause". It calls nothing of theirs.
#ifndef LEXTUMBLER_BAG_ACTION_H
#define LEXTUMBLER_BAG_ACTION_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "bagLock.h"
#include "bagPath.h"
#include "commitRecord.h"
#include "drawCommit.h"
#include "drawUndo.h"
#include "fileDescriptor.h"
#include "fileOutcome.h"
#include "inputCopy.h"
#include "lextumbler.h"
#include "safeFileReplacement.h"
#include "wordLayouts.h"

class addedInput;
class recordedAppend;
class streamedDraw;

// How an action brings the bag up to date before it acts.
enum class bringUpToDate {
  load,            // add the file's words (start-up); a missing file is reported too
  reloadIfChanged  // read the file anew only when it changed since the bag last saw it
};

// How a command's add changes the bag file (see addWordsOfInputs).
enum class addWay {
  inPlaceWherePossible,  // appended to the file itself, made safe by a record of its old end
  wholeCopy              // a new file with the old bytes and the words replaces it
};

// The words of a file to be added to the bag, read before the bag's lock is
// taken: a file that is a pipe, or slow, then holds up no other lextumbler.
struct wordsToAdd {
  fileOutcome outcome;  // how the reading went; words is empty unless it succeeded
  std::vector<std::string> words;
};
// Reads the words of the file fileName, all or none (see readWordsOf). The
// open never waits; a pipe's writer is waited for as it sends. A name that
// holds a NUL byte names no file: it is not opened (EINVAL).
wordsToAdd readWordsToAdd(const std::string& fileName);

// Lives for one action. While it lives, the bag file's links stay followed
// as they were at its start and no other lextumbler acts on the bag. What
// its caller prints is best held back while it lives (heldBackOutput.h);
// the wait for the lock alone is told at once, through waiting (bagLock.h),
// since it shows while the action waits.
//
// An action either holds the bag's words in a lextumbler (the dialogue), or
// leaves them in the file and streams it (the commands, whose memory must
// not grow with the bag); the members below say which kind each serves.
// Both kinds lock, recover, commit a draw and write the file the same way.
class bagAction {
 public:
  // Follows the links of bagFileName once, waits for the bag's lock for use
  // and takes it (see bagLock.h), finishes or undoes a draw's commit that
  // was interrupted (drawCommit.h), and brings bag up to date as how says,
  // reporting a bag file that could not be read. Since only a lock for
  // changing lets the commit be finished or undone, a reading action that
  // finds a commit's record takes that lock instead. A lock that cannot be
  // had is told, as bagNotRead for reading (but for reloadIfChanged, a mere
  // look, which says nothing) and as writeBackFailed for changing; the bag is
  // then left as it is, and the action must not go on (isLocked() is false;
  // the steps below then do nothing and fail). Every step tells what it
  // meets into notices ("reported" below).
  bagAction(lextumbler& bag, const std::string& bagFileName, bringUpToDate how, bagUse use,
            actionNotices& notices, lockWaitShown waiting = nullptr);
  // The same for an action that leaves the words in the file: instead of
  // reading them, it opens the file for reading (openedBagFile()), and keeps
  // it open while it lives. A file that does not exist yet is an empty bag,
  // and not an error.
  bagAction(bagPath bagFilePath, bagUse use, actionNotices& notices,
            lockWaitShown waiting = nullptr);
  bagAction(const bagAction&) = delete;
  bagAction& operator=(const bagAction&) = delete;
  ~bagAction() = default;

  // False when the lock could not be had.
  bool isLocked() const { return lock.isHeld(); }

  // False when the bag file exists but could not be read, or its lock could
  // not be had: the bag is then empty, or as it was before, and never
  // written over the file.
  bool bagIsRead() const { return bagRead; }

  // Adds the words read earlier at the end of the bag; false, reported, when
  // they could not be read or added.
  bool addWords(wordsToAdd& read);

  // Writes the bag back to its file and reads it in again, with the ending
  // signals held (heldSignals.h); reported when a phase failed. True when
  // the change is made, even where a later step failed.
  bool writeBack();

  // Commits the draw whose words selectedWords holds (the bag's pending
  // draws), as one step with the ending signals held, so that each drawn
  // word ends up in exactly one place, the bag or the output. A draw to an
  // output file is decided at one durable moment (see drawCommit.h): the
  // output appears only after it, and the bag is replaced only after it.
  // A failure before the decision takes everything away again: the drawn
  // words are put back in the bag, each at its place, and false returned.
  // A failure after it is not rolled back: the record stays for the next
  // lextumbler to finish the draw, the failure is reported as a write-back
  // that failed with recordedToFinish, and false returned. True once the
  // bag is replaced, even where a later step (a folder's sync, the
  // read-back) failed.
  //
  // To standard output no output can be taken back: a bag that cannot be
  // replaced after the words were written there keeps them too.
  bool commitDraw(lextumbler& selectedWords, const drawDestination& destination);

  // ---- for an action that leaves the words in the file ----

  // The bag file opened at the start; -1 when it does not exist, or the
  // action could not go on.
  int openedBagFile() const { return bagFileRead.get(); }

  // Counts the bag file's words in one read; false, reported, when a read
  // fails. A bag with no file counts 0.
  bool countWordsOfFile(std::size_t& count);

  // Adds the words of each input (see streamedAppend.h) at the end of the bag
  // file, keeping its old bytes as they are, with the ending signals held,
  // in one of two ways:
  //   - in place, where way allows it and the bag file has one link and is
  //     ours to write: the words are appended to the file itself, made safe
  //     by a record of its old end, which the next lextumbler's settling
  //     cuts back to if the append was cut short (recordedAppend.h). The
  //     file stays the same file, with its owner, group, mode and ACL;
  //   - otherwise (more than one link, a record that cannot be made, or way
  //     says so), the file is replaced once by a new one with the old bytes
  //     and the words; where the folder refuses new files, the words are
  //     written after the file's old end instead (see replaceFileSafely).
  // The bytes the bag file holds afterwards are the same either way. An
  // input that cannot be read, or is the bag file itself, is reported and
  // left out; the others are still added. False when an input was left out
  // or the write failed, reported; the file is then as before, or holds the
  // words of every input that could be read. True, with a warning reported,
  // when only the folder's sync after the rename, or after the record's
  // removal, failed. A bag file that another program wrote without the lock
  // meanwhile is not written over: the add is done again on its new
  // content, up to timesToActAgain times, and then reported as a write-back
  // that failed with changedMeanwhile. Another program that appends to the
  // file during an append in place keeps its bytes, and the add counts as
  // done (see recordedAppend::append).
  bool addWordsOfInputs(std::vector<addedInput>& inputs, addWay way = addWay::inPlaceWherePossible);

  // commitDraw for a draw streamed from openedBagFile() (streamedDraw.h),
  // in the same steps and with the same guarantees: its second pass writes
  // the new bag and keeps the drawn words; when they cannot go out, the bag
  // file is written anew with every word, as the in-memory bag writes it.
  // A file that no longer holds the words counted is reported as a new bag
  // that could not be written, with ESTALE.
  //
  // Another program that writes the bag file without the lock meanwhile
  // (the file at the name is no longer the one opened, in the state it was
  // opened in): when that is seen before any word went out for good (the
  // last look comes before the words go to standard output, and right
  // before the rename for an output file, which is then removed again),
  // nothing is reported, every drawn word is back, bagChangedMeanwhile()
  // turns true and false is returned, for the caller to act again
  // (readyToActAgain). Seen once the words went to standard output, it is
  // reported as a write-back that failed with changedMeanwhile.
  bool commitDraw(streamedDraw& draw, const drawDestination& destination);

  // For a draw that takes no word (draw --keep), under any lock: picks the
  // drawn words out of openedBagFile() and writes them to their output as
  // commitDraw does, with the same access; the bag file, its times
  // included, stays as it is. Reported as commitDraw reports: a file that
  // could not be read as bagNotRead, the output as drawDelivered. False when
  // either failed; an output file is then never left.
  bool copyDraw(streamedDraw& draw, const drawDestination& destination);

  // Undoes the last draw of the bag (drawUndo.h), with the ending signals
  // held. Tells nothing: the outcome says what became of it.
  undoOutcome undoLastDraw();

  // The last add or draw left the bag file as another program made it
  // meanwhile, and reported nothing.
  bool bagChangedMeanwhile() const { return changedMeanwhile; }

  // After bagChangedMeanwhile(): takes the lock on the file now at the bag's
  // name, where another program put a new one, and opens it anew, so that
  // the action can be done again on the new content. True when it may;
  // false, reported, when it may not: the lock or the file could not be
  // had, or the action was done again timesToActAgain times already (a
  // write-back that failed with changedMeanwhile).
  bool readyToActAgain();
  static constexpr int timesToActAgain = 3;

 private:
  lextumbler* const bag;  // null when the words are left in the file
  const bagPath path;
  // Where an action that only reads finds the settled bag: path, or the new
  // bag of a decided draw that is not in place yet.
  bagPath readFrom;
  actionNotices& notices;
  bagUse lockedFor;  // what the lock was taken for, or turned into (settleBeforeActing)
  bagLock lock;
  bool bagRead = false;
  fileDescriptor bagFileRead;  // when the words are left in the file
  // The file as it was opened, which every look before it is replaced
  // compares with; when the words are left in the file.
  fileStateStamp bagAsRead;
  bool changedMeanwhile = false;
  int timesActedAgain = 0;

  // Opens the bag file to stream it and takes its state stamp; reports a file
  // that exists but cannot be opened.
  void openBagFileToStream();

  // Reports a lock that could not be had; else settles an interrupted
  // commit. False when the action must not go on.
  bool settleBeforeActing(bagUse use, bool quietIfNotLocked);

  // The append of an add in place, whose record inPlace wrote: the words
  // that writeWords writes, after the bag file's old end (see
  // recordedAppend::append). Where a read of writeWords' own fails, the
  // file is cut back, and the outcome carries that read's cause.
  fileOutcome appendInPlace(recordedAppend& inPlace, appendedTail& tail,
                            const std::function<stepOutcome(blockWriter&)>& writeWords);
};

#endif
