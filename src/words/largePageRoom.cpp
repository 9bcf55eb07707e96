#include "largePageRoom.h"

#include <sys/mman.h>

#include <cstdint>
#include <iterator>
#include <new>

namespace {

// A bag of millions of words takes hundreds of megabytes, read once in
// order and then at random by the draws. Large pages make that far cheaper
// for the processor and the kernel; where the system does not offer them,
// nothing changes.
void preferLargePages(const void* start, std::size_t bytes) {
  constexpr std::uintptr_t largePage = std::uintptr_t{2} << 20;
  const std::uintptr_t first =
      (reinterpret_cast<std::uintptr_t>(start) + largePage - 1) & ~(largePage - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(largePage - 1);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): madvise takes the rounded address itself
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace

void makeRoomFor(std::vector<std::string>& words, std::size_t needed, roomToGrow room) {
  if (needed <= words.capacity()) return;
  std::vector<std::string> larger;
  try {
    larger.reserve(room == roomToGrow::some ? needed + needed / 4 : needed);
  } catch (const std::bad_alloc&) {
    larger.reserve(needed);
  }
  preferLargePages(larger.data(), larger.capacity() * sizeof(std::string));
  // Moving a string cannot fail, and the room is there: nothing throws.
  larger.insert(larger.end(), std::make_move_iterator(words.begin()),
                std::make_move_iterator(words.end()));
  words.swap(larger);
}
