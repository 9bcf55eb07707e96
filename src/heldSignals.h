// The signals that end a program at a console: held back while a change to
// the files must finish as one step, and a closed output noticed rather than
// fatal.
#ifndef LEXTUMBLER_HELD_SIGNALS_H
#define LEXTUMBLER_HELD_SIGNALS_H

#include <signal.h>

// While a heldSignals lives, SIGINT, SIGTERM and SIGHUP wait; when it goes,
// the process's signal mask is as before and a signal that came meanwhile
// takes effect at once. Holds nest.
class heldSignals {
 public:
  heldSignals();
  heldSignals(const heldSignals&) = delete;
  heldSignals& operator=(const heldSignals&) = delete;
  ~heldSignals();

 private:
  sigset_t previous;
};

// From now on a reader of standard output that goes away (a closed pipe)
// does not end the program: the writes simply fail, so no action stops
// half-way, and outputReaderHasGone() tells the dialogue to end after it.
void outliveClosedOutput();
bool outputReaderHasGone();

#endif
