// A draw's output file: the name it is first tried under, made from the
// clock, and its access, taken from the bag's file. Both come from here
// alone; the rule that moves on to the next free name is createFileWhole's
// (safeFileReplacement.h).
#ifndef LEXTUMBLER_OUTPUT_FILE_H
#define LEXTUMBLER_OUTPUT_FILE_H

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bagPath.h"
#include "fileDescriptor.h"
#include "safeFileReplacement.h"

class temporaryFile;

// The output file's stem for a time: weekday, month, two-digit day, hour,
// minute, second and year in local time, e.g. "TueMar051407092013". A time
// that cannot be turned into a local date gives its count of seconds.
std::string timeStamp(std::time_t now);

// The name an output made at now is first tried under: stamp + "LT.txt".
// When that is taken, the output is made as "LT-2.txt", "LT-3.txt"...
std::string outputFileNameFor(std::time_t now);

// Whether a name is of the kind lextumbler keeps for its own marked files
// beside a bag: ".<name>.lextumbler-temp-XXXXXX" (temporaryFile.h), and
// ".<name>.lextumbler-prepared" and ".<name>.lextumbler-commit"
// (drawCommit.h). The recovery and the sweep of leftovers act on such
// names, so no output is made under one.
bool isMarkedName(const std::string& name);

// The access that outputs of the bag get, less the umask, so that nobody
// reads drawn words who could not read the bag: the bag file's read and
// write bits, its group and its access ACL (see giveAccess in
// safeFileReplacement.h). The bag's links were followed once, for the whole
// action; they are not followed again. 0666 when the bag file does not
// exist; 0600 when it is behind a refused link, or may not be used, which
// gives no hint.
accessToGive outputAccessFor(const bagPath& bag);

// A draw's output file while its draw is committed (drawCommit.h): written
// without a name in its folder, then kept under a marked name of ours
// (".<name>.lextumbler-output-" and eight random letters), and given the
// name the user sees only once the draw is decided, so that no user ever
// sees the output of a draw that is then taken back. Until it has that
// name, it goes when its owner goes, unless kept().
class pendingOutput {
 public:
  // For an output first tried under firstName, with the access given.
  pendingOutput(std::string firstName, accessToGive access);
  pendingOutput(const pendingOutput&) = delete;
  pendingOutput& operator=(const pendingOutput&) = delete;
  ~pendingOutput();

  // Makes the file without a name in firstName's folder, with the access
  // given. notOpened when it cannot be made, notWritten when the access
  // cannot be given; the name is firstName. Temporary files that killed
  // runs left in the folder are swept first.
  fileOutcome make();
  // Writes the file that make made whole, synced. notWritten, with the name
  // firstName, when a write or the sync fails. Only after make succeeded.
  fileOutcome writeWhole(const std::function<void(blockWriter&)>& writeContent);

  // What the record needs to find the output again: its folder's way from
  // the root, its marked name (chosen here) and inode. Fails with the cause
  // when the folder's way cannot be told.
  stepOutcome describe(std::vector<std::string>& folderWay, std::string& markedName,
                       unsigned long long& inode);

  // Gives the file the marked name that describe chose, closes it and syncs
  // its folder. notWritten when any of that fails.
  fileOutcome takeMarkedName();

  // Whether an entry holds firstName in its folder.
  bool firstNameIsTaken() const;

  // Renames the file from its marked name to the first free one of
  // firstName, nextNameAfter(firstName)..., and syncs the folder. visibleAs
  // receives the name, with firstName's folder as given. notWritten when the
  // rename fails, notDurable when only the sync does.
  fileOutcome takeVisibleName(std::string& visibleAs);

  // Takes the output away again, under whatever name it has but the visible
  // one, and syncs its folder. It is not an error to do so twice.
  void discard();

  // The output's folder, open; -1 before make().
  int folder() const { return folderFile.get(); }

  // From now on the marked name stays when the owner goes: the draw is
  // decided, and the record finds the file by it.
  void keep() { kept = true; }

 private:
  std::string firstName;
  accessToGive access;
  std::string folderName;
  fileDescriptor folderFile;
  std::unique_ptr<temporaryFile> file;
  std::string markedName;
  bool named = false;
  bool kept = false;
};

#endif
