#include "heldSignals.h"

heldSignals::heldSignals() {
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGHUP);
  sigprocmask(SIG_BLOCK, &ending, &previous);
}

heldSignals::~heldSignals() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
