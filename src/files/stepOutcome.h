// How one step on a file ended, as a value: done, or failed with the
// system's reason (an errno value). It is made right at the system call that
// failed, the one place that reads errno, and passed up as it is: nothing
// that runs on the way up (a close, a removal, a message) can change the
// reason it carries.
#ifndef LEXTUMBLER_STEP_OUTCOME_H
#define LEXTUMBLER_STEP_OUTCOME_H

#include <cerrno>

class stepOutcome {
 public:
  // Done.
  stepOutcome() = default;
  static stepOutcome done() { return stepOutcome(); }
  // The system call just made failed: its reason, read right after it.
  static stepOutcome ofFailedCall() { return failedWith(errno); }
  // Failed for the reason given, an errno value; one of the program's own
  // (EISDIR for a folder it refuses, say), or one passed on. A reason of 0
  // (a call that failed without saying why) counts as EIO, so that a
  // failure never passes for done.
  static stepOutcome failedWith(int error) {
    stepOutcome failed;
    failed.cause = error == 0 ? EIO : error;
    return failed;
  }

  bool succeeded() const { return cause == 0; }
  explicit operator bool() const { return succeeded(); }
  // The errno value of the failed call; 0 when the step was done.
  int error() const { return cause; }

 private:
  int cause = 0;
};

#endif
