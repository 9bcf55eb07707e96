// An input to be added that is not a regular file (standard input from a
// pipe, a FIFO, a terminal, a device), read to its end before the bag's lock
// is taken: a slow writer then never holds up the other lextumblers, and
// the input is read under the lock like any file.
#ifndef LEXTUMBLER_INPUT_COPY_H
#define LEXTUMBLER_INPUT_COPY_H

#include <cstdint>
#include <memory>
#include <string>

class temporaryFile;

// Where a copy is made and what it may take: beside the bag, so that an
// endless input fills no folder of memory, and never so far that the bag's
// next write-back finds no room.
struct copyPlace {
  // The bag's folder, and the bag's name, which names the copy where it
  // must have a name (temporaryFile.h), so that a sweep beside the bag
  // removes one that a killed run left.
  std::string folder = ".";
  std::string bagBaseName = "thing3.txt";
  // The copy stops before the free space of its file system falls below
  // this: the bag's size plus roomForTheWriteBack.
  std::uint64_t roomToLeave = roomForTheWriteBack;
  // Stop at the first NUL byte, which no text holds: an endless input of
  // them (/dev/zero) then ends at once.
  bool stopsAtNul = true;

  static constexpr std::uint64_t roomForTheWriteBack = std::uint64_t{64} << 20;
};

// Why an add leaves an input out, besides a failed open or read of the
// input itself.
enum class inputRefusal {
  none,
  binary,      // it holds a NUL byte, and binary files are refused
  tooLarge,    // its copy would leave less free space than its place keeps
  copyFailed,  // its copy could not be made or written: cause() tells why
  isTheBag,    // it is the bag file itself, whose words would be added to themselves
};

class inputCopy {
 public:
  // Not taken (EBADF): no copy was made, and the input is read where it is.
  inputCopy();
  // Taken, and holding no byte: what standard input gives when it is named
  // a second time, as for `cat - -`.
  static inputCopy atItsEnd();
  // Takes standard input whole. A regular file that stands at its start is
  // read where it is (descriptor() is standard input's); anything else (a
  // pipe, a terminal, a file read half-way) is copied as takeWhole copies.
  static inputCopy ofStandardInput(const copyPlace& place);
  // Copies the open descriptor from, from where it stands to its end, into
  // a temporary file without a name (see temporaryFile.h) in the place's
  // folder. Where that folder refuses new files (EACCES, EPERM, EROFS: an
  // add may still append to the bag in place there), the copy goes to
  // TMPDIR, or /tmp, under the same rules. It stops, and the input is not
  // taken, at a NUL byte where the place says so, or before it would leave
  // less free space there than the place keeps. While it copies, a person
  // at a terminal sees how many megabytes it has read (progressLine.h).
  static inputCopy takeWhole(int from, const copyPlace& place);
  inputCopy(inputCopy&&) noexcept;
  inputCopy& operator=(inputCopy&&) noexcept;
  ~inputCopy();

  // False when the input could not be read, or copied, to its end:
  // whyRefused() and cause() then tell why, and nothing is to be read.
  bool isTaken() const { return whyNotTaken == 0 && refused == inputRefusal::none; }
  // The system's reason (an errno value) that the read or the copy failed,
  // 0 for a refusal of binary or too large input.
  int cause() const { return whyNotTaken; }
  // binary, tooLarge or copyFailed when the copy refused the input.
  inputRefusal whyRefused() const { return refused; }
  // The folder the copy was last tried in.
  const std::string& folder() const { return triedIn; }

  // Where the bytes are read from, from its start: the copy, or standard
  // input itself; -1 for an empty one. Only while isTaken().
  int descriptor() const;

 private:
  std::unique_ptr<temporaryFile> copy;
  int whyNotTaken;
  inputRefusal refused = inputRefusal::none;
  std::string triedIn;
  bool readInPlace = false;  // standard input, a regular file at its start
};

#endif
