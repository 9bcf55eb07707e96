// The layouts of word files: the plain one (every word followed by one
// blank, no line end), which the bag file and plain outputs use, and the
// formatted one (ten words to a line).
#ifndef LEXTUMBLER_WORD_LAYOUTS_H
#define LEXTUMBLER_WORD_LAYOUTS_H

#include <cstddef>
#include <string>
#include <vector>

#include "blockWriter.h"

// Plain and resource layout: no line breaks at all.
constexpr int oneLongLine = 0;
constexpr int wordsPerFormattedLine = 10;

// Writes words one after another in a layout: each followed by a blank,
// except that a full line of wordsPerLine words ends in a line end instead.
class layoutWriter {
 public:
  layoutWriter(blockWriter& writer, int wordsPerLine)
      : writer(writer), wordsPerLine(wordsPerLine) {}
  void operator()(const std::string& word) { (*this)(word.data(), word.size()); }
  void operator()(const char* word, std::size_t length) {
    noneEmpty = noneEmpty && length != 0;
    writer.write(word, length);
    const bool endsLine = wordsPerLine > 0 && ++onLine == wordsPerLine;
    if (endsLine) onLine = 0;
    writer.write(endsLine ? '\n' : ' ');
  }
  // False when one of the words written was empty.
  bool wroteNoEmptyWord() const { return noneEmpty; }

 private:
  blockWriter& writer;
  const int wordsPerLine;
  int onLine = 0;
  bool noneEmpty = true;
};

// The words from position from on, in the layout.
void writeInLayout(blockWriter& writer, const std::vector<std::string>& words, int wordsPerLine,
                   std::size_t from = 0);

#endif
