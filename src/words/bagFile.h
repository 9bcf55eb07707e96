// The file a bag of words lives in, apart from the words: what the bag last
// saw of it, whether it may be written over, how many of its words stand
// unchanged at the start of the bag, and the reading and writing of it. The
// words themselves, and the draws pending on them, stay with the bag
// (lextumbler.h), which hands them in.
//
// Always: a file that exists but could not be read is never written over
// until the bag has read it, or has been told it is gone.
#ifndef LEXTUMBLER_BAG_FILE_H
#define LEXTUMBLER_BAG_FILE_H

#include <sys/stat.h>
#include <time.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "bagPath.h"
#include "blockWriter.h"
#include "fileDescriptor.h"
#include "fileIdentity.h"
#include "fileOutcome.h"
#include "recordedAppend.h"
#include "safeFileReplacement.h"

// The bag's own rules for a replacement of its file, handed down to the file
// replacement, which knows files alone: a file reached through a link that
// was refused is not opened (notOpened, with the refusal as the error), nor
// one that another user planted under the bag's name (mayUseRegularFile in
// trustedLinks.h, asked again right before the old file is opened).
// Otherwise as prepareReplacement.
fileOutcome prepareBagReplacement(const bagPath& path,
                                  const std::function<void(blockWriter&)>& writeContent,
                                  const appendedTail* tail, preparedFile& prepared);

// The bag's own rules for an append in place (recordedAppend.h), as for a
// replacement: a file reached through a refused link, or planted by another
// user, is not appended to (notInPlace; the replacement then words why).
appendReadiness prepareBagAppend(const bagPath& path, const fileStateStamp& expected,
                                 const appendedTail& tail, recordedAppend& append);

// A tail of wordsAdded words to go after the oldSize bytes of a bag file,
// kept apart from a last word that ends the file by a blank, as the bag's
// layout keeps words apart. The caller gives it its writeTail.
appendedTail tailOfWords(off_t oldSize, std::size_t wordsAdded);

// Adds the words of the open file at the end of into, in file order, all or
// none: when a read fails, or memory runs out (the outcome's error is then
// ENOMEM), into is as before, and a list that was empty gives its memory
// back. A regular file is counted first, so that into is made at its final
// size at once. fileName only names the file in the outcome.
fileOutcome readWordsOf(const fileDescriptor& file, const std::string& fileName,
                        std::vector<std::string>& into);

// Opens the bag file for reading, only through links that may be trusted:
// the last part of the target is never followed, so a link planted there
// since fails (ELOOP), and only a regular file is opened (see
// openForReading). On failure the result holds nothing and tells why
// (whyNotOpen): ENOENT when there is no bag file yet, the refusal for a
// refused link.
fileDescriptor openBagForReading(const bagPath& path);

class bagFile {
 public:
  // Adds the words of the bag file at the end of words, as readWordsOf does,
  // and remembers the file as seen. A file that does not exist adds nothing
  // and counts as seen, empty; the outcome is then notOpened with ENOENT. A
  // file that exists but cannot be read, or is reached through a refused
  // link, is remembered as never to be written over.
  fileOutcome readInto(const bagPath& path, std::vector<std::string>& words);

  // False when the file at path is still what this bag last read or wrote,
  // by its state stamp (fileIdentity.h), seen through the same links, and the look
  // that saw it could tell every later change: a file whose modification
  // time was too recent then, at the file system's granularity, counts as
  // changed (see modificationTimes.h).
  bool changedSinceSeen(const bagPath& path) const;
  // The next changedSinceSeen says changed, whatever the file holds.
  void forgetWhatWasSeen() { lastSeen.known = false; }

  // True when the file at path surely holds none of the bag's words: it was
  // missing, or could not be read, when the bag last looked.
  bool holdsNoneOfTheWords(const bagPath& path) const {
    return lastSeen.known && lastSeen.name == path.name &&
           (!lastSeen.stamp.exists || notToOverwrite == path.name);
  }

  // The words of the file no longer stand unchanged at the start of the bag
  // (some were drawn or erased): a write-back may no longer only append.
  void startOfBagChanged() { fileWordsUnchanged = false; }
  // The bag was emptied.
  void bagEmptied() { fileWordsUnchanged = fileWordsUnchanged && fileWordCount == 0; }

  // Writes words back to the file, the bag's words being what writeWords
  // writes (it returns whether they split back into exactly the bag's words).
  // A file that is no longer the one last read or written, in the state
  // seen then, is not written over: the outcome is changedMeanwhile (see
  // preparedFile::expectOldFile).
  // When the bag still starts with every word of the file and no draw is
  // pending, the words after them may be appended in place where the folder
  // refuses new files (see replaceFileSafely). A file remembered as never to
  // be written over fails with notOpened and EACCES. placed receives the new
  // file that took the old one's place; fileIsTheBag whether it holds
  // exactly words.
  fileOutcome writeBack(const bagPath& path, const std::vector<std::string>& words,
                        bool drawsPending, const std::function<bool(blockWriter&)>& writeWords,
                        placedFile& placed, bool& fileIsTheBag);

  // writeBack in two halves, so that a draw's output can appear between
  // them: prepareWriteBack writes and syncs the new file (prepared holds it;
  // nothing is written in place), placeWriteBack renames it over the old one
  // (see prepareReplacement and placePrepared). fileIsTheBag, from the first
  // half, holds for the second only when the new file took the old one's
  // place.
  fileOutcome prepareWriteBack(const bagPath& path,
                               const std::function<bool(blockWriter&)>& writeWords,
                               preparedFile& prepared, bool& fileIsTheBag);
  fileOutcome placeWriteBack(preparedFile& prepared, placedFile& placed, bool& fileIsTheBag);

  // Makes words the words that the file holds, and remembers the file as
  // seen. When written is given (the file just placed, holding exactly
  // words) and the file is still that one, nothing is read. Otherwise the
  // file's words are compared with words, and only where they differ read
  // in. When the file cannot be read, words stay as they were; when memory
  // runs out (error ENOMEM) the next changedSinceSeen says changed.
  fileOutcome readBack(const bagPath& path, std::vector<std::string>& words,
                       const placedFile* written);

 private:
  // What the bag knows of the file it last read or wrote.
  struct seenFile {
    bool known = false;   // false: nothing read yet, or no longer trusted
    bool trusted = true;  // false: seen through a link that is not followed
    std::string name;
    fileStateStamp stamp;
    // When the file was looked at: not part of the stamp, but it tells
    // whether the stamp may be trusted to show a later edit.
    timespec seenAt{};
  };
  // The file as it is now.
  static seenFile lookAt(const bagPath& path);
  static seenFile seenAs(const bagPath& path, const struct stat* status);
  // The bag holds exactly the words of the file seen, ahead of the others
  // when it started with them: so the file may be written over again.
  void noteBagHolds(const seenFile& seen, std::size_t wordCount, bool startsTheBag);
  // The first half of a write-back, with the tail to append in place, if any.
  fileOutcome prepare(const bagPath& path, const std::function<bool(blockWriter&)>& writeWords,
                      const appendedTail* tail, preparedFile& prepared, bool& fileIsTheBag);
  // A file found but not read: never written over, and not reported again
  // until it changes.
  void rememberUnreadable(const bagPath& path);

  seenFile lastSeen;
  // The bag file that was found but could not be read: the bag does not hold
  // its words, so writing the bag over it would lose them.
  std::string notToOverwrite;
  // How many words of the file stand unchanged at the start of the bag:
  // while all of them do, a write-back only appends.
  std::size_t fileWordCount = 0;
  bool fileWordsUnchanged = false;
};

#endif
