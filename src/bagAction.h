// One action on a bag of words, for the dialogue and the commands alike: the
// one place that follows the bag file's links, takes the lock, brings the
// bag up to date, carries out the action's steps, commits a draw and writes
// the bag back. What goes wrong reaches an actionReport as values, and the
// report words it for its user: the dialogue with the specification's
// sentences, the command line as "lextumbler: FILE: cause".
#ifndef LEXTUMBLER_BAG_ACTION_H
#define LEXTUMBLER_BAG_ACTION_H

#include <string>

#include "bagLock.h"
#include "bagPath.h"
#include "fileOutcome.h"
#include "lextumbler.h"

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

// What became of a draw's words before the bag is written back.
struct drawCommit {
  fileOutcome output;             // of the output file, or of standard output
  bool toStandardOutput = false;  // output names a descriptor, not a file
  std::string savedAs;            // the name the output file was made under
  int bagSizeAfter = 0;  // the bag's size now: the drawn words are back if the output failed
};

// Words what an action met, for the user who asked for it.
class actionReport {
 public:
  virtual ~actionReport() = default;
  // The bag file could not be read; a missing one only at start-up (load).
  virtual void bagNotRead(const fileOutcome& outcome) = 0;
  // A file's words could not be added.
  virtual void fileNotAdded(const fileOutcome& outcome) = 0;
  // The drawn words went to their output, or could not; called for every
  // commit, before the write-back.
  virtual void drawDelivered(const drawCommit& commit) = 0;
  // The write-back failed in one or both of its phases.
  virtual void bagNotSynced(const bagSyncOutcome& outcome) = 0;
};

// Lives for one action. While it lives, the bag file's links stay followed
// as they were at its start and no other lextumbler acts on the bag.
class bagAction {
 public:
  // Follows the links of bagFileName once, waits for the bag's lock and
  // takes it, and brings bag up to date as how says, reporting a bag file
  // that could not be read.
  bagAction(lextumbler& bag, const std::string& bagFileName, bringUpToDate how,
            actionReport& report);
  // The same for a bag file whose links were followed already, for an action
  // that needed to look at them first.
  bagAction(lextumbler& bag, bagPath bagFile, bringUpToDate how, actionReport& report);
  bagAction(const bagAction&) = delete;
  bagAction& operator=(const bagAction&) = delete;
  ~bagAction() = default;

  // False when the bag file exists but could not be read: the bag is then
  // empty, or as it was at start-up, and never written over the file.
  bool bagIsRead() const { return bagRead; }

  // Adds the words of the file at the end of the bag; false, reported, when
  // it could not be read. The words may be read under another name than the
  // report gives (standard input's copy, say): nameToRead.
  bool addWordsOf(const std::string& fileName) { return addWordsOf(fileName, fileName); }
  bool addWordsOf(const std::string& fileName, const std::string& nameToRead);

  // Writes the bag back to its file and reads it in again; false, reported,
  // when a phase failed.
  bool writeBack();

  // Commits the draw whose words selectedWords holds, as one step: a signal
  // that would end the program waits until it is done. The words go to
  // destination; when they cannot, they are put back in the bag, each at
  // its place. Either way the bag is then written back. True when both the
  // output and the write-back worked.
  bool commitDraw(lextumbler& selectedWords, const drawDestination& destination);

 private:
  lextumbler& bag;
  const bagPath path;
  actionReport& report;
  const bagLock lock;
  bool bagRead = true;
};

#endif
