// The live entries' index: a rank finds the slot a count would, and taking
// an entry in one walk matches finding it and marking it taken.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

#include "liveEntryIndex.h"

TEST(liveEntryIndexRank, RankFindsTheSameSlotAsCountingLiveEntries) {
  // The seed is fixed, so a failure shows up again at the same size and step.
  std::mt19937 random(2013);
  for (std::size_t size : {1u, 2u, 3u, 7u, 8u, 9u, 64u, 1000u}) {
    liveEntryIndex index;
    index.reset(size);
    std::vector<bool> live(size, true);
    for (std::size_t step = 0; step < 3 * size; ++step) {
      const std::size_t slot = random() % size;
      // Two steps in three take a slot and one revives it, so the index drains over the run. The
      // slot may already be in the wanted state, and such a repeat must leave the live count as it
      // is.
      if (random() % 3 == 0) {
        index.markLive(slot);
        live[slot] = true;
      } else {
        index.markTaken(slot);
        live[slot] = false;
      }
      // The reference is a plain list of live slots in rising order: with slots 0, 2 and 5 live,
      // rank 1 is slot 2.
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

TEST(liveEntryIndexLongDraws, TakingAnEntryMatchesFindingItAndMarkingItTaken) {
  std::mt19937 random(14);
  // Many blocks of 256 slots, so that the walk passes many levels.
  for (std::size_t size : {255u, 256u * 37u + 5u, 100000u}) {
    liveEntryIndex taking;
    liveEntryIndex marking;
    taking.reset(size);
    marking.reset(size);
    for (std::size_t step = 0; step < size; ++step) {
      // Both indexes revive the same slot before the draw, so they must hold equal states when the
      // rank is chosen.
      if (random() % 4 == 0) {
        const std::size_t slot = random() % size;
        taking.markLive(slot);
        marking.markLive(slot);
      }
      // A remainder by zero is undefined, so a step with nothing live draws nothing.
      if (marking.liveCount() == 0) continue;
      const std::size_t rank = random() % marking.liveCount();
      const std::size_t found = marking.slotOfLiveEntry(rank);
      marking.markTaken(found);
      ASSERT_EQ(taking.takeLiveEntry(rank), found) << "size " << size << ", step " << step;
      ASSERT_EQ(taking.liveCount(), marking.liveCount());
    }
    // Matching draws could still leave different contents, so the remaining entries are compared
    // rank by rank.
    for (std::size_t rank = 0; rank < marking.liveCount(); ++rank) {
      ASSERT_EQ(taking.slotOfLiveEntry(rank), marking.slotOfLiveEntry(rank)) << "size " << size;
    }
  }
}
