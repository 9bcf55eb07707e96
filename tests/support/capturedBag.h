// A word bag whose trace and messages the test reads, and the bag's words as
// its operations give them.
#ifndef LEXTUMBLER_TEST_CAPTURED_BAG_H
#define LEXTUMBLER_TEST_CAPTURED_BAG_H

#include <sstream>
#include <string>
#include <vector>

#include "lextumbler.h"

// A bag that starts with the given words, its draw trace captured in trace
// and its messages about files in messages.
struct capturedBag {
  std::ostringstream trace;
  std::ostringstream messages;
  lextumbler bag{trace, messages};

  explicit capturedBag(const std::vector<std::string>& words = {}) {
    for (const std::string& word : words) bag.addOneWord(word);
  }
};

// The words in a bag, in its current order, as giveUsAWord gives them; so
// words drawn but not yet settled do not count.
std::vector<std::string> wordsOf(lextumbler& bag);

#endif
