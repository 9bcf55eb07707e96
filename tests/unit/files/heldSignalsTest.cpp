// Signals held while a draw commits take effect once the hold ends.
#include <gtest/gtest.h>
#include <signal.h>

#include "heldSignals.h"

TEST(heldSignalsHolding, WaitUntilTheHoldEndsAndThenTakeEffect) {
  static volatile sig_atomic_t arrived = 0;
  struct sigaction noting {};
  noting.sa_handler = [](int) { arrived = 1; };
  struct sigaction previous {};
  sigaction(SIGTERM, &noting, &previous);
  {
    const heldSignals held;
    ::raise(SIGTERM);
    EXPECT_EQ(arrived, 0);
  }
  EXPECT_EQ(arrived, 1);
  sigaction(SIGTERM, &previous, nullptr);
}
