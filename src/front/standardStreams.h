// Descriptors 0, 1 and 2, the standard streams, kept for what they are.
//
// A program started with one of them closed would hand that number to the
// next file it opens: the bag's lock, a word file, a new bag. Whatever was
// then printed, or read, would go to that file instead: drawn words or a
// "waiting for the lock" line written into the bag. So each closed one is
// taken at start by /dev/null, opened so that its use fails as it would
// have failed on the closed descriptor (EBADF): standard input for writing
// only, standard output and standard error for reading only.
#ifndef LEXTUMBLER_STANDARD_STREAMS_H
#define LEXTUMBLER_STANDARD_STREAMS_H

#include "stepOutcome.h"

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, as said
// above; the open ones are left as they are. Fails with the cause when
// /dev/null cannot be opened: the program must then not go on, since any
// file it opened could take a stream's place.
stepOutcome reserveStandardStreams();

// Whether a write to standard output can succeed at all: false when it was
// closed at start (and so holds /dev/null for reading), or was given open
// for reading only. A command whose result is printed there refuses to act
// then.
bool standardOutputTakesWrites();

#endif
