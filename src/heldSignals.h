// Holding back the signals that end a program at a console, while a change
// to the files must finish as one step.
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

#endif
