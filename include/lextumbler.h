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

// Which entries are still in the bag while draws are pending (internal).
class liveEntryIndex;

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
  void loadWords(const char* theFileName);

  // As loadWords; the message ends in "cannot be opened to append ". It is
  // not an error to append the resource file itself: its words then stand
  // twice.
  void appendWords(const char* theFileName);

  // As appendWords, but prints nothing: returns true when the file's words
  // were added, or false, with errno telling why, when the file could not be
  // read; the bag is then unchanged. For callers that word their own
  // messages.
  bool addWordsOfFile(const char* theFileName);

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
  // Read phase: the bag becomes the words that the file holds, so after a
  // failed write the changes since the last write-back are undone. When the
  // file cannot be read, "for some reason the file <name> cannot be opened "
  // and a line end are reported and the bag stays as it was.
  //
  // Returns true when both phases succeeded; false, with errno telling why
  // the first failed phase failed, otherwise.
  bool syncResource(const char* syncFileName);

  // Reads the bag anew from the file when the file is no longer what this
  // bag last read or wrote: another lextumbler, or another program such as
  // an editor, changed it since. It is not an error if nothing changed;
  // then nothing is read.
  void reloadIfChanged(const char* theFileName);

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
  void takeRandomWordsFromBag(int numberOfWords, lextumbler& selectedWords);

  // Puts every word drawn since the bag last changed in any other way back
  // at the place it was drawn from, so that the bag is as it was before
  // those draws. It is not an error if no word was drawn; nothing changes.
  void putBackDrawnWords();

  // Write the bag to a new output file, created or cut to nothing: saveWords
  // in the plain layout (every word followed by one blank), saveFormatWords
  // ten words to a line (a line end after every tenth word, a blank after
  // the others). Return true when every byte reached the disk.
  // A file that cannot be opened is reported as "for some reason the file
  // <name> cannot be opened for saving "; a write that fails after opening as
  // "for some reason the file <name> cannot be written "; both with no line
  // end. After a failed write the partial file is removed.
  // When savedAs is given, it receives the name the file was finally saved
  // under. After a failure errno tells why.
  bool saveWords(const char* theFileName, std::string* savedAs = nullptr);
  bool saveFormatWords(const char* theFileName, std::string* savedAs = nullptr);

  // Writes the bag to an open descriptor, standard output say: in the layout
  // of saveWords, or of saveFormatWords when tenToALine, then one line end,
  // so that what follows starts on a line of its own. Returns true when every
  // byte was written; false, with errno telling why (EPIPE when the reader of
  // a pipe has gone), when a write failed. Nothing is synced or closed.
  bool writeWordsTo(int descriptor, bool tenToALine);

  // Empties the bag.
  void eraseWords();

  // True while at least one word is in the bag.
  bool hasWords();

  // The words, in bag order. While draws are pending (see above) it still
  // holds the drawn words too; every operation but the draws, the count,
  // hasWords, giveUsAWord and putBackDrawnWords removes them first.
  std::vector<std::string> words;

 private:
  enum class readOutcome { read, missing, notOpened, notRead };
  // Reads the file's words into the empty list into.
  readOutcome readWordsOfFile(const char* theFileName, std::vector<std::string>& into,
                              const char* addFailureMessage);
  bool saveInLayout(const char* theFileName, int wordsPerLine, std::string* savedAs);
  bool writeBack(const char* syncFileName);
  bool readBack(const char* syncFileName);
  // "for some reason the file " + name + why on messageOut, with a line end
  // or flushed without one.
  void reportFile(const char* theFileName, const char* why, bool endsLine);

  // Ends the pending draws: the drawn words leave `words`, in one pass.
  void settleDraws();
  // Takes the live word of the given rank out of the index and tells where
  // it stood; writes the trace of its draw at traceEnd and moves traceEnd.
  std::size_t takeSlotOfRank(int bagSize, int index, char*& traceEnd);
  bool drawsPending() const;

  // While draws are pending: which entries of `words` are still in the bag.
  // Every entry marked taken was drawn since the bag last changed otherwise.
  std::unique_ptr<liveEntryIndex> drawIndex;

  std::ostream* traceOut;
  std::ostream* messageOut;
  // The resource file that loadWords found but could not read: the bag does
  // not hold its words, so writing the bag over it would lose them.
  std::string fileNotToOverwrite;
};

#endif
