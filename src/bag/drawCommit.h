// A draw's commit, on one page: the drawn words go to their output and the
// bag file is replaced, so that each drawn word ends up in exactly one place,
// the bag or the output; and beside it the settling of a commit that a kill,
// a failure or a power cut interrupted. The record it keeps, and its names,
// are commitRecord.h's.
//
// A draw to an output file is decided at one durable moment. Its commit
// runs, under the bag's lock and with the ending signals held:
//   1. the new bag, without the drawn words, is written to a new file
//      without a name beside the bag and synced; the output is written to a
//      new file without a name in its folder and synced;
//   2. the record, undecided, is written whole to a new file beside the bag,
//      with the bag's own access, synced, given a marked name of its own
//      (".<bag>.lextumbler-commit-" and eight random letters, markedFiles.h),
//      and the bag's folder synced. It names the new bag's and the output's
//      marked names and inodes, the old bag's state, the output's folder as
//      a way from the root (folderWay.h) and the name the user is to see;
//   3. the new bag takes its marked name ".<bag>.lextumbler-prepared-...",
//      the output ".<output>.lextumbler-output-..."; both folders are
//      synced. Nobody sees the output yet;
//   4. THE DECISION: the record's decided flag is written and synced. Before
//      it, any failure takes everything away again and the drawn words stay
//      in the bag alone; after it, the draw is done, whatever fails;
//   5. the output is renamed to the first free name, never over another
//      entry, and its folder synced;
//   6. the new bag is renamed over the old one, and the bag's folder synced;
//   7. the record goes.
// A failure after the decision is not rolled back: the record stays, and the
// next lextumbler finishes steps 5 to 7 as the running one would have.
//
// What settling does with each state it finds, under the lock for changing
// and before the bag is read:
//   - no record: nothing;
//   - an undecided record: our marked output and our new bag are removed,
//     then the record: the drawn words stay in the bag;
//   - a decided record: the output gets its visible name if it has none yet,
//     the new bag replaces the old one if it has not yet, the record goes;
//   - a record of the first format (".<bag>.lextumbler-commit", by the rules
//     it was written under): finished when its output is there and the bag
//     is the old one, else undone.
// Only files of ours are used (markedFiles.h): a record, a new bag or an
// output that another user planted is never read, renamed or removed, and
// never blocks anything. Files are known by inode and by our own names,
// never by device, which a remount or a reboot changes.
#ifndef LEXTUMBLER_DRAW_COMMIT_H
#define LEXTUMBLER_DRAW_COMMIT_H

#include <functional>
#include <string>

#include "actionNotice.h"
#include "bagPath.h"
#include "blockWriter.h"
#include "commitRecord.h"
#include "fileIdentity.h"
#include "fileOutcome.h"
#include "lextumbler.h"
#include "safeFileReplacement.h"
#include "wordLayouts.h"

class pendingOutput;
class streamedDraw;
// What a draw's commit needs of the words drawn from (drawCommit.cpp).
class drawSide;
struct keptDraw;
class keptDrawFile;

// Where a draw's words go.
struct drawDestination {
  // Else to a new output file. Standard output's reader may go: the
  // program ignores SIGPIPE from its start then (main.cpp), so that this
  // shows as a failed write.
  bool toStandardOutput = false;
  wordLayout layout;
  std::string firstName;  // the output file's name, when free (outputFile.h)
  // The output takes firstName or fails, with EEXIST when an entry holds it,
  // rather than the next free name: a name the user gave.
  bool nameTakenWhole = false;
};

// The commit of one draw, for an action that holds the bag's lock for
// changing (bagAction::commitDraw, whose contract it keeps). What it meets
// it tells into notices. Prints nothing.
class drawCommitter {
 public:
  // path: the bag's, its links followed. bagAsRead: for an action that may
  // act again on a bag file that another program changed meanwhile (the
  // commands'), the file's state stamp as it was opened, which every last
  // look compares with; none for the dialogue, whose draw has printed its
  // trace.
  drawCommitter(const bagPath& path, actionNotices& notices, const fileStateStamp* bagAsRead)
      : path(path), notices(notices), bagAsRead(bagAsRead) {}

  // Commits the draw whose words selectedWords holds, the bag's pending draws.
  bool commitFromMemory(lextumbler& bag, lextumbler& selectedWords,
                        const drawDestination& destination);
  // Commits the draw streamed from the bag file (streamedDraw.h).
  bool commitFromTheFile(streamedDraw& draw, const drawDestination& destination);

  // The last commit was given up quietly, every drawn word back, since
  // another program changed the bag file meanwhile.
  bool gaveWayToAChange() const { return changedMeanwhile; }

