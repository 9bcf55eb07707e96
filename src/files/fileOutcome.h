// How an operation on a file ended, as a value: which step failed, if any,
// the system's reason (an errno value, taken at the call that failed, see
// stepOutcome.h) and the file's name. The operations that make one print
// nothing; the caller that knows the file's role words it, once.
#ifndef LEXTUMBLER_FILE_OUTCOME_H
#define LEXTUMBLER_FILE_OUTCOME_H

#include <cerrno>
#include <string>
#include <utility>

#include "stepOutcome.h"

enum class fileFailure {
  none,        // it worked
  notOpened,   // the file could not be opened or made; it is unchanged
  notRead,     // opened, but the reading failed before the end: nothing of it was taken
  notWritten,  // opened or made, but a write, sync, close or rename failed; the old content stays
  // the file changed since its content was read (another program wrote it
  // without the lock): nothing was put in place, and the other program's
  // content stays
  changedMeanwhile,
  notDurable,  // the new content is in place, but its folder's sync failed: it may not outlast a
               // power cut
  // a draw was decided, but a step after the decision failed: its record
  // stays, and the next lextumbler finishes the draw
  recordedToFinish
};

struct fileOutcome {
  fileFailure failure = fileFailure::none;
  int error = 0;  // the system's reason for the failed step; 0 when it worked
  std::string fileName;

  bool succeeded() const { return failure == fileFailure::none; }
  // The change is in place, durable or not: past the point of no return.
  bool changeIsMade() const { return succeeded() || failure == fileFailure::notDurable; }
  // Not opened because there is no such file: to a bag, an empty one.
  bool fileIsMissing() const { return failure == fileFailure::notOpened && error == ENOENT; }
  // Memory ran out on the way.
  bool ranOutOfMemory() const { return failure != fileFailure::none && error == ENOMEM; }

  static fileOutcome success(std::string fileName) {
    return fileOutcome{fileFailure::none, 0, std::move(fileName)};
  }
  // error: the errno value that the failed step's system call gave, or one
  // of the program's own (ESTALE for a file changed meanwhile, say).
  static fileOutcome failed(fileFailure failure, std::string fileName, int error) {
    return fileOutcome{failure, error, std::move(fileName)};
  }
  static fileOutcome failed(fileFailure failure, std::string fileName, const stepOutcome& step) {
    return failed(failure, std::move(fileName), step.error());
  }
};

// How a write-back of the bag ended: it writes the bag to its file, then
// reads the file back. A read phase that did not run (the write failed
// before the file changed, or the words were never read from the file)
// tells success; a lock that could not be had fails both.
struct writeBackOutcome {
  fileOutcome writePhase;
  fileOutcome readPhase;

  bool succeeded() const { return writePhase.succeeded() && readPhase.succeeded(); }
};

#endif
