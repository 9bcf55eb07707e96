#include "liveEntryIndex.h"

void liveEntryIndex::reset(std::size_t size) {
  // With every slot live, node i counts exactly the slots it covers.
  counts.assign(size + 1, 0);
  for (std::size_t node = 1; node <= size; ++node) {
    counts[node] = static_cast<std::int32_t>(node & (~node + 1));
  }
  taken.assign(size, false);
  live = size;
}

void liveEntryIndex::clear() {
  std::vector<std::int32_t>().swap(counts);
  std::vector<bool>().swap(taken);
  live = 0;
}

std::size_t liveEntryIndex::slotOfLiveEntry(std::size_t rank) const {
  // Walk down from the largest power of two: skip every node whose live
  // entries all come before the one wanted.
  std::size_t step = 1;
  while (step * 2 <= taken.size()) step *= 2;
  std::size_t node = 0;
  std::size_t before = rank;
  for (; step > 0; step /= 2) {
    const std::size_t next = node + step;
    if (next <= taken.size() && static_cast<std::size_t>(counts[next]) <= before) {
      node = next;
      before -= static_cast<std::size_t>(counts[next]);
    }
  }
  return node;  // node + 1 is the 1-based node of the entry, so node its slot
}

void liveEntryIndex::markTaken(std::size_t slot) {
  if (taken[slot]) return;
  taken[slot] = true;
  --live;
  add(slot, -1);
}

void liveEntryIndex::markLive(std::size_t slot) {
  if (!taken[slot]) return;
  taken[slot] = false;
  ++live;
  add(slot, +1);
}

void liveEntryIndex::add(std::size_t slot, std::int32_t change) {
  for (std::size_t node = slot + 1; node < counts.size(); node += node & (~node + 1)) {
    counts[node] += change;
  }
}
