// The word bag's sentences about its files and about memory that ran out,
// each written here and nowhere else. The bag's own file operations
// (lextumbler.h) and the dialogue's actions word their outcomes with them;
// the command line words its own ("lextumbler: FILE: cause").
#ifndef LEXTUMBLER_BAG_MESSAGES_H
#define LEXTUMBLER_BAG_MESSAGES_H

#include <ostream>

#include "fileOutcome.h"

// Printed, with a line end, where memory ran out while a word list grew.
extern const char* const outOfMemorySentence;

// A word file that could not be read: when memory ran out,
// outOfMemorySentence and a line end on traceOut first; then "for some
// reason the file <name> cannot be opened for loading " (the bag file) or
// "... to append " (a file added to it), and a line end, on messageOut.
void reportNotLoaded(std::ostream& traceOut, std::ostream& messageOut, const fileOutcome& outcome);
void reportNotAppended(std::ostream& traceOut, std::ostream& messageOut,
                       const fileOutcome& outcome);

// An output file that could not be made ("... cannot be opened for saving ")
// or written ("... cannot be written "), with no line end.
void reportNotSaved(std::ostream& messageOut, const fileOutcome& outcome);

// A write-back's failed phases: the write phase as "... cannot be opened "
// or "... cannot be written " with no line end; the read phase, after
// " " + outOfMemorySentence and a line end on traceOut where memory ran out,
// as "... cannot be opened " and a line end. Nothing for phases that worked.
void reportNotWrittenBack(std::ostream& traceOut, std::ostream& messageOut,
                          const writeBackOutcome& outcome);

#endif
