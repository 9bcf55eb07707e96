// What the fuzz targets share beyond the test support: failing loudly, and
// one scratch folder for the whole fuzzing process.
#ifndef LEXTUMBLER_FUZZ_SUPPORT_H
#define LEXTUMBLER_FUZZ_SUPPORT_H

#include "scratchFolder.h"

// Stops the run with the broken property named, so that libFuzzer keeps the
// input that broke it.
void require(bool holds, const char* property);

// A scratch folder made once per process and removed at a normal exit: in
// TMPDIR when set, else in memory where the machine allows (the bag's
// write-back syncs every file it writes, which costs little there).
const scratchFolder& fuzzScratchFolder();

#endif
