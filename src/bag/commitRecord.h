// The record of a draw's commit, and the settling of a commit that a kill, a
// failure or a power cut interrupted.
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
#ifndef LEXTUMBLER_COMMIT_RECORD_H
#define LEXTUMBLER_COMMIT_RECORD_H

#include <string>
#include <vector>

#include "bagPath.h"
#include "fileDescriptor.h"
#include "fileIdentity.h"
#include "fileOutcome.h"

struct commitRecord {
  bool decided = false;
  std::string preparedName;              // marked name of the new bag, in the bag's folder
  unsigned long long preparedInode = 0;  // its identity's inode; the device is not kept
  fileStateStamp oldBag;   // its identity's device is not kept; exists false: no bag file
  std::string outputName;  // marked name of the output, in its folder
  unsigned long long outputInode = 0;  // its identity's inode; the device is not kept
  std::string visibleName;             // the name the output is first tried under
  bool visibleNameOnly = false;  // a name the user gave: tried first, and alone while it can be
  std::vector<std::string> outputFolder;  // the way from the root (folderWay.h)
};

// Why settling could not go on. The bag is then not to be read or changed:
// its state is not known.
struct unsettledCommit {
  enum class reason {
    none,
    unreadable,       // a record of ours that cannot be read: file, error
    torn,             // a record of ours that is not whole: file
    twoRecords,       // two records of ours for one bag: file (the second)
    leftByOtherUser,  // a sticky folder keeps this user from finishing: file, user
    notFinished       // a decided draw whose finishing failed: file (the bag), error
  };
  reason why = reason::none;
  std::string bagName;  // as the user gave it
  std::string file;     // as the user may find it: the bag's folder + the marked name
  std::string user;
  int error = 0;
  // The record is of an add in place (recordedAppend.h), not of a draw; for
  // notFinished, the bag could not be cut back to its old end.
  bool ofAnAdd = false;

  bool settled() const { return why == reason::none; }
};

// A running draw's record, from its writing to its removal. A record that is
// not removed stays on disk when its owner goes: that is what lets the next
// lextumbler finish or undo the commit.
class recordedCommit {
 public:
  explicit recordedCommit(const bagPath& bag) : bag(bag) {}
  recordedCommit(const recordedCommit&) = delete;
  recordedCommit& operator=(const recordedCommit&) = delete;

  // Writes record, undecided, as step 2 above. notWritten with the cause
  // when any of it fails; nothing of it is then left.
  fileOutcome write(const commitRecord& record);
  // Writes and syncs the decided flag: step 4. notWritten when that fails;
  // the draw then counts as undecided.
  fileOutcome decide();
  // Removes the record; the next folder sync makes that last.
  void remove();

 private:
  const bagPath& bag;
  fileDescriptor file;
  std::string name;  // in the bag's folder; empty while there is none
};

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
