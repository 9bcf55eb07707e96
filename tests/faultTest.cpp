// Faults injected into a running lextumbler: failed system calls, file size
// limits, kills, unusual permissions and hostile input. Whatever happens, the
// bag file holds exactly the old or the new words and no word is lost.
#include <gtest/gtest.h>

#include "programRun.h"
