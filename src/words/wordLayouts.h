// The layouts of word files. The bag file and plain outputs put every word
// followed by one blank, with no line end; the formatted layout puts ten
// words to a line. A draw's output may instead take a shape: a number of
// words to a line, optionally in stanzas, or sentences, optionally in
// paragraphs.
//
// What always holds: a layout writes every word's bytes, in the order given.
// The plain, formatted and line layouts change no byte of a word; the
// sentence layouts make the first byte of a sentence's first word upper case
// when it is a to z, and append a full stop to the last word of every
// sentence. The shaped layouts (words to a line, sentences) end their output
// with one line end, and write nothing at all for no words.
#ifndef LEXTUMBLER_WORD_LAYOUTS_H
#define LEXTUMBLER_WORD_LAYOUTS_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "blockWriter.h"

// Plain and resource layout: no line breaks at all.
constexpr int oneLongLine = 0;
constexpr int wordsPerFormattedLine = 10;

// The largest number of words to a line, lines to a stanza, and words or
// sentences a sentence's or paragraph's bounds may give.
constexpr int largestLayoutValue = 1000000;

// How many words a sentence, or sentences a paragraph, holds: least to most,
// both counted, 1 <= least <= most <= largestLayoutValue.
struct lengthBounds {
  int least = 0;
  int most = 0;
  bool operator==(const lengthBounds& other) const {
    return least == other.least && most == other.most;
  }
};

constexpr lengthBounds usualWordsPerSentence{4, 12};
constexpr lengthBounds usualSentencesPerParagraph{3, 7};

// What a layout is; a value that a draw's output follows.
struct wordLayout {
  enum class shape {
    plain,      // each word followed by one blank
    formatted,  // the same, but a line end after every tenth word
    lines,      // wordsPerLine words to a line, every line ended
    sentences   // sentences of wordsPerSentence words on one line, or in paragraphs
  };
  shape kind = shape::plain;
  // lines: the words on each line, and the lines of each stanza (0: no
  // stanzas), an empty line standing between two stanzas.
  int wordsPerLine = 0;
  int linesPerStanza = 0;
  // sentences: the bounds of each sentence's length, and of each
  // paragraph's (least 0: no paragraphs, every sentence on one line).
  lengthBounds wordsPerSentence = usualWordsPerSentence;
  lengthBounds sentencesPerParagraph{0, 0};
  // sentences: seeds the generator of the lengths, std::mt19937, of its own
  // so that the draw's own generator is never called for them. A sentence's
  // length is drawn as it starts, after its paragraph's where it starts one,
  // each as least + value % (most - least + 1): the same on every platform.
  std::uint32_t lengthSeed = 0;

  static wordLayout plain() { return wordLayout(); }
  static wordLayout formatted() {
    wordLayout layout;
    layout.kind = shape::formatted;
    return layout;
  }
  // The plain or formatted layout by the number of words to a line: 0 or
  // wordsPerFormattedLine.
  static wordLayout byWordsPerLine(int wordsPerLine) {
    return wordsPerLine == wordsPerFormattedLine ? formatted() : plain();
  }
  // True for the layouts that end their output with a line end of their own.
  bool isShaped() const { return kind == shape::lines || kind == shape::sentences; }
};

// Writes words one after another in a layout. Words are handed over one at a
// time, so that a layout of millions of words needs no more memory than one;
// finish() then writes what ends the layout (the last full stop and line
// end of a shaped layout). Prints nothing; the writer remembers a failure.
class layoutWriter {
 public:
  layoutWriter(blockWriter& writer, const wordLayout& layout)
      : writer(writer),
        layout(layout),
        wordsPerLine(layout.kind == wordLayout::shape::formatted ? wordsPerFormattedLine
                                                                 : oneLongLine),
        lengths(layout.lengthSeed) {}
  layoutWriter(blockWriter& writer, int wordsPerLine)
      : layoutWriter(writer, wordLayout::byWordsPerLine(wordsPerLine)) {}

  void operator()(const std::string& word) { (*this)(word.data(), word.size()); }
  void operator()(const char* word, std::size_t length) {
    noneEmpty = noneEmpty && length != 0;
    if (layout.isShaped()) {
      writeShaped(word, length);
      return;
    }
    // The bag file's layout is written here for millions of words: kept short.
    writer.write(word, length);
    const bool endsLine = wordsPerLine > 0 && ++onLine == wordsPerLine;
    if (endsLine) onLine = 0;
    writer.write(endsLine ? '\n' : ' ');
  }
  // Ends the layout; called once, after the last word.
  void finish();
  // False when one of the words written was empty.
  bool wroteNoEmptyWord() const { return noneEmpty; }

 private:
  void writeShaped(const char* word, std::size_t length);
  // A length within bounds, from the layout's own generator.
  int lengthWithin(const lengthBounds& bounds);

  blockWriter& writer;
  const wordLayout layout;
  const int wordsPerLine;
  int onLine = 0;
  bool noneEmpty = true;
  // The shaped layouts: words written so far; lines: the lines ended in the
  // current stanza; sentences: the words left in the current sentence and
  // the sentences left in the current paragraph.
  std::size_t wordsWritten = 0;
  int linesInStanza = 0;
  int wordsLeftInSentence = 0;
  int sentencesLeftInParagraph = 0;
  std::mt19937 lengths;
};

// The words from position from on, in the layout, finished.
void writeInLayout(blockWriter& writer, const std::vector<std::string>& words,
                   const wordLayout& layout, std::size_t from = 0);
void writeInLayout(blockWriter& writer, const std::vector<std::string>& words, int wordsPerLine,
                   std::size_t from = 0);

#endif
