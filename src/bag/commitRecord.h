// The record of a draw's commit, and the recovery of a commit that a kill or
// a power cut interrupted.
//
// A draw's commit runs, under the bag's lock and with the ending signals
// held:
//   1. the output is written to a new file without a name and synced;
//   2. the new bag is written to a new file beside the bag and synced (a
//      draw streamed from the bag's file writes it first, in the pass that
//      picks out the drawn words; either way both exist before step 3);
//   3. this record is written beside the bag (whole, by a rename, and its
//      folder synced), naming the new bag's file, the output's full path and
//      identity, and the old bag's identity;
//   4. the new bag gets its marked name, ".<bag>.lextumbler-prepared", and
//      the folder is synced: a power cut that kept the output's name but not
//      this one would leave the drawn words in both the old bag and the
//      output, with nothing for recovery to finish;
//   5. the output is linked in under its first free name (the record is
//      written anew before each name tried), and its folder synced;
//   6. the new bag is renamed over the old one and the bag's folder synced:
//      the point of no return; the record goes.
// A failure before step 6 takes the output away again and throws the new
// bag away: the drawn words stay in the bag alone.
//
// Recovery, by the next lextumbler, under the lock and before it reads the
// bag: when the record's output is there, with the recorded identity, and
// the bag is still the recorded old one, the rename is finished; otherwise
// the marked new bag (only when it is the recorded file) and the record are
// removed. Nothing else is touched: every file it acts on is one whose
// identity (device and inode) the record names, under a name marked as
// lextumbler's.
#ifndef LEXTUMBLER_COMMIT_RECORD_H
#define LEXTUMBLER_COMMIT_RECORD_H

#include <string>

#include "bagFile.h"
#include "bagPath.h"

struct commitRecord {
  unsigned long long preparedDevice = 0, preparedInode = 0;
  fileIdentity oldBag;  // exists false: there was no bag file
  unsigned long long outputDevice = 0, outputInode = 0;
  std::string outputPath;  // absolute

  // Where the record and the marked new bag of the bag file target lie.
  static std::string recordNameFor(const std::string& target);
  static std::string preparedNameFor(const std::string& target);
};

// Writes the record for the bag file at target whole: to a new file beside
// it, synced, renamed over any older record, the folder synced. False, with
// errno, when any of that fails; an older record then stays as it was.
bool writeCommitRecord(const std::string& target, const commitRecord& record);

// Removes the record of the bag file at target, and syncs its folder. It is
// not an error if there is none.
void removeCommitRecord(const std::string& target);

// Finishes or undoes the commit that the record beside the bag file names,
// as above, and removes what a record half written left (see
// removeUnheldLeftovers). It is not an error if there is no record: nothing
// happens. A record that cannot be read, or is not lextumbler's, is left
// alone.
void recoverInterruptedCommit(const bagPath& bag);

// Removes only what a record half written left (see removeUnheldLeftovers):
// all that an action that merely reads the bag may do, since a record is
// written only under the lock for changing, which a reader's lock keeps
// away. It is not an error if there is nothing to remove.
void removeHalfWrittenRecords(const bagPath& bag);

#endif
