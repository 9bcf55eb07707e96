/*
 * Checks the word bag through its public calls, with its trace and messages caught in streams,
 * first for plain storage and then for random draws. The draw tests depend on the C generator:
 * seeding it alike before two runs makes both take the same values, so words, trace and remaining
 * order can be compared exactly. The expected results come from a simple list model or from a
 * second bag that is drawn from one word at a time. Since the generator is shared by the whole
 * process, a stray call to it between seeding and drawing would shift the results.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "capturedBag.h"
#include "drawModel.h"
#include "lextumbler.h"
#include "wordLists.h"

TEST(WordBag, NewBagIsEmptyAndErasingItChangesNothing) {
  capturedBag fresh;
  EXPECT_EQ(fresh.bag.wordBagSize(), 0);
  EXPECT_FALSE(fresh.bag.hasWords());
  fresh.bag.eraseWords();
  EXPECT_EQ(fresh.bag.wordBagSize(), 0);
  EXPECT_EQ(fresh.trace.str() + fresh.messages.str(), "");
}

TEST(WordBag, AddedWordsAreStoredAsUnchangedCopiesAtTheEnd) {
  capturedBag filled({"one", "two"});
  // The caller's string is changed after the add, so the bag passes only if it holds a copy of its
  // own. An empty word and one with blanks count as words like the others.
  std::string caller = "three";
  filled.bag.addOneWord(caller);
  caller = "changed";
  filled.bag.addOneWord("");
  filled.bag.addOneWord(" with blanks ");
  EXPECT_EQ(filled.bag.wordBagSize(), 5);
  EXPECT_EQ(filled.bag.giveUsAWord(2), "three");
  EXPECT_EQ(filled.bag.giveUsAWord(3), "");
  EXPECT_EQ(filled.bag.giveUsAWord(4), " with blanks ");
  EXPECT_EQ(filled.trace.str(), "");
}

TEST(WordBag, GivingAWordOutsideTheBagThrowsAndChangesNothing) {
  capturedBag filled({"one", "two"});
  // The bag holds indexes 0 and 1, so 2 is the first one past the end, and -1 tests the lower
  // bound.
  for (int index : {-1, 2, 1000}) {
    EXPECT_THROW(filled.bag.giveUsAWord(index), std::out_of_range) << index;
  }
  EXPECT_EQ(joined(filled.bag.words), "one|two");
}

TEST(WordBag, ErasedBagCanBeFilledAgain) {
  capturedBag filled({"a", "b", "c"});
  filled.bag.eraseWords();
  EXPECT_FALSE(filled.bag.hasWords());
  filled.bag.addOneWord("d");
  EXPECT_EQ(joined(filled.bag.words), "d");
}

TEST(RandomDraw, EmptyBagSaysSoAndLeavesTheGeneratorAlone) {
  // The first value after seed 7 is noted and the seed set again. If the draw from the empty bag
  // used up a value, the last check would see the second one instead.
  std::srand(7);
  const int firstValue = std::rand();
  std::srand(7);
  capturedBag empty;
  EXPECT_EQ(empty.bag.takeRandomWordFromBag(), "");
  EXPECT_EQ(empty.trace.str(), " there are no more words in the bag! \n");
  EXPECT_EQ(empty.messages.str(), "");
  EXPECT_FALSE(empty.bag.hasWords());
  EXPECT_EQ(std::rand(), firstValue);
}

TEST(RandomDraw, OneWordBagGivesItUpAndIsEmpty) {
  capturedBag single({"only"});
  EXPECT_EQ(single.bag.takeRandomWordFromBag(), "only");
  // With one word the remainder is 0 for every generator value, so this trace needs no seed.
  EXPECT_EQ(single.trace.str(), "number of available words = 1\nindex = 0\n");
  EXPECT_FALSE(single.bag.hasWords());
}

// Drawing a whole bag after a fixed seed: draw i takes position
// rand() % (n - i) of the bag as it stands, and the rest keep their order.
TEST(RandomDraw, SeededDrawsTakeTheRemainderPositionAndKeepTheOrder) {
  // The word "the" stands at positions 0, 2 and 8, so the returned word alone cannot tell which
  // copy was taken. Comparing the remaining list after each draw can.
  const std::vector<std::string> start = {"the", "cat", "the", "hat", "sat",
                                          "on",  "a",   "mat", "the", "end"};
  drawModel model(start, 2013);
  capturedBag drawn(start);
  for (std::size_t draw = 0; draw < start.size(); ++draw) {
    ASSERT_EQ(drawn.bag.takeRandomWordFromBag(), model.takeRandomWord()) << "draw " << draw;
    ASSERT_EQ(wordsOf(drawn.bag), model.words) << "draw " << draw;
  }
  EXPECT_EQ(drawn.trace.str(), model.trace);
  EXPECT_FALSE(drawn.bag.hasWords());
}

// Draws, adds, counts, put-backs and erasing in one seeded sequence: the bag
// gives the same words, trace and order as the literal list at every step.
TEST(RandomDraw, BagWithInterleavedOperationsMatchesTheLiteralList) {
  std::mt19937 choices(7);
  capturedBag bag;
  drawModel model;
  // The list as it was when it last changed other than by a draw.
  std::vector<std::string> beforeDraws;
  int nextWord = 0;
  for (unsigned step = 0; step < 4000; ++step) {
    // Of twenty values, eight add a word, nine draw, and one each puts back, compares the whole
    // list and erases.
    const unsigned choice = choices() % 20;
    if (choice < 8) {
      // Names repeat after 50 adds, so the bag can hold duplicates.
      const std::string word = "w" + std::to_string(nextWord++ % 50);
      bag.bag.addOneWord(word);
      model.words.push_back(word);
      // An add makes a new starting point for putting back. From a, b, c, drawing b and adding d
      // gives a, c, d; drawing a and putting back then gives a, c, d again, without b.
      beforeDraws = model.words;
    } else if (choice < 17) {
      if (model.words.empty()) continue;
      // The bag takes the generator's next value; the model takes it too.
      std::srand(step);
      const int value = std::rand();
      std::srand(step);
      // The generator was seeded again after its first value was read, so the bag draws with the
      // very value handed to the model.
      ASSERT_EQ(bag.bag.takeRandomWordFromBag(), model.takeWordWithValue(value)) << "step " << step;
    } else if (choice < 18) {
      bag.bag.putBackDrawnWords();
      model.words = beforeDraws;
    } else if (choice < 19) {
      ASSERT_EQ(wordsOf(bag.bag), model.words) << "step " << step;
    } else {
      bag.bag.eraseWords();
      model.words.clear();
      // After erasing, putting back must not revive words drawn earlier.
      beforeDraws.clear();
    }
    ASSERT_EQ(bag.bag.wordBagSize(), static_cast<int>(model.words.size())) << "step " << step;
    ASSERT_EQ(bag.bag.hasWords(), !model.words.empty());
  }
  EXPECT_EQ(wordsOf(bag.bag), model.words);
}

TEST(RandomDraw, ManyDrawsAtOnceMatchDrawsOneAtATime) {
  // The cases cover zero and negative wishes, a draw that leaves words, one that empties the bag
  // exactly and one that asks for more than there is.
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
      // For 3 of 0 the loop still draws once: the empty bag returns an empty word, which is added
      // before the loop stops. The draw of many at once must therefore give one empty word and one
      // trace line too.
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
    // Putting back after the joint draw must restore the starting order, also when the bag was
    // emptied.
    together.bag.putBackDrawnWords();
    EXPECT_EQ(wordsOf(together.bag), start) << which;
  }
}
