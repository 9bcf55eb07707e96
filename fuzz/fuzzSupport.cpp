/*
 * Aborts the process on a broken property, and makes the one shared scratch folder on first use.
 */
#include "fuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Where the scratch folder goes: "" leaves it to TMPDIR or /tmp.
std::string scratchBase() {
  const char* temporary = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  if (temporary != nullptr && *temporary != '\0') return "";
  return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "";
}

}  // namespace

void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  // Abort runs no static destructors, so the scratch folder stays behind after a broken property.
  std::abort();
}

const scratchFolder& fuzzScratchFolder() {
  static const scratchFolder folder(scratchFolder::leftAlone, scratchBase());
  return folder;
}
