#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "lextumbler.h"
#include "liveEntryIndex.h"
#include "testSupport.h"

namespace {

// The list the bag must behave as: a plain vector with erase and insert.
struct literalBag {
  std::vector<std::string> words;
  std::string draw(int generatorValue) {
    const std::size_t index = static_cast<std::size_t>(generatorValue) % words.size();
    std::string word = words[index];
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(index));
    return word;
  }
};

}  // namespace

TEST(LiveEntryIndex, RankFindsTheSameSlotAsCountingLiveEntries) {
  std::mt19937 random(2013);
  for (std::size_t size : {1u, 2u, 3u, 7u, 8u, 9u, 64u, 1000u}) {
    liveEntryIndex index;
    index.reset(size);
    std::vector<bool> live(size, true);
    for (std::size_t step = 0; step < 3 * size; ++step) {
      const std::size_t slot = random() % size;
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

// Draws, adds, counts, put-backs and erasing in one seeded sequence: the bag
// gives the same words, trace and order as the literal list at every step.
TEST(LiveEntryIndex, BagWithInterleavedOperationsMatchesTheLiteralList) {
  std::mt19937 choices(7);
  capturedBag bag;
  literalBag model;
  // The list as it was when it last changed other than by a draw.
  std::vector<std::string> beforeDraws;
  int nextWord = 0;
  for (unsigned step = 0; step < 4000; ++step) {
    const unsigned choice = choices() % 20;
    if (choice < 8) {
      const std::string word = "w" + std::to_string(nextWord++ % 50);
      bag.bag.addOneWord(word);
      model.words.push_back(word);
      beforeDraws = model.words;
    } else if (choice < 17) {
      if (model.words.empty()) continue;
      // The bag takes the generator's next value; the model takes it too.
      std::srand(step);
      const int value = std::rand();
      std::srand(step);
      ASSERT_EQ(bag.bag.takeRandomWordFromBag(), model.draw(value)) << "step " << step;
    } else if (choice < 18) {
      bag.bag.putBackDrawnWords();
      model.words = beforeDraws;
    } else if (choice < 19) {
      ASSERT_EQ(wordsOf(bag.bag), model.words) << "step " << step;
    } else {
      bag.bag.eraseWords();
      model.words.clear();
      beforeDraws.clear();
    }
    ASSERT_EQ(bag.bag.wordBagSize(), static_cast<int>(model.words.size())) << "step " << step;
    ASSERT_EQ(bag.bag.hasWords(), !model.words.empty());
  }
  EXPECT_EQ(wordsOf(bag.bag), model.words);
}

TEST(LiveEntryIndex, ManyDrawsAtOnceMatchDrawsOneAtATime) {
  const struct {
    int bagSize;
    int wanted;
  } cases[] = {{0, 0}, {0, 3}, {5, 0}, {5, -2}, {40, 33}, {40, 40}, {40, 100}, {1000, 100}};
  for (const auto& test : cases) {
    std::vector<std::string> start;
    for (int word = 0; word < test.bagSize; ++word) {
      // Long words keep their letters apart from the list; short ones inside it.
      start.push_back(word % 3 == 0 ? "a-rather-long-word-number-" + std::to_string(word)
                                    : "w" + std::to_string(word));
    }
    capturedBag oneByOne(start);
    capturedBag selectedOneByOne;
    std::srand(11);
    for (int draw = 0; draw < test.wanted; ++draw) {
      selectedOneByOne.bag.addOneWord(oneByOne.bag.takeRandomWordFromBag());
      if (!oneByOne.bag.hasWords()) break;
    }
    capturedBag together(start);
    capturedBag selectedTogether;
    std::srand(11);
    together.bag.takeRandomWordsFromBag(test.wanted, selectedTogether.bag);

    const std::string which = std::to_string(test.wanted) + " of " + std::to_string(test.bagSize);
    EXPECT_EQ(together.trace.str(), oneByOne.trace.str()) << which;
    EXPECT_EQ(wordsOf(selectedTogether.bag), wordsOf(selectedOneByOne.bag)) << which;
    EXPECT_EQ(wordsOf(together.bag), wordsOf(oneByOne.bag)) << which;
    together.bag.putBackDrawnWords();
    EXPECT_EQ(wordsOf(together.bag), start) << which;
  }
}
