/*
 * Writes the shaped layouts, lines and sentences, as a stream: a separator goes before a word, not
 * after it, since only the next word shows that one is needed. Counters carry the state from word
 * to word, so finish() must come last, to close a sentence cut short and end the line.
 */
#include "wordLayouts.h"

void layoutWriter::writeShaped(const char* word, std::size_t length) {
  if (layout.kind == wordLayout::shape::lines) {
    // A full line is ended only when another word comes: with 2 words to a line, a third word
    // brings the line end before it.
    if (wordsWritten > 0 && onLine == layout.wordsPerLine) {
      writer.write('\n');
      onLine = 0;
      if (layout.linesPerStanza > 0 && ++linesInStanza == layout.linesPerStanza) {
        writer.write('\n');
        linesInStanza = 0;
      }
    } else if (wordsWritten > 0) {
      writer.write(' ');
    }
    writer.write(word, length);
    ++onLine;
    ++wordsWritten;
    return;
  }
  const bool inParagraphs = layout.sentencesPerParagraph.least > 0;
  if (wordsLeftInSentence > 0) {
    writer.write(' ');
    writer.write(word, length);
  } else {
    // The count starts at 0, so the first sentence draws a paragraph length too, while
    // wordsWritten keeps a break from preceding it.
    const bool paragraphEnds = inParagraphs && sentencesLeftInParagraph == 0;
    if (wordsWritten > 0) writer.write(paragraphEnds ? "\n\n" : " ", paragraphEnds ? 2 : 1);
    if (paragraphEnds) sentencesLeftInParagraph = lengthWithin(layout.sentencesPerParagraph);
    if (inParagraphs) --sentencesLeftInParagraph;
    wordsLeftInSentence = lengthWithin(layout.wordsPerSentence);
    // Only the byte a to z is made a capital: any other first byte, of a
    // digit, a sign or a character of several bytes, stays as it is.
    if (length > 0) {
      const char first = word[0];
      writer.write(first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first);
      writer.write(word + 1, length - 1);
    }
  }
  ++wordsWritten;
  if (--wordsLeftInSentence == 0) writer.write('.');
}

int layoutWriter::lengthWithin(const lengthBounds& bounds) {
  // The 1 makes most reachable: bounds 4 and 12 span 9, so a value of 20 gives 4 + 20 % 9 = 6.
  const auto span = static_cast<std::uint32_t>(bounds.most - bounds.least) + 1;
  return bounds.least + static_cast<int>(static_cast<std::uint32_t>(lengths()) % span);
}

void layoutWriter::finish() {
  if (!layout.isShaped() || wordsWritten == 0) return;
  // The last sentence may end short of its length: it still ends.
  if (layout.kind == wordLayout::shape::sentences && wordsLeftInSentence > 0) writer.write('.');
  writer.write('\n');
}

void writeInLayout(blockWriter& writer, const std::vector<std::string>& words,
                   const wordLayout& layout, std::size_t from) {
  layoutWriter inLayout(writer, layout);
  for (std::size_t readOutWords = from; readOutWords < words.size(); ++readOutWords) {
    inLayout(words[readOutWords]);
  }
  inLayout.finish();
}

void writeInLayout(blockWriter& writer, const std::vector<std::string>& words, int wordsPerLine,
                   std::size_t from) {
  // Any count but wordsPerFormattedLine gives the plain layout.
  writeInLayout(writer, words, wordLayout::byWordsPerLine(wordsPerLine), from);
}