 private:
  const bagPath& path;
  actionNotices& notices;
  const fileStateStamp* const bagAsRead;
  bool changedMeanwhile = false;

  // The one commit of a draw, for both kinds of words, and its steps.
  bool commit(drawSide& side, const drawDestination& destination);
  bool commitToStandardOutput(drawSide& side, const drawDestination& destination,
                              drawDelivery& delivery, preparedFile& prepared);
  bool commitToFile(drawSide& side, const drawDestination& destination, drawDelivery& delivery,
                    preparedFile& prepared);
  // Only an action that leaves the words in the file can act again.
  bool mayActAgain() const { return bagAsRead != nullptr; }
  // Whether the file at the bag's name is still *bagAsRead.
  bool bagFileIsAsRead() const;
  // A commit given up quietly, since another program changed the file.
  bool setAsideToActAgain(drawSide& side, preparedFile& prepared,
                          recordedCommit* recorded = nullptr);
  // The output failed before the decision: everything is taken away again,
  // and the bag written back as after any action.
  // Keeps what undo needs of the draw (keptDraw.h): the new bag that
  // prepared holds, what the draw takes out of it, and for a draw to a file
  // what toFile tells of the output. Without toFile the bag's folder is
  // synced too. notWritten when any of it fails; nothing is then kept.
  fileOutcome keepForUndo(drawSide& side, const preparedFile& prepared, keptDraw* toFile,
                          keptDrawFile& kept);
  bool giveUpOutput(drawSide& side, drawDelivery& delivery, preparedFile& prepared,
                    pendingOutput* output, recordedCommit* recorded = nullptr);
  // A step after the decision failed: the record and the new bag stay for
  // the next lextumbler, which finishes the draw.
  bool leaveForTheNextRun(drawSide& side, drawDelivery& delivery, const fileOutcome& failed,
                          preparedFile& prepared);
  // Takes back what a commit that is not decided made, and puts the drawn
  // words back in the bag.
  void abandonCommit(drawSide& side, preparedFile& prepared, recordedCommit* recorded = nullptr);
  bool undoDraw(drawSide& side, drawDelivery& delivery, const writeBackOutcome& notWritten,
                preparedFile& prepared, recordedCommit* recorded = nullptr);
};

// Writes the words that writeDrawnWords writes to the destination, in its
// layout: a new output file made whole (createFileWhole, with the access
// that the bag at path gives), or standard output. commit receives the name
// made; outputTried turns true.
fileOutcome deliverWords(const std::function<void(blockWriter&)>& writeDrawnWords,
                         const drawDestination& destination, const bagPath& path,
                         drawDelivery& delivery);

// Tells into notices a write-back that failed; true when its change is made.
bool reportWriteBack(actionNotices& notices, const writeBackOutcome& outcome);

// For an action that leaves the words in the file: writes the bag file's
// new content, which writeContent writes, beside it and syncs it (see
// prepareReplacement), expecting the old file still as bagAsRead; where tail
// is given and the folder refuses new files, writes what writeTail writes
// after its old end instead. Each fails, with the cause, when a read of its
// own fails: nothing is then put in place, and the outcome carries that
// read's cause. Prints nothing.
fileOutcome prepareBagFile(const bagPath& path, const fileStateStamp& bagAsRead,
                           const std::function<stepOutcome(blockWriter&)>& writeContent,
                           preparedFile& prepared, appendedTail* tail = nullptr,
                           const std::function<stepOutcome(blockWriter&)>& writeTail = {});

// ---- the settling of an interrupted commit ----

// Settles every commit of the bag that an interrupted run left, as above,
// and removes the temporary files that killed runs left beside it. An add
// in place that a kill, a failure or a power cut interrupted is settled
// first: its record's bag is cut back to the old end it names (see
// settleInterruptedAppend in recordedAppend.h). Only under the lock for
// changing.
unsettledCommit settleInterruptedCommits(const bagPath& bag);

// Whether a record of ours, of a draw or of an add in place, lies beside
// the bag: an action that only reads then takes the lock for changing, so
// that it settles the commit first.
bool commitRecordLies(const bagPath& bag);

// The file that holds the bag as it stands settled, for an action that only
// reads under the shared lock and so may not settle: the new bag of a
// decided draw whose bag is not replaced yet, else the bag's file itself.
// Nothing is written.
std::string settledBagFileOf(const bagPath& bag);

// Removes the temporary files that killed runs left beside the bag (the
// first half of settling): all that an action that merely reads may do.
void removeHalfWrittenRecords(const bagPath& bag);

#endif
