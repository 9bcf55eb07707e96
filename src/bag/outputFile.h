// A draw's output file: the name it is first tried under, made from the
// clock, and its access, taken from the bag's file. Both come from here
// alone; the rule that moves on to the next free name is createFileWhole's
// (safeFileReplacement.h).
#ifndef LEXTUMBLER_OUTPUT_FILE_H
#define LEXTUMBLER_OUTPUT_FILE_H

#include <ctime>
#include <string>

#include "bagPath.h"
#include "safeFileReplacement.h"

// The output file's stem for a time: weekday, month, two-digit day, hour,
// minute, second and year in local time, e.g. "TueMar051407092013". A time
// that cannot be turned into a local date gives its count of seconds.
std::string timeStamp(std::time_t now);

// The name an output made at now is first tried under: stamp + "LT.txt".
// When that is taken, the output is made as "LT-2.txt", "LT-3.txt"...
std::string outputFileNameFor(std::time_t now);

// Whether a name is of the kind lextumbler keeps for its own marked files
// beside a bag: ".<name>.lextumbler-temp-XXXXXX" (temporaryFile.h), and
// ".<name>.lextumbler-prepared" and ".<name>.lextumbler-commit"
// (commitRecord.h). The recovery and the sweep of leftovers act on such
// names, so no output is made under one.
bool isMarkedName(const std::string& name);

// The access that outputs of the bag get, less the umask, so that nobody
// reads drawn words who could not read the bag: the bag file's read and
// write bits, its group and its access ACL (see giveAccess in
// safeFileReplacement.h). The bag's links were followed once, for the whole
// action; they are not followed again. 0666 when the bag file does not
// exist; 0600 when it is behind a refused link, or may not be used, which
// gives no hint.
accessToGive outputAccessFor(const bagPath& bag);

#endif
