#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lextumbler.h"
#include "testSupport.h"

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
  EXPECT_EQ(single.trace.str(), "number of available words = 1\nindex = 0\n");
  EXPECT_FALSE(single.bag.hasWords());
}

// Drawing a whole bag after a fixed seed: draw i takes position
// rand() % (n - i) of the bag as it stands, and the rest keep their order.
TEST(RandomDraw, SeededDrawsTakeTheRemainderPositionAndKeepTheOrder) {
  const std::vector<std::string> start = {"the", "cat", "the", "hat", "sat",
                                          "on",  "a",   "mat", "the", "end"};
  std::srand(2013);
  std::vector<int> values;
  for (std::size_t draw = 0; draw < start.size(); ++draw) values.push_back(std::rand());

  std::srand(2013);
  capturedBag drawn(start);
  std::vector<std::string> model = start;
  std::string expectedTrace;
  for (std::size_t draw = 0; draw < start.size(); ++draw) {
    const int size = static_cast<int>(model.size());
    const int index = values[draw] % size;
    expectedTrace += "number of available words = " + std::to_string(size) +
                     "\nindex = " + std::to_string(index) + "\n";
    const std::string expected = model[static_cast<std::size_t>(index)];
    model.erase(model.begin() + index);
    ASSERT_EQ(drawn.bag.takeRandomWordFromBag(), expected) << "draw " << draw;
    ASSERT_EQ(wordsOf(drawn.bag), model) << "draw " << draw;
  }
  EXPECT_EQ(drawn.trace.str(), expectedTrace);
  EXPECT_FALSE(drawn.bag.hasWords());
}
