#include "heldSignals.h"

#include <initializer_list>

namespace {

volatile sig_atomic_t readerGone = 0;

void noteReaderGone(int) { readerGone = 1; }

}  // namespace

heldSignals::heldSignals() {
  // All but those whose default is to be ignored, to stop or to continue:
  // those never end the process. SIGXFSZ is ignored below instead: a signal
  // that is blocked stays pending even when ignored, and would end the
  // process as soon as the hold is over.
  sigset_t ending;
  sigfillset(&ending);
  for (const int harmless :
       {SIGCHLD, SIGCONT, SIGURG, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ}) {
    sigdelset(&ending, harmless);
  }
  sigprocmask(SIG_BLOCK, &ending, &previous);
  struct sigaction ignoring {};
  ignoring.sa_handler = SIG_IGN;
  sigemptyset(&ignoring.sa_mask);
  sigaction(SIGXFSZ, &ignoring, &previousFileSizeHandling);
}

heldSignals::~heldSignals() {
  sigaction(SIGXFSZ, &previousFileSizeHandling, nullptr);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void outliveClosedOutput() {
  struct sigaction noting {};
  noting.sa_handler = noteReaderGone;
  sigemptyset(&noting.sa_mask);
  noting.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &noting, nullptr);
}

bool outputReaderHasGone() { return readerGone != 0; }
