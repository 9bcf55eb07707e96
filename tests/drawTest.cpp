// Long draws: the index takes entries in one walk as a search and a mark
// would, and the trace of thousands of draws reads as each draw printed
// its own two lines, also where the numbers lose a digit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "liveEntryIndex.h"
#include "capturedBag.h"
#include "programRun.h"
#include "scratchFolder.h"
#include "wordLists.h"

TEST(LongDraws, TakingAnEntryMatchesFindingItAndMarkingItTaken) {
  std::mt19937 random(14);
  // Many blocks of 256 slots, so that the walk passes many levels.
  for (std::size_t size : {255u, 256u * 37u + 5u, 100000u}) {
    liveEntryIndex taking;
    liveEntryIndex marking;
    taking.reset(size);
    marking.reset(size);
    for (std::size_t step = 0; step < size; ++step) {
      if (random() % 4 == 0) {
        const std::size_t slot = random() % size;
        taking.markLive(slot);
        marking.markLive(slot);
      }
      if (marking.liveCount() == 0) continue;
      const std::size_t rank = random() % marking.liveCount();
      const std::size_t found = marking.slotOfLiveEntry(rank);
      marking.markTaken(found);
      ASSERT_EQ(taking.takeLiveEntry(rank), found) << "size " << size << ", step " << step;
      ASSERT_EQ(taking.liveCount(), marking.liveCount());
    }
    for (std::size_t rank = 0; rank < marking.liveCount(); ++rank) {
      ASSERT_EQ(taking.slotOfLiveEntry(rank), marking.slotOfLiveEntry(rank)) << "size " << size;
    }
  }
}

TEST(LongDraws, TraceOfThousandsOfDrawsShowsEachSizeAndIndexInFull) {
  const int bagSize = 10001;  // counts down past 10000, whose digits are fewer after
  const int wanted = 3000;    // more lines than are gathered before they go out
  std::vector<std::string> start;
  for (int word = 0; word < bagSize; ++word) start.push_back("w" + std::to_string(word));

  std::srand(2024);
  std::vector<std::string> model = start;
  std::string expectedTrace;
  std::vector<std::string> expectedSelection;
  for (int draw = 0; draw < wanted; ++draw) {
    const int size = static_cast<int>(model.size());
    const int index = std::rand() % size;
    expectedTrace += "number of available words = " + std::to_string(size) +
                     "\nindex = " + std::to_string(index) + "\n";
    expectedSelection.push_back(model[static_cast<std::size_t>(index)]);
    model.erase(model.begin() + index);
  }

  std::srand(2024);
  capturedBag bag(start);
  capturedBag selected;
  ASSERT_TRUE(bag.bag.takeRandomWordsFromBag(wanted, selected.bag));
  EXPECT_EQ(bag.trace.str(), expectedTrace);
  EXPECT_EQ(wordsOf(selected.bag), expectedSelection);
  EXPECT_EQ(wordsOf(bag.bag), model);
}
