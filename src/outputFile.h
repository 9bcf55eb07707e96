// A draw's output file: the name it is first tried under, made from the
// clock, and its access, taken from the bag's file. Both come from here
// alone; the rule that moves on to the next free name is createFileWhole's
// (safeFileReplacement.h).
#ifndef LEXTUMBLER_OUTPUT_FILE_H
#define LEXTUMBLER_OUTPUT_FILE_H

#include <sys/types.h>

#include <ctime>
#include <string>

#include "bagPath.h"

// The output file's stem for a time: weekday, month, two-digit day, hour,
// minute, second and year in local time, e.g. "TueMar051407092013". A time
// that cannot be turned into a local date gives its count of seconds.
std::string timeStamp(std::time_t now);

// The name an output made at now is first tried under: stamp + "LT.txt".
// When that is taken, the output is made as "LT-2.txt", "LT-3.txt"...
std::string outputFileNameFor(std::time_t now);

// The read and write bits that outputs of the bag get, less the umask, so
// that words drawn from a private bag stay private: the bag file's; 0666
// when it does not exist; 0600 when it is behind a refused link, which
// gives no hint.
mode_t outputAccessFor(const bagPath& bag);

#endif
