// The list a word bag must behave as under draws, done the literal way: a
// plain vector from which a draw erases the word at generatorValue % size,
// so that the words after it close up; with the trace the bag prints. Tests
// replay the bag's and the program's draws on it to know which words went
// where.
#ifndef LEXTUMBLER_TEST_DRAW_MODEL_H
#define LEXTUMBLER_TEST_DRAW_MODEL_H

#include <cstddef>
#include <string>
#include <vector>

#include "wordLists.h"

// What one generation of the dialogue drew: its trace, with the line that
// says the bag ran empty where it did, and the words in the order drawn
// (the empty word for a draw from an empty bag).
struct drawOutcome {
  std::string trace;
  wordList drawn;
};

class drawModel {
 public:
  // A model whose draws the caller hands their generator values.
  explicit drawModel(wordList words = {});

  // A model seeded as the program seeds the C library's generator: it takes
  // the values rand() gives after srand(seed), one for each draw from a
  // non-empty bag, for as many draws as the bag has words now. Leaves the
  // generator freshly seeded with seed, so that the code under test, run
  // next in this process, draws with the same values.
  drawModel(wordList words, unsigned seed);

  // The bag's list as it stands, and the trace of every draw so far.
  wordList words;
  std::string trace;

  // One draw, as the bag's takeRandomWordFromBag: from a non-empty bag the
  // word at generatorValue % size leaves and is returned, and the trace gets
  // the two lines of the draw; from an empty bag the trace gets the
  // empty-bag line and the empty word is returned.
  std::string takeWordWithValue(int generatorValue);

  // As takeWordWithValue, with the next of the seeded values. Throws
  // std::logic_error when they are used up.
  std::string takeRandomWord();

  // A generation as the dialogue draws it: up to wanted draws, stopping after
  // the one that leaves the bag empty. It is not an error if wanted is 0 or
  // less; nothing is drawn.
  drawOutcome drawGeneration(long long wanted);

 private:
  std::vector<int> seededValues;
  std::size_t nextValue = 0;
};

#endif
