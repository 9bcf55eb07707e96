// Appending to a file in place, all or nothing: before the first byte goes
// after the file's old end, a record of that end is written beside the file
// and synced, so that whoever next settles the file (under the same rules,
// see settleInterruptedAppend) cuts back an append that a kill or a power cut
// left half done. The file itself stays the same file: its owner, group,
// mode, ACL and links are never touched.
//
// The record is a marked file of ours (markedFiles.h):
// ".<file>.lextumbler-append-" and eight random letters and digits, in the
// file's folder, with the file's own access, written whole without a name,
// synced, linked, and the folder synced. It holds the file's inode (never
// its device, which a remount changes), its old end, and a hash of the last
// bytes before that end, so that a file that is no longer the one appended
// to (its inode reused, its content rewritten since) is never cut.
//
// The steps, with the ending signals held by the caller:
//   1. prepare: the file looked at and opened to append (O_APPEND); the
//      record written and synced, its name linked, the folder synced;
//   2. append: the tail written after the old end (a separator first where
//      the old content would run on into it), and the file synced: THE FILE
//      CHANGES here;
//   3. the file's size looked at: what this append made it, or larger or
//      smaller where another program wrote it meanwhile (see append());
//   4. the record removed, and the folder synced.
// A failure in step 2 cuts the file back to its old end and syncs it before
// the record goes; where even that fails, the record stays for the next
// settling.
#ifndef LEXTUMBLER_RECORDED_APPEND_H
#define LEXTUMBLER_RECORDED_APPEND_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "fileDescriptor.h"
#include "fileIdentity.h"
#include "fileOutcome.h"
#include "pathNames.h"
#include "safeFileReplacement.h"
#include "stepOutcome.h"

// Whether an append may be made in place, after prepare().
enum class appendReadiness {
  ready,  // the record stands: append() may go on
  // The append cannot be made in place, and nothing was changed: the file
  // is missing, not a regular file, has more than one link or no write
  // permission bit, may not be taken over, cannot be opened to append, or
  // its record cannot be made (the folder refuses new files, the disk is
  // full...). The caller writes the file whole instead, which meets the
  // same cause and words it.
  notInPlace,
  // The file is no longer the one expected, in the state expected: another
  // program wrote it without the lock. Nothing was changed.
  changedMeanwhile
};

class recordedAppend {
 public:
  recordedAppend() = default;
  recordedAppend(const recordedAppend&) = delete;
  recordedAppend& operator=(const recordedAppend&) = delete;
  // A record whose append never started goes with it.
  ~recordedAppend();

  // Step 1 for the file at file.target, which must be expected (its state
  // as its content was last read) and pass mayTakeOver; tail.oldSize must
  // be its size. The tail is kept by reference until append(). A tail that
  // adds nothing makes no record: append() then writes nothing.
  appendReadiness prepare(const namedFile& file, const fileStateStamp& expected,
                          const appendedTail& tail, const takeOverRule& mayTakeOver);

  // Steps 2 to 4, after prepare() said ready. Success: the tail is after the
  // old end, synced, and the record gone. notWritten (with the cause) when
  // a write or the sync failed, or the record could not be removed: the
  // file is cut back to its old end. notDurable when only the folder's sync
  // after the record's removal failed: the tail is in place, but a power
  // cut may bring the record back, and the next settling would then cut
  // the tail.
  //
  // Another program that appended to the file meanwhile, without the lock:
  // O_APPEND puts each of this append's writes after whatever the file
  // holds at that moment, so nothing of theirs is lost. The file's size
  // then differs from the old end plus the tail; the append counts as done
  // all the same, and nothing is cut, since a cut would take their bytes
  // too. Their bytes stand before, or among, the tail's, and a word of
  // theirs that ended the file may run on into the tail's first.
  fileOutcome append();

 private:
  // Removes the record and syncs the folder.
  void removeRecord();

  namedFile file;
  const appendedTail* tail = nullptr;
  fileDescriptor target;  // opened to append
  fileDescriptor folder;
  std::string recordName;  // in folder; empty while none stands
  off_t oldEnd = 0;
};

// What settling found of a record of an interrupted append.
struct appendSettling {
  enum class state {
    settled,          // no record, or the file cut back, or left as it was: the record is gone
    unreadable,       // a record of ours that cannot be read: record, error
    torn,             // a record of ours that is not whole: record
    twoRecords,       // two records of ours for one file: record (the second)
    leftByOtherUser,  // a sticky folder keeps this user from removing it: record, user
    notCut            // the file could not be cut back: record, error; nothing changed
  };
  state what = state::settled;
  std::string record;  // the record's name in the file's folder
  uid_t user = 0;
  int error = 0;
};

// Settles the appends to the file at target that a kill, a failure or a
// power cut interrupted, under the lock for changing: for a record of ours
// whose file is still the one recorded (same inode, the same bytes before
// the old end, at least that long), the file is cut back to the old end and
// synced; otherwise the file is left as it is, since it is no longer the
// one appended to. Then the record goes, and the folder is synced. Records
// that another user planted (not ours, markedFiles.h) are ignored.
appendSettling settleInterruptedAppend(const std::string& target);

// Whether a record of ours of an append to the file at target lies beside
// it: a reader then must settle it first.
bool appendRecordLies(const std::string& target);

#endif
