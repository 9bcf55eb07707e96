// The word bag: an ordered list of words with the operations that add, count
// and draw words, and that fill the list from a text file or write it to one.
//
// The list keeps its order: a word is appended at the end, a word taken out
// moves the later words down one place, nothing sorts or shuffles. Equal
// words are separate entries. Words come in and go out as copies.
//
// A draw costs O(log n), however large the bag: drawn words are only marked
// as gone, and leave `words` all together when the bag next changes in
// another way, or is written to a file.
#ifndef LEXTUMBLER_LEXTUMBLER_H
#define LEXTUMBLER_LEXTUMBLER_H

#include <iostream>
#include <memory>
#include <string>
#include <vector>

// Which entries are still in the bag while draws are pending, and the file
// the bag lives in (internal).
class liveEntryIndex;
class bagFile;
// The outcome of an operation on a file, the bag file's name with its
// links followed, and a write-back's outcome (internal).
struct fileOutcome;
struct bagPath;
struct writeBackOutcome;
class preparedFile;
// A piece of the bag file that a draw takes out (internal).
struct removedPiece;

class lextumbler {
 public:
  // An empty bag. The draw trace and the report of a word whose add failed
  // go to traceOut; messages about files go to messageOut.
  explicit lextumbler(std::ostream& traceOut = std::cout, std::ostream& messageOut = std::cerr);
  virtual ~lextumbler();

  // Adds the words of the file at the end of the bag, in file order, by the
  // reading rule: white space is exactly blank, tab, line feed, vertical tab,
  // form feed and carriage return; every other byte belongs to a word.
  // A file that cannot be opened (a folder counts as one), or whose reading
  // fails, is reported as "for some reason the file <name> cannot be opened
  // for loading " and a line end, and adds nothing. When the file exists
  // but cannot be read, the bag will never write over it (see syncResource).
  // Symbolic links to the file are followed only where they are trusted
  // (see trustedLinks.h); an untrusted one counts as a file that exists but
  // cannot be read.
  //
  // Memory that runs out while a file is read, here or in appendWords and
  // syncResource, stops the reading at once: "there is an error. element
  // index exceeds the vector dimensions. " and a line end go to traceOut,
  // once, the words read are given back, and the file counts as not read,
  // with its usual message.
  void loadWords(const char* theFileName);

  // As loadWords; the message ends in "cannot be opened to append ". It is
  // not an error to append the resource file itself: its words then stand
  // twice.
  void appendWords(const char* theFileName);

  // Writes the bag back to the resource file and reads it in again.
  //
  // Write phase: the file is replaced safely (see safeFileReplacement.h).
  // When it cannot be opened, "for some reason the file <name> cannot be
  // opened " goes to messageOut with no line end; when a write fails after
  // opening, "for some reason the file <name> cannot be written ", also with
  // no line end. Either way the file keeps its old words. A resource file
  // that loadWords found but could not read is never written over: its write
  // phase always reports that it cannot be opened.
  //
  // Where the folder refuses new files, only the words appended since the
  // file was last read may be written, after its old end; a write-back that
  // would take words out then reports that the file cannot be opened.
  //
  // Read phase: the bag becomes the words that the file holds, so after a
  // failed write the changes since the last write-back are undone. When the
  // file cannot be read, "for some reason the file <name> cannot be opened "
  // and a line end are reported and the bag stays as it was. A file that is
  // still the one just written, and whose words are the bag's, is only
  // opened, not read: it would give back the bag as it is.
  //
  // Returns true when both phases succeeded.
  bool syncResource(const char* syncFileName);

  // Reads the bag anew from the file, without a message, when the file is no
  // longer what this bag last read or wrote: another lextumbler, or another
  // program such as an editor, changed, replaced or removed it since. The file's
  // identity (device and inode), size, and modification and change times
  // tell; where they were too recent, when last seen, to show a later edit
  // at the file system's granularity (see modificationTimes.h), the file is
  // read anew all the same. It is not an error if nothing changed; then
  // nothing is read. A file that is gone leaves an empty bag; one that cannot be read is
  // reported as loadWords reports it, and leaves an empty bag that is never
  // written over it.
  void reloadIfChanged(const char* theFileName);

  // Makes the next reloadIfChanged read the file whatever it holds: for an
  // action that failed half-way, after which the file tells best what the
  // bag is.
  void readAnewOnNextReload();

  // The number of words in the bag.
  int wordBagSize();

  // A copy of the word at index, counted from 0 in the bag's current order.
  // Throws std::out_of_range when index is negative or not below the number
  // of words; the bag is unchanged either way.
  std::string giveUsAWord(int index);

  // Appends a copy of theWord at the end. Any string is one entry, unchanged:
  // the empty one, or one with blanks.
  void addOneWord(std::string theWord);

  // Takes one word out at random and returns it. Prints the trace
  // "number of available words = <size>" and "index = <index>", each with a
  // line end; index is rand() % size, counted in the bag's current order.
  // It is not an error to draw from an empty bag: " there are no more words
  // in the bag! " is printed, the empty word returned, and rand() not called.
  std::string takeRandomWordFromBag();

  // Draws up to numberOfWords words into selectedWords, exactly as that
  // many takeRandomWordFromBag calls, each followed by addOneWord on
  // selectedWords, would; it stops after the draw that leaves the bag empty.
  // Many draws go faster this way: the words are fetched from memory
  // together rather than one after another. It is not an error if
  // numberOfWords is 0 or less; nothing is drawn.
  // Returns false when memory ran out on the way: "there is an error.
  // element index exceeds the vector dimensions. " and a line end are then
  // printed once, the drawn words are back in this bag, each at its place,
  // and selectedWords is as before.
  bool takeRandomWordsFromBag(int numberOfWords, lextumbler& selectedWords);

