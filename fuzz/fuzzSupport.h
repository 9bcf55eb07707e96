// What both fuzz targets share: a scratch folder, whole-file access, the
// reading rule done the plain way, and failing loudly.
#ifndef LEXTUMBLER_FUZZ_SUPPORT_H
#define LEXTUMBLER_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Stops the run with the broken property named, so that libFuzzer keeps the
// input that broke it.
void require(bool holds, const char* property);

// A fresh folder made once per process, removed at a normal exit: in TMPDIR
// when set, else in memory where the machine allows (the bag's write-back
// syncs every file it writes, which costs little there).
const std::string& scratchFolder();

void writeWholeFile(const std::string& path, const std::string& bytes);
std::string readWholeFile(const std::string& path);

// The words of bytes by the reading rule, written as plainly as it can be:
// a word is a maximal run of bytes that are none of the six white-space bytes
// blank, \t, \n, \v, \f and \r.
std::vector<std::string> splitAtWhiteSpace(const std::string& bytes);

#endif
