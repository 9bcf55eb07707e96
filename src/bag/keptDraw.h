// What undo keeps of the last draw of a bag, and the file it is kept in.
//
// Every draw that takes words from the bag file keeps, beside the bag, what
// undo needs to put them back: the pieces of the file that left it (the
// drawn words, each with the white space right after it) and where each
// stood; the bag file as the draw left it; and, for a draw to an output
// file, which file that is (its folder, the name first tried, its inode,
// size and checksum), so that undo takes away only the file the draw made,
// unchanged. It is a marked file of ours (markedFiles.h),
// ".<bag>.lextumbler-undo-" and eight random letters, with the bag's own
// access, written whole and synced before the draw is decided, so that every
// decided draw has it.
//
// One draw is kept: a draw that is done removes what earlier draws kept.
// Any other change of the bag that lextumbler makes empties the kept file:
// the drawn words go, and undo then tells that the bag changed since the
// last draw. The file holds no copy of the bag, only what left it.
#ifndef LEXTUMBLER_KEPT_DRAW_H
#define LEXTUMBLER_KEPT_DRAW_H

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bagPath.h"
#include "bagRecords.h"
#include "fileOutcome.h"
#include "removedPieces.h"

struct keptDraw {
  // The bag file as the draw left it. Its device and change time are not
  // kept: a remount changes the one, a rename the other.
  unsigned long long bagInode = 0;
  long long bagSize = 0;
  long long bagModifiedSeconds = 0, bagModifiedNanoseconds = 0;
  // Where the drawn words went: standard output when not toFile.
  bool toFile = false;
  unsigned long long outputInode = 0;
  long long outputSize = 0;
  std::string outputChecksum;             // hashOfText's digits, over the output's bytes
  std::string outputName;                 // the name first tried, in its folder
  std::vector<std::string> outputFolder;  // the way from the root (folderWay.h)
  removedPieces pieces;

  // Whether status is the bag file as the draw left it.
  bool leftTheBagAs(const struct stat& status) const;
};

// The kept draw that text, a kept file's content, holds. False when text is
// not a whole one.
bool keptDrawOf(const std::string& text, keptDraw& draw);
// The fields of the kept draw in the open file fd before its pieces, which
// are left out, and its checksum not checked: what settling needs to find
// its output, read without reading what the draw took.
bool keptDrawHeadOf(int fd, keptDraw& draw);

// A draw's kept file while the draw is committed: it goes again when its
// owner goes, unless kept().
class keptDrawFile {
 public:
  explicit keptDrawFile(const bagPath& bag) : bag(bag) {}
  keptDrawFile(const keptDrawFile&) = delete;
  keptDrawFile& operator=(const keptDrawFile&) = delete;
  ~keptDrawFile() { discard(); }

  // Writes draw whole to a new file beside the bag with the bag's access,
  // synced, and gives it a marked name; the bag's folder is to be synced by
  // the caller, with the draw's other names. notWritten with the bag's name
  // when any of it fails; nothing is then left.
  fileOutcome write(const keptDraw& draw);
  // From now on the file stays: the draw is decided.
  void keep() { kept = true; }
  // Removes the file, unless kept. It is not an error to do so twice.
  void discard();
  // Its marked name in the bag's folder; empty when there is none.
  const std::string& name() const { return markedName; }

 private:
  const bagPath& bag;
  std::string markedName;
  bool kept = false;
};

// The marked names of the kept draws of ours in the bag's folder; where
// removableOnly, only those that this user may remove.
std::vector<std::string> keptDrawsIn(const bagFolder& folder, bool removableOnly = false);

// A draw is done: what earlier draws kept goes, all but keptName.
void forgetEarlierDraws(const bagPath& bag, const std::string& keptName);

// The bag changed otherwise: every kept draw of ours is emptied, so that
// its words go and undo tells the change. No sync: a kept draw that a power
// cut brings back no longer matches the bag, and undo refuses it all the
// same.
void forgetDrawnWords(const bagPath& bag);

#endif
