/*
 * Blocks signals through the signal mask for a scope, and turns SIGPIPE into a flag to be polled
 * later.
 */
#include "heldSignals.h"

namespace {

volatile sig_atomic_t readerGone = 0;

void noteReaderGone(int) { readerGone = 1; }

}  // namespace

heldSignals::heldSignals() {
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGHUP);
  sigprocmask(SIG_BLOCK, &ending, &previous);
}

heldSignals::~heldSignals() { sigprocmask(SIG_SETMASK, &previous, nullptr); }

void outliveClosedOutput() {
  struct sigaction noting {};
  // Ignoring the signal would also make writes fail with EPIPE, but would leave readerGone unset.
  noting.sa_handler = noteReaderGone;
  sigemptyset(&noting.sa_mask);
  noting.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &noting, nullptr);
}

bool outputReaderHasGone() { return readerGone != 0; }
