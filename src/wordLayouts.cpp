/*
 * Sends the words from a given position on through one fresh layoutWriter, so lines are counted
 * from there.
 */
#include "wordLayouts.h"

void writeInLayout(blockWriter& writer, const std::vector<std::string>& words, int wordsPerLine,
                   std::size_t from) {
  layoutWriter inLayout(writer, wordsPerLine);
  for (std::size_t readOutWords = from; readOutWords < words.size(); ++readOutWords) {
    inLayout(words[readOutWords]);
  }
}
