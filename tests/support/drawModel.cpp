/*
 * Replays draws on a plain vector. Every draw ends in takeWordWithValue, which changes words and
 * trace together, and drawGeneration cuts its own part out of that running trace. Seeded values
 * are stored at construction, so later calls of rand() do not disturb them.
 */
#include "drawModel.h"

#include <cstdlib>
#include <stdexcept>

#include "dialogueTexts.h"

drawModel::drawModel(wordList words) : words(std::move(words)) {}

drawModel::drawModel(wordList words, unsigned seed) : words(std::move(words)) {
  std::srand(seed);
  // Needs this->, as the parameter words has been moved from and is empty.
  for (std::size_t draw = 0; draw < this->words.size(); ++draw) seededValues.push_back(std::rand());
  std::srand(seed);
}

std::string drawModel::takeWordWithValue(int generatorValue) {
  if (words.empty()) {
    trace += " there are no more words in the bag! \n";
    return "";
  }
  const std::size_t size = words.size();
  // With 12 words, a value of 30 gives index 6.
  const std::size_t index = static_cast<std::size_t>(generatorValue) % size;
  trace += "number of available words = " + std::to_string(size) +
           "\nindex = " + std::to_string(index) + "\n";
  std::string word = words[index];
  words.erase(words.begin() + static_cast<std::ptrdiff_t>(index));
  return word;
}

std::string drawModel::takeRandomWord() {
  // Tested first, so an empty bag uses up no seeded value.
  if (words.empty()) return takeWordWithValue(0);
  if (nextValue == seededValues.size()) {
    throw std::logic_error("the draw model was seeded for fewer draws");
  }
  return takeWordWithValue(seededValues[nextValue++]);
}

drawOutcome drawModel::drawGeneration(long long wanted) {
  drawOutcome generation;
  const std::size_t traceBefore = trace.size();
  bool ranEmpty = false;
  for (long long draw = 0; draw < wanted && !ranEmpty; ++draw) {
    // A bag already empty still yields one empty word before the loop stops.
    generation.drawn.push_back(takeRandomWord());
    ranEmpty = words.empty();
  }
  generation.trace = trace.substr(traceBefore) + (ranEmpty ? bagRanEmpty : "");
  return generation;
}
