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
struct stat;
enum class writeOutcome;
struct placedFile;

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
  // Returns true when both phases succeeded; false, with errno telling why
  // the first failed phase failed, otherwise.
  bool syncResource(const char* syncFileName);

  // Reads the bag anew from the file, without a message, when the file is no
  // longer what this bag last read or wrote: another lextumbler, or another program
  // such as an editor, changed, replaced or removed it since. The file's
  // identity (device and inode), size, and modification and change times
  // tell; where they were too recent, when last seen, to show a later edit
  // at the file system's granularity (see modificationTimes.h), the file is
  // read anew all the same. It is not an error if nothing changed; then
  // nothing is read. A
  // file that is gone leaves an empty bag; one that cannot be read is
  // reported as loadWords reports it, and leaves an empty bag that is never
  // written over it.
  void reloadIfChanged(const char* theFileName);

  // Makes the bag the words of the bag file, read anew as reloadIfChanged
  // reads it, whether it changed or not, and prints nothing. Returns true
  // when the file was read, or does not exist (an empty bag); false, with
  // errno telling why, when it exists but cannot be read: the bag is then
  // empty and will never be written over the file. For callers that word
  // their own messages.
  bool readBagFile(const char* bagFileName);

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
  // bits set by outputsAsPrivateAs, less the umask.
  //
  // A file that cannot be made is reported as "for some reason the file
  // <name> cannot be opened for saving "; a write that fails after that as
  // "for some reason the file <name> cannot be written "; both with no line
  // end, and no file is left. After a failure errno tells why.
  bool saveWords(const char* theFileName, std::string* savedAs = nullptr);
  bool saveFormatWords(const char* theFileName, std::string* savedAs = nullptr);

  // Output files get the read and write bits, group and ACL of the bag file
  // bagFileName (less the umask), so that nobody reads drawn words who could
  // not read the bag (see accessOfBag in safeFileReplacement.h); with no bag
  // file, or none set, 0666 less the umask.
  void outputsAsPrivateAs(const char* bagFileName);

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
  // What the bag knows of the file it last read or wrote.
  struct fileSeen {
    bool known = false;   // false: nothing read yet, or no longer trusted
    bool exists = false;  // the rest holds only where it exists
    bool trusted = true;  // false: seen through a link that is not followed
    std::string name;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = 0;
    long long modifiedSeconds = 0, modifiedNanoseconds = 0;
    long long changedSeconds = 0, changedNanoseconds = 0;
    // When the status was taken; not compared, but it tells whether the
    // status may be trusted (see modificationTimes.h).
    long long seenSeconds = 0, seenNanoseconds = 0;
    bool operator==(const fileSeen& other) const;
    // As seen by stat; no status for a file that does not exist.
    static fileSeen of(const char* theFileName, const struct stat* status);
  };
  // Adds the file's words at the end of into, or, when the reading fails,
  // none: into is then as before. For the bag file, seen is given: its links
  // must be trusted, and seen receives its state. On a failure errno tells
  // why.
  readOutcome readWordsOfFile(const char* theFileName, std::vector<std::string>& into,
                              const char* addFailureMessage, fileSeen* seen);
  // As readWordsOfFile into words, with the pending draws settled first.
  readOutcome addWordsFrom(const char* theFileName, fileSeen* seen);
  // The bag file as it is now.
  static fileSeen lookAtFile(const char* theFileName);
  // A bag file found but not read: never written over, and not reported
  // again until it changes.
  void rememberUnreadable(const char* theFileName);
  void drawInBatches(int numberOfWords, lextumbler& selectedWords);
  void reportWriteOutcome(const char* theFileName, writeOutcome outcome, const char* notOpenedWhy);
  bool saveInLayout(const char* theFileName, int wordsPerLine, std::string* savedAs);
  // True when the file was written; fileIsTheBag then tells whether it was
  // replaced by one whose words are exactly the bag's, and written what was
  // put in place.
  bool writeBack(const char* syncFileName, placedFile& written, bool& fileIsTheBag);
  // Reads the file back, unless it is still the one written (given when
  // fileIsTheBag). False, with errno, when it cannot be read.
  bool readBack(const char* syncFileName, const struct stat* written);
  // The bag holds exactly the words of the file seen, which may therefore be
  // written over again.
  void holdsTheFile(const fileSeen& seen, const char* syncFileName);
  // "for some reason the file " + name + why on messageOut, with a line end
  // or flushed without one.
  void reportFile(const char* theFileName, const char* why, bool endsLine);

  // Ends the pending draws: the drawn words leave `words`, in one pass.
  void settleDraws();
  // As settleDraws, and hands each word that stays to keptWord, in order,
  // on the way. Nothing is handed over when no draws are pending.
  template <typename visitor>
  void settleDrawsVisiting(visitor&& keptWord);
  // Takes the live word of the given rank out of the index and tells where
  // it stood.
  std::size_t takeSlotOfRank(int index);
  bool drawsPending() const;

  // While draws are pending: which entries of `words` are still in the bag.
  // Every entry marked taken was drawn since the bag last changed otherwise.
  std::unique_ptr<liveEntryIndex> drawIndex;

  std::ostream* traceOut;
  std::ostream* messageOut;
  // The resource file that loadWords found but could not read: the bag does
  // not hold its words, so writing the bag over it would lose them.
  std::string fileNotToOverwrite;
  // The bag file as this bag last read or wrote it, and how many words of
  // it stand unchanged at the start of `words`: while all of them do, a
  // write-back only appends.
  fileSeen lastSeen;
  std::size_t wordsOfFile = 0;
  bool fileWordsUnchanged = false;
  // Whose access output files get (see outputsAsPrivateAs).
  std::string bagForOutputAccess;
};

#endif
