/*
 * Builds the texts that tests put into files, takes such texts apart again and spells lists and
 * bytes out for messages. The functions share no state, so their order of calls is free. Three of
 * them, splitAtWhiteSpace, mixedBytes and bagWithoutDrawnWords, write out the same six white-space
 * bytes separately; these must stay alike, or generated bytes and expected results follow
 * different rules.
 */
#include "wordLists.h"

#include <random>

wordList numberedWords(const std::string& prefix, int count) {
  wordList words;
  for (int number = 1; number <= count; ++number) words.push_back(prefix + std::to_string(number));
  return words;
}

std::string plain(const wordList& words) {
  std::string text;
  for (const std::string& word : words) text += word + " ";
  return text;
}

std::string formatted(const wordList& words) {
  std::string text;
  // Positions count from zero, so the tenth word stands at 9; a list of twelve ends in a blank,
  // not a line end.
  for (std::size_t at = 0; at < words.size(); ++at) text += words[at] + (at % 10 == 9 ? "\n" : " ");
  return text;
}

wordList splitAtWhiteSpace(const std::string& bytes) {
  wordList words;
  std::string word;
  for (const char byte : bytes) {
    const bool white =
        byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
    if (!white) {
      word += byte;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

std::string joined(const wordList& words) {
  std::string all;
  for (std::size_t at = 0; at < words.size(); ++at) {
    if (at > 0) all += '|';
    all += words[at];
  }
  return all;
}

std::string printable(const std::string& bytes) {
  static const char hexDigits[] = "0123456789abcdef";
  std::string shown = "\"";
  for (const char c : bytes) {
    switch (c) {
      case '\n':
        shown += "\\n";
        break;
      case '\t':
        shown += "\\t";
        break;
      case '\r':
        shown += "\\r";
        break;
      case '\v':
        shown += "\\v";
        break;
      case '\f':
        shown += "\\f";
        break;
      case '\\':
        shown += "\\\\";
        break;
      default: {
        // Where char is signed, 0xff would be negative and index outside hexDigits; as unsigned,
        // 0x1b gives the digits 1 and b.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte < 127) {
          shown += c;
        } else {
          shown += "\\x";
          shown += hexDigits[byte >> 4];
          shown += hexDigits[byte & 15];
        }
      }
    }
  }
  return shown + "\"";
}

std::string mixedBytes(std::size_t size, std::size_t maxLength, unsigned seed) {
  // The length is given because the leading zero byte would otherwise end the text at once. The
  // literal is split so that the a is not read as one more hex digit of \xff.
  const std::string wordBytes(
      "\x00\x08\x0e\x1f!\x7f\x80\xff"
      "az,",
      11);
  const std::string whiteSpace(" \t\n\v\f\r");
  std::mt19937 random(seed);
  std::string bytes;
  while (bytes.size() < size) {
    for (std::size_t length = 1 + random() % maxLength; length > 0; --length) {
      bytes += wordBytes[random() % wordBytes.size()];
    }
    for (std::size_t length = 1 + random() % 3; length > 0; --length) {
      bytes += whiteSpace[random() % whiteSpace.size()];
    }
  }
  return bytes.substr(random() % 2);  // now and then starting inside a word
}

std::string bagWithoutDrawnWords(const std::string& bag, const wordList& kept) {
  const auto isSpace = [](char c) {
    return std::string(" \t\n\v\f\r").find(c) != std::string::npos;
  };
  std::string left;
  std::size_t nextKept = 0;
  std::size_t at = 0;
  while (at < bag.size() && isSpace(bag[at])) left += bag[at++];
  while (at < bag.size()) {
    std::size_t wordEnd = at;
    while (wordEnd < bag.size() && !isSpace(bag[wordEnd])) ++wordEnd;
    std::size_t end = wordEnd;
    while (end < bag.size() && isSpace(bag[end])) ++end;
    // Kept words are matched whole and in order: " a  b c" with only b kept gives " b ", since
    // leading white space stays and each word takes the white space after it along.
    if (nextKept < kept.size() && bag.compare(at, wordEnd - at, kept[nextKept]) == 0) {
      left += bag.substr(at, end - at);
      ++nextKept;
    }
    at = end;
  }
  return left;
}
