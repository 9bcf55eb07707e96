// The record of a draw's commit (drawCommit.h tells the commit's steps and
// its settling): what it holds, its text and how it is read back, its
// writing and its decision, and the marked names of a commit's files beside
// the bag, in this format and in the first one.
#ifndef LEXTUMBLER_COMMIT_RECORD_H
#define LEXTUMBLER_COMMIT_RECORD_H

#include <string>
#include <vector>

#include "bagPath.h"
#include "bagRecords.h"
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

// Opens the record of ours recordName in the bag's folder, to read it for
// settling; its status in status. Where it cannot be opened: when it is
// gone meanwhile, or not ours after all, there is nothing to settle and
// unsettled stays as it is; else unsettled tells that it cannot be read.
fileDescriptor openRecordToSettle(const bagFolder& folder, const std::string& recordName,
                                  struct stat& status, unsettledCommit& unsettled);

// A running draw's record, from its writing to its removal. A record that is
// not removed stays on disk when its owner goes: that is what lets the next
// lextumbler finish or undo the commit.
class recordedCommit {
 public:
  explicit recordedCommit(const bagPath& bag) : bag(bag) {}
  recordedCommit(const recordedCommit&) = delete;
  recordedCommit& operator=(const recordedCommit&) = delete;

  // Writes record, undecided: step 2 of the commit (drawCommit.h). notWritten with the cause
  // when any of it fails; nothing of it is then left.
  fileOutcome write(const commitRecord& record);
  // Writes and syncs the decided flag: step 4, the decision. notWritten when that fails;
  // the draw then counts as undecided.
  fileOutcome decide();
  // Removes the record; the next folder sync makes that last.
  void remove();

 private:
  const bagPath& bag;
  fileDescriptor file;
  std::string name;  // in the bag's folder; empty while there is none
};

// The record that text holds. False when it is not a whole record of this
// format (torn, cut short, or with a checksum that does not match).
bool readRecord(const std::string& text, commitRecord& record);

// A record of the first format (".<bag>.lextumbler-commit"), which recorded
// devices too and the output's path.
struct firstFormatRecord {
  fileIdentity preparedFile;
  fileStateStamp oldBag;
  fileIdentity outputFile;
  std::string outputPath;
};
// Whether text starts as a record of the first format does.
bool isFirstFormatRecord(const std::string& text);
// The record that text holds, by the first format's rules; false when its
// fields do not read.
bool readFirstFormatRecord(const std::string& text, firstFormatRecord& record);

// A new marked name for a draw's new bag beside the bag bagBaseName.
std::string newPreparedBagName(const std::string& bagBaseName);
// Whether entry names a record of the bag bagBaseName, in either format.
bool isRecordNameOf(const std::string& entry, const std::string& bagBaseName);
// Whether entry names a new bag of the bag bagBaseName, in this format.
bool isPreparedBagNameOf(const std::string& entry, const std::string& bagBaseName);
// The first format's fixed name of the new bag of the bag bagBaseName.
std::string firstFormatPreparedBagName(const std::string& bagBaseName);

#endif
