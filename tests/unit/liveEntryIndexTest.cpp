/*
 * Drives liveEntryIndex with random markings and compares it, after each one, with a plain scan
 * over a list of flags that got the same markings.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "liveEntryIndex.h"

TEST(LiveEntryIndex, RankFindsTheSameSlotAsCountingLiveEntries) {
  std::mt19937 random(2013);
  for (std::size_t size : {1u, 2u, 3u, 7u, 8u, 9u, 64u, 1000u}) {
    liveEntryIndex index;
    index.reset(size);
    std::vector<bool> live(size, true);
    for (std::size_t step = 0; step < 3 * size; ++step) {
      const std::size_t slot = random() % size;
      // About two steps in three take a slot, and slots repeat, so marking one that already has
      // that state must leave the count as it was.
      if (random() % 3 == 0) {
        index.markLive(slot);
        live[slot] = true;
      } else {
        index.markTaken(slot);
        live[slot] = false;
      }
      std::vector<std::size_t> liveSlots;
      for (std::size_t at = 0; at < size; ++at) {
        if (live[at]) liveSlots.push_back(at);
      }
      ASSERT_EQ(index.liveCount(), liveSlots.size());
      for (std::size_t rank = 0; rank < liveSlots.size(); ++rank) {
        ASSERT_EQ(index.slotOfLiveEntry(rank), liveSlots[rank])
            << "size " << size << ", step " << step << ", rank " << rank;
      }
    }
  }
}
