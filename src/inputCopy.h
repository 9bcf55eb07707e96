// An input to be added that is not a regular file (standard input from a
// pipe, a FIFO, a terminal, a device), read to its end before the bag's lock
// is taken: a slow writer then never holds up the other lextumblers, and
// the input is read under the lock like any file.
#ifndef LEXTUMBLER_INPUT_COPY_H
#define LEXTUMBLER_INPUT_COPY_H

#include <memory>

class temporaryFile;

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
  static inputCopy ofStandardInput();
  // Copies the open descriptor from, from where it stands to its end, into
  // a temporary file without a name (see temporaryFile.h) in TMPDIR, or
  // /tmp. An endless input (/dev/zero) fills that folder's file system
  // until a write fails, and is then not taken.
  static inputCopy takeWhole(int from);
  inputCopy(inputCopy&&) noexcept;
  inputCopy& operator=(inputCopy&&) noexcept;
  ~inputCopy();

  // False when the input could not be read, or copied, to its end: cause()
  // then tells why (an errno value), and nothing is to be read.
  bool isTaken() const { return cause() == 0; }
  int cause() const { return whyNotTaken; }

  // Where the bytes are read from, from its start: the copy, or standard
  // input itself; -1 for an empty one. Only while isTaken().
  int descriptor() const;

 private:
  std::unique_ptr<temporaryFile> copy;
  int whyNotTaken;
  bool readInPlace = false;  // standard input, a regular file at its start
};

#endif
