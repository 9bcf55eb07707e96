// Standard input taken whole, for `add -`: read to its end before the bag's
// lock is taken, so that a slow pipe never holds up the other lextumblers,
// and then read by the bag under a name like any file.
#ifndef LEXTUMBLER_STANDARD_INPUT_COPY_H
#define LEXTUMBLER_STANDARD_INPUT_COPY_H

#include <sys/types.h>

#include <memory>
#include <string>

class temporaryFile;

class standardInputCopy {
 public:
  // Holds nothing, and is not taken (EBADF): for a command that does not
  // read standard input.
  standardInputCopy();
  // Takes standard input whole. A regular file that stands at its start is
  // read where it is; anything else (a pipe, a terminal, a file read
  // half-way) is copied from where it stands to its end into a temporary
  // file without a name (see temporaryFile.h) in TMPDIR, or /tmp. Check
  // isTaken().
  static standardInputCopy take();
  standardInputCopy(standardInputCopy&&) noexcept;
  standardInputCopy& operator=(standardInputCopy&&) noexcept;
  ~standardInputCopy();

  // False when standard input could not be read, or copied, to its end:
  // cause() then tells why (an errno value), and nothing is to be read.
  bool isTaken() const { return cause() == 0; }
  int cause() const { return whyNotTaken; }

  // The name under which the words are read: the first time the copy's,
  // then "/dev/null", for standard input is at its end, as for `cat - -`.
  // Only while isTaken().
  std::string nameToRead();

  // Whether standard input is the regular file at path (the same device and
  // inode, links followed): a file must not be added to itself. False for a
  // path that names no file, and for a pipe or a terminal.
  bool isTheFileAt(const std::string& path) const;

 private:
  std::unique_ptr<temporaryFile> copy;
  int whyNotTaken;
  bool readOnce = false;
  bool isRegularFile = false;
  dev_t device = 0;
  ino_t inode = 0;
};

#endif