  // True while words drawn since the bag last changed in any other way are
  // pending: putBackDrawnWords would put them back.
  bool drawsPending() const;

  // While draws are pending: what they take out of the bag file that
  // prepareWriteBack writes, each drawn word with the blank after it, and
  // where it stood in that file (removedPieces.h), in file order: what undo
  // puts back. Empty when no draw is pending.
  void piecesOfPendingDraws(std::vector<removedPiece>& pieces) const;

  // True when the bag file surely holds none of the bag's words (it was
  // missing or could not be read): a draw then cannot leave a word in both.
  bool bagFileHoldsNoWords(const bagPath& bagFilePath) const;

  // Puts every word drawn since the bag last changed in any other way back
  // at the place it was drawn from, so that the bag is as it was before
  // those draws. It is not an error if no word was drawn; nothing changes.
  void putBackDrawnWords();

  // Write the bag to a new output file: saveWords in the plain layout (every
  // word followed by one blank), saveFormatWords ten words to a line (a line
  // end after every tenth word, a blank after the others). Return true when
  // every byte reached the disk.
  //
  // The file appears only whole, and never in place of another: it is
  // written without a name, synced, and then linked in under theFileName or,
  // when that name is taken, under the next free one ("...LT-2.txt",
  // "...LT-3.txt"; see createFileWhole in safeFileReplacement.h). When
  // savedAs is given, it receives that name. The file gets the permission
  // bits 0666 less the umask.
  //
  // A file that cannot be made is reported as "for some reason the file
  // <name> cannot be opened for saving "; a write that fails after that as
  // "for some reason the file <name> cannot be written "; both with no line
  // end, and no file is left.
  bool saveWords(const char* theFileName, std::string* savedAs = nullptr);
  bool saveFormatWords(const char* theFileName, std::string* savedAs = nullptr);

  // ---- The work of the file operations above, as values ----
  // Each does what the operation named does, prints nothing, and returns
  // how it went; the operations above word that outcome with the sentences
  // of bagMessages.h, and the dialogue's and the commands' actions
  // (bagAction.h) word it their own way. The bag file is given with its
  // links followed once for the whole action (bagPath.h).

  // loadWords on the bag file: its words are added at the end, and the file
  // remembered as seen. A file that does not exist fails with ENOENT.
  fileOutcome loadBag(const bagPath& bagFilePath);
  // Makes the bag the words of the bag file, read anew: a file that does not
  // exist (failing with ENOENT) leaves an empty bag; one that cannot be read
  // an empty bag that is never written over it.
  fileOutcome readBagAnew(const bagPath& bagFilePath);
  // readBagAnew, unless the file is still what this bag last read or wrote:
  // then nothing happens, and it succeeds.
  fileOutcome reloadBagIfChanged(const bagPath& bagFilePath);
  // The words of the file fileName, read earlier (see readWordsOf in
  // bagFile.h), moved from more to the end of the bag: all, or none when
  // memory runs out (error ENOMEM, more then unchanged).
  fileOutcome addWordsRead(std::vector<std::string>& more, const std::string& fileName);
  // syncResource: both phases, each with its outcome.
  writeBackOutcome writeBackAndReadBack(const bagPath& bagFilePath);
  // The same in two halves, for a draw's commit: the first writes the bag
  // without the words drawn since it last changed otherwise to a new file
  // beside the bag file, synced, and keeps those draws pending, so that
  // putBackDrawnWords can still undo them; prepared holds the new file. The
  // second renames it over the bag file (see placePrepared), ends the draws
  // and reads the file back. When the rename fails, the draws stay pending
  // and nothing is read back.
  fileOutcome prepareWriteBack(const bagPath& bagFilePath, preparedFile& prepared,
                               bool& fileIsTheBag);
  writeBackOutcome finishWriteBack(const bagPath& bagFilePath, preparedFile& prepared,
                                   bool fileIsTheBag);
  // The read phase of syncResource alone: the bag becomes the file's words.
  fileOutcome readBagBack(const bagPath& bagFilePath);

  // Empties the bag.
  void eraseWords();

  // True while at least one word is in the bag.
  bool hasWords();

  // The words, in bag order. While draws are pending (see above) it still
  // holds the drawn words too; every operation but the draws, the count,
  // hasWords, giveUsAWord, putBackDrawnWords, drawsPending,
  // bagFileHoldsNoWords and prepareWriteBack removes them first.
  std::vector<std::string> words;

 private:
  void drawInBatches(int numberOfWords, lextumbler& selectedWords);
  bool saveInLayout(const char* theFileName, bool tenToALine, std::string* savedAs);
  // appendWords: the file's words added at the end, or none.
  fileOutcome addWordsOf(const char* theFileName);

  // Ends the pending draws: the drawn words leave `words`, in one pass.
  void settleDraws();
  // As settleDraws, and hands each word that stays to keptWord, in order,
  // on the way. Nothing is handed over when no draws are pending.
  template <typename visitor>
  void settleDrawsVisiting(visitor&& keptWord);
  // Hands each word still in the bag to liveWord, in order, without ending
  // the pending draws.
  template <typename visitor>
  void visitLiveWords(visitor&& liveWord) const;
  // Takes the live word of the given rank out of the index and tells where
  // it stood.
  std::size_t takeSlotOfRank(int index);

  // While draws are pending: which entries of `words` are still in the bag.
  // Every entry marked taken was drawn since the bag last changed otherwise.
  std::unique_ptr<liveEntryIndex> drawIndex;

  std::ostream* traceOut;
  std::ostream* messageOut;
  // The file this bag last read or wrote, as far as the bag needs to know it.
  std::unique_ptr<bagFile> theFile;
};

#endif
