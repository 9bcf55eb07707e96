// The signals that end a program at a console: held back while a change to
// the files must finish as one step, and a closed output noticed rather than
// fatal.
#ifndef LEXTUMBLER_HELD_SIGNALS_H
#define LEXTUMBLER_HELD_SIGNALS_H

#include <signal.h>

// While a heldSignals lives, every signal that would end the process and
// can be blocked waits (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGXCPU,
// the real-time signals...; only SIGKILL cannot), and SIGXFSZ is ignored, so
// that a file size limit shows as a write failing with EFBIG rather than
// ending the process half-way. When it goes, the signal mask and SIGXFSZ's
// handling are as before, and a signal that came meanwhile takes effect at
// once. Holds nest.
class heldSignals {
 public:
  heldSignals();
  heldSignals(const heldSignals&) = delete;
  heldSignals& operator=(const heldSignals&) = delete;
  ~heldSignals();

 private:
  sigset_t previous;
  struct sigaction previousFileSizeHandling {};
};

// From now on a reader of standard output that goes away (a closed pipe)
// does not end the program: the writes simply fail, so no action stops
// half-way, and outputReaderHasGone() tells the dialogue to end after it.
void outliveClosedOutput();
bool outputReaderHasGone();

#endif
