// One action on a bag of words, for the dialogue and the commands alike: the
// one place that follows the bag file's links, takes the lock, brings the
// bag up to date, carries out the action's steps, commits a draw and writes
// the bag back. What goes wrong reaches an actionReport as values, and the
// report words it for its user: the dialogue with its own "for some reason the
// file ..." sentences, the command line as "lextumbler: FILE: cause".
#ifndef LEXTUMBLER_BAG_ACTION_H
#define LEXTUMBLER_BAG_ACTION_H

#include <functional>
#include <string>
#include <vector>

#include "bagLock.h"
#include "bagPath.h"
#include "fileOutcome.h"
#include "lextumbler.h"
#include "safeFileReplacement.h"

// How an action brings the bag up to date before it acts.
enum class bringUpToDate {
  load,             // add the file's words (start-up); a missing file is reported too
  reloadIfChanged,  // read the file anew only when it changed since the bag last saw it
  readAnew          // read the file anew, whatever it holds
};

// Where a draw's words go.
struct drawDestination {
  bool toStandardOutput = false;  // else to a new output file
  bool tenToALine = false;
  std::string firstName;  // the output file's name, when free (outputFile.h)
};

// What became of a draw's words.
struct drawCommit {
  // False when the words were not sent anywhere (the new bag could not be
  // written), or were taken back (the bag could not be replaced).
  bool outputTried = false;
  fileOutcome output;             // of the output file, or of standard output
  bool toStandardOutput = false;  // output names a descriptor, not a file
  std::string savedAs;            // the name the output file was made under
  // The bag's size as the draw left it: with the drawn words back where the
  // output failed, without them otherwise.
  int bagSizeAfter = 0;
};

// The words of a file to be added to the bag, read before the bag's lock is
// taken: a file that is a pipe, or slow, then holds up no other lextumbler.
struct wordsToAdd {
  fileOutcome outcome;  // how the reading went; words is empty unless it succeeded
  std::vector<std::string> words;
};
// Reads the words of the file fileName, all or none (see readWordsOf). The
// open never waits; a pipe's writer is waited for as it sends.
wordsToAdd readWordsToAdd(const std::string& fileName);

// Words what an action met, for the user who asked for it.
class actionReport {
 public:
  virtual ~actionReport() = default;
  // The bag file could not be read; a missing one only at start-up (load).
  // Also an action that only reads, whose lock could not be had.
  virtual void bagNotRead(const fileOutcome& outcome) = 0;
  // A file's words could not be added.
  virtual void fileNotAdded(const fileOutcome& outcome) = 0;
  // The drawn words went to their output, or could not; called once for
  // every commit, before its write-back is reported.
  virtual void drawDelivered(const drawCommit& commit) = 0;
  // The write-back failed in one or both of its phases. When the write
  // phase's change is made (see fileOutcome::changeIsMade), the action
  // counts as done all the same. Also an action that would change the bag,
  // whose lock could not be had: both phases then carry why.
  virtual void bagNotSynced(const bagSyncOutcome& outcome) = 0;
};

// Lives for one action. While it lives, the bag file's links stay followed
// as they were at its start and no other lextumbler acts on the bag. What
// the action prints is best held back while it lives (heldBackOutput.h).
class bagAction {
 public:
  // Follows the links of bagFileName once, waits for the bag's lock for use
  // and takes it (see bagLock.h), finishes or undoes a draw's commit that
  // was interrupted (commitRecord.h), and brings bag up to date as how says,
  // reporting a bag file that could not be read. Since only a lock for
  // changing lets the commit be finished or undone, a reading action that
  // finds a commit's record takes that lock instead. A lock that cannot be
  // had is reported, as bagNotRead for reading (but for reloadIfChanged, a
  // mere look, which says nothing) and as bagNotSynced for changing; the bag
  // is then left as it is, and the action must not go on (isLocked() is
  // false; the steps below then do nothing and fail).
  bagAction(lextumbler& bag, const std::string& bagFileName, bringUpToDate how, bagUse use,
            actionReport& report);
  // The same for a bag file whose links were followed already, for an action
  // that needed to look at them first.
  bagAction(lextumbler& bag, bagPath bagFile, bringUpToDate how, bagUse use, actionReport& report);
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
  // word ends up in exactly one place, the bag or the output: the output
  // appears only once the new bag is written, and the bag is replaced only
  // once the output is there (see commitRecord.h). When the new bag cannot be written, no output is
  // made; when the output cannot be made, or the bag not replaced, the output is taken away again.
  // Either way the drawn words are put back in the bag, each at its place, and false returned. True
  // once the bag is replaced, even where a later step (the folder's sync, the read-back) failed.
  //
  // To standard output no output can be taken back: a bag that cannot be
  // replaced after the words were written there keeps them too.
  bool commitDraw(lextumbler& selectedWords, const drawDestination& destination);

 private:
  lextumbler& bag;
  const bagPath path;
  actionReport& report;
  const bagUse lockedFor;  // what the lock was taken for
  const bagLock lock;
  bool bagRead = false;

  // The steps of commitDraw.
  bool writeBackHeld();
  fileOutcome deliver(
      lextumbler& selectedWords, const drawDestination& destination, drawCommit& commit,
      const std::function<bool(const std::string&, const struct stat&)>& beforeEachName);
  fileOutcome deliverRecorded(lextumbler& selectedWords, const drawDestination& destination,
                              preparedFile& prepared, bool& fileIsTheBag, drawCommit& commit,
                              struct stat& output, bagSyncOutcome& synced);
  bool undoDraw(drawCommit& commit, const bagSyncOutcome& notWritten, preparedFile& prepared);
};

#endif
