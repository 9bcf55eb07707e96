// Undo of the last draw of a bag: its words back in the bag, each at its
// place, and its output file gone, exactly once.
//
// What the draw kept (keptDraw.h) says what left the bag file and where, and
// which output file the words went to. Undo runs, under the bag's lock for
// changing and with the ending signals held:
//   1. the looks that may refuse, changing nothing: a kept draw of ours
//      whose bag is the bag file as it is now, made by this user; its output
//      found in its folder by inode, with one link, this user's, of the size
//      and checksum the draw gave it;
//   2. the bag with the pieces put back is written to a new file without a
//      name beside the bag and synced;
//   3. the output is renamed to a marked name of ours beside it,
//      ".<output>.lextumbler-undone-" and eight random letters, and its
//      folder synced: nobody sees it any more. When that fails, undo refuses;
//   4. the new bag takes its marked name ".<bag>.lextumbler-restored-...",
//      and the bag's folder is synced, so that no decision outlives it;
//   5. THE DECISION: the record of the undo is written whole, synced, given
//      its marked name ".<bag>.lextumbler-undoing-...", and the bag's folder
//      synced. Before it, a failure puts the output back under its name;
//      after it, the undo is done, whatever fails;
//   6. the new bag is renamed over the old one, and the bag's folder synced;
//   7. the marked output is removed, and its folder synced;
//   8. the kept draw and the record go.
//
// Settling, before any action reads the bag: a record of an undo finishes
// steps 6 to 8 (or, where another program wrote the bag since, gives the
// output its name back and leaves the bag as it is); without a record, an
// output under a marked name of undo's gets its name back, and new bags of
// undo's that no record vouches for are removed.
#ifndef LEXTUMBLER_DRAW_UNDO_H
#define LEXTUMBLER_DRAW_UNDO_H

#include <string>

#include "bagPath.h"
#include "commitRecord.h"
#include "fileIdentity.h"
#include "fileOutcome.h"

// What became of an undo. Every result but undone and recordedToFinish left
// everything as it was.
struct undoOutcome {
  enum class result {
    undone,
    nothingToUndo,      // no draw is kept
    bagChanged,         // the bag is no longer as the last draw left it
    drawOfOtherUser,    // user made the last draw
    outputChanged,      // output: moved, removed or edited since the draw
    outputHasLinks,     // output: more than one link
    outputOfOtherUser,  // output: belongs to user
    notDone,            // failed before the decision: failure tells
    recordedToFinish    // failed after it: failure tells; the next lextumbler finishes it
  };
  result what = result::nothingToUndo;
  std::string output;  // the output file, as the user may find it
  std::string user;
  fileOutcome failure;
};

// Undoes the last draw of bag, whose file bagFile is open for reading (-1
// where there is none) and was bagAsRead when opened. Only under the bag's
// lock for changing, after settling.
undoOutcome undoLastDraw(const bagPath& bag, int bagFile, const fileStateStamp& bagAsRead);

// Settles an undo that an interrupted run left, as above. Only under the
// lock for changing.
unsettledCommit settleInterruptedUndo(const bagPath& bag);

// Whether an interrupted undo left files to settle: its record or its new
// bag beside the bag, or its output under a marked name of undo's. An
// action that only reads then takes the lock for changing, so that it
// settles them first.
bool undoLeftFilesToSettle(const bagPath& bag);

#endif
