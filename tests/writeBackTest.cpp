// The write-back knows the file it wrote: the bag is not read again, yet it
// is exactly what reading the file would give, and the next look at the
// file finds it unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lextumbler.h"
#include "capturedBag.h"
#include "programRun.h"
#include "scratchFolder.h"
#include "wordLists.h"

// Words held in memory may be empty or contain whitespace, which a split on whitespace cannot give
// back. The file gets each word followed by one blank, so "one", "", "two" is written with two
// blanks in the middle, and afterwards the list must hold just one and two.
TEST(WriteBack, WordsThatDoNotSurviveASplitComeBackAsTheFileSplitsThem) {
  const struct {
    std::vector<std::string> words;
    std::string file;
    std::string after;
  } cases[] = {
      {{"one", "", "two"}, "one  two ", "one|two"},
      {{" with blanks "}, " with blanks  ", "with|blanks"},
      {{"tab\tand\nline", "end"}, "tab\tand\nline end ", "tab|and|line|end"},
      {{""}, " ", ""},
      {{"clean", "words", "stay"}, "clean words stay ", "clean|words|stay"},
  };
  for (const auto& test : cases) {
    scratchFolder here(scratchFolder::entered);
    capturedBag bag(test.words);
    bag.bag.syncResource("thing3.txt");
    EXPECT_EQ(readFile("thing3.txt"), test.file);
    EXPECT_EQ(joined(bag.bag.words), test.after) << test.file;
    EXPECT_EQ(bag.trace.str() + bag.messages.str(), "");
  }
}

TEST(WriteBack, TheFileWrittenCountsAsSeenSoPendingDrawsOutliveTheNextLook) {
  scratchFolder here(scratchFolder::entered);
  writeFile("thing3.txt", "a b c d e f ");
  capturedBag bag;
  bag.bag.loadWords("thing3.txt");
  // This puts the list one word ahead of the file, seven against six, so the first sync has a
  // change to write.
  bag.bag.addOneWord("g");
  for (int action = 0; action < 3; ++action) {
    bag.bag.syncResource("thing3.txt");
    std::srand(7);
    // Drawing after the sync leaves the word still in the file, so only the list is short of it
    // until the next round's sync.
    const std::string drawn = bag.bag.takeRandomWordFromBag();
    // A look that took the file for changed would read it anew and so put
    // the drawn word back.
    bag.bag.reloadIfChanged("thing3.txt");
    // Seven words less one draw per round gives 6, 5, 4; a reread in the first round would give 7.
    EXPECT_EQ(bag.bag.wordBagSize(), 6 - action) << "after action " << action;
  }
  EXPECT_EQ(bag.messages.str(), "");
}

TEST(WriteBack, DrawnWordsLeaveTheFileAndTheListTogether) {
  const struct {
    int bagSize;
    int drawn;
  } cases[] = {{1, 1}, {70, 1}, {70, 69}, {1000, 5}, {1000, 300}};
  for (const auto& test : cases) {
    scratchFolder here(scratchFolder::entered);
    std::vector<std::string> model;
    for (int word = 0; word < test.bagSize; ++word) model.push_back("w" + std::to_string(word));
    capturedBag bag(model);
    capturedBag selected;
    // The model and the bag share the global rand sequence, so the model must finish its draws
    // before the same seed is set again. The results match only if the bag also uses one rand per
    // draw, modulo the words left, and keeps the remaining order.
    std::srand(static_cast<unsigned>(test.drawn));
    for (int draw = 0; draw < test.drawn; ++draw) {
      model.erase(model.begin() + std::rand() % static_cast<int>(model.size()));
    }
    std::srand(static_cast<unsigned>(test.drawn));
    ASSERT_TRUE(bag.bag.takeRandomWordsFromBag(test.drawn, selected.bag));
    bag.bag.syncResource("thing3.txt");
    std::string file;
    // Drawing 1 of 1 leaves the model empty, so the expected file is empty too, without even a
    // blank.
    for (const std::string& word : model) file += word + " ";
    const std::string which = std::to_string(test.drawn) + " of " + std::to_string(test.bagSize);
    EXPECT_EQ(readFile("thing3.txt"), file) << which;
    EXPECT_EQ(bag.bag.words, model) << which;
  }
}
