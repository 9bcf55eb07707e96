/*
 * Collects the words by index, asking for the bag's size before each.
 */
#include "capturedBag.h"

std::vector<std::string> wordsOf(lextumbler& bag) {
  std::vector<std::string> words;
  for (int index = 0; index < bag.wordBagSize(); ++index) words.push_back(bag.giveUsAWord(index));
  return words;
}
