// Adding words to a bag file without reading the bag's words: the new bag is
// the old file's bytes as they are, then the new words, each followed by one
// blank. Memory stays the same however large the bag or the inputs are.
#ifndef LEXTUMBLER_STREAMED_APPEND_H
#define LEXTUMBLER_STREAMED_APPEND_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "blockWriter.h"
#include "fileDescriptor.h"
#include "inputCopy.h"
#include "progress.h"

// A file whose words are to be added, made ready in two steps: before the
// bag's lock is taken, an input that is not a regular file (a pipe, a FIFO,
// a device) is read whole (inputCopy.h), so that nobody waits on it while
// the lock is held; under the lock, openUnderTheLock() opens a regular file, which so
// gives the words it holds at that moment, and counts the words of either.
//
// A file that holds a NUL byte anywhere is no text: where place.stopsAtNul
// says so, it is refused as binary, whole.
class addedInput {
 public:
  // The file called name; one that is not regular is taken whole now, into
  // a copy as place says. A FIFO is waited for as cat waits: until a writer
  // opens it, and then to the end of what it sends.
  explicit addedInput(std::string name, const copyPlace& place = copyPlace());
  // Standard input, taken whole already as place says; name is how it is
  // called ("-").
  addedInput(std::string name, inputCopy taken, const copyPlace& place = copyPlace());
  addedInput(addedInput&&) noexcept;
  addedInput& operator=(addedInput&&) noexcept;
  ~addedInput();

  // Under the bag's lock. True when the input can be read and its words are
  // counted; false otherwise, with refusal() telling why, or, where that is
  // none, error() (ENOENT, EISDIR for a folder, what a read said...). It is
  // not an error if it holds no word.
  bool openUnderTheLock();

  // After openUnderTheLock(): whether the input is the file of that status (the same
  // device and inode), the bag file say.
  bool isTheFileOf(const struct stat& status) const;

  const std::string& name() const { return fileName; }
  // The system's reason (an errno value) it could not be read; for a
  // refused copy, of the copy (see copyFolder()). 0 while it can be.
  int error() const { return why; }
  inputRefusal refusal() const { return refused; }
  // Where its copy was last tried: the folder an error about the copy names.
  const std::string& copyFolder() const { return copy.folder(); }
  // Whether it is out of the add, for whatever reason.
  bool isLeftOut() const { return why != 0 || refused != inputRefusal::none; }
  std::size_t wordCount() const { return words; }
  // After openUnderTheLock(): its size in bytes, where it has one (a regular file, or
  // the copy of one that is not); else 0.
  std::uint64_t byteCount() const;

  // Writes its words, in order, each followed by one blank, from its start:
  // the wordCount() words counted by openUnderTheLock(), none that came since.
  // Fails with the cause when a read fails; some words may be written then.
  // The bytes read are told to read, where given.
  stepOutcome writeWordsTo(blockWriter& newBag, progress* read = nullptr) const;

  // Takes the input out of the add, refused for that reason.
  void leaveOut(inputRefusal because) { refused = because; }

 private:
  int descriptor() const { return copy.isTaken() ? copy.descriptor() : file.get(); }

  std::string fileName;
  fileDescriptor file;  // a regular file, opened under the lock
  inputCopy copy;       // or the input taken whole
  int why = 0;
  inputRefusal refused = inputRefusal::none;
  bool binaryRefused = true;
  std::size_t words = 0;
};

// The bag file as an add finds it under the lock: its size and whether its
// last byte is white space. A bag file that does not exist yet is empty.
struct bagFileEnd {
  off_t size = 0;
  bool endsInWordSpace = true;
};

// Looks at the open bag file. Fails with the cause when it cannot be read;
// with ENODATA when it was cut short since it was opened.
stepOutcome lookAtBagFileEnd(int bagFd, bagFileEnd& end);

// The new bag of an add: the first end.size bytes of bagFd as they are,
// then, when words follow and the bytes do not end in white space, one
// blank, then the words of each input that opened, in order (see
// writeWordsOfInputs). bagFd may be -1 for a bag that does not exist.
// Fails with the cause when a copy or read fails; failedInput then names the
// input that failed, or is empty when the bag itself failed. The bytes
// copied and read are told to read, where given.
stepOutcome writeBagWithWordsAdded(blockWriter& newBag, int bagFd, const bagFileEnd& end,
                                   const std::vector<addedInput>& inputs, std::string& failedInput,
                                   progress* read = nullptr);

// The words of each input that opened, in order, each followed by one blank:
// what an add writes after the old bag. Fails with the cause, and
// failedInput set, when a read fails. The bytes read are told to read, where
// given.
stepOutcome writeWordsOfInputs(blockWriter& newBag, const std::vector<addedInput>& inputs,
                               std::string& failedInput, progress* read = nullptr);

#endif
