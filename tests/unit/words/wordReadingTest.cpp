// Word reading in groups of bytes against string extraction: every
// byte value, words that start or end at any place in a group or run over
// the end of a read block, and the count of words.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "capturedBag.h"
#include "fileDescriptor.h"
#include "programRun.h"
#include "scratchFolder.h"
#include "wordLists.h"
#include "wordReading.h"

namespace {

// The reading rule as the standard streams have it: string extraction in
// the classic locale.
std::vector<std::string> extractedWords(const std::string& bytes) {
  std::istringstream in(bytes);
  in.imbue(std::locale::classic());
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string everyByteValueInsideAWord() {
  std::string bytes;
  for (int value = 0; value < 256; ++value) bytes += std::string("ab") + char(value) + "c ";
  return bytes;
}

}  // namespace

TEST(wordReadingSplits, GroupsOfBytesSplitAsStringExtractionDoes) {
  const std::size_t block = wordReading::blockSize;
  const std::string cases[] = {
      everyByteValueInsideAWord(),
      mixedBytes(63, 5, 1),
      mixedBytes(64 * 5 + 1, 3, 2),
      mixedBytes(64 * 9, 70, 3),
      mixedBytes(block + 1000, 9, 4),  // words run over the end of the first block
      std::string(block - 1, 'x') + " y " + std::string(block + 1, 'z'),
  };
  scratchFolder here(scratchFolder::entered);
  for (const std::string& bytes : cases) {
    SCOPED_TRACE("size " + std::to_string(bytes.size()));
    writeFile("words.txt", bytes);
    const fileDescriptor file(::open("words.txt", O_RDONLY));
    ASSERT_TRUE(file.isOpen());
    std::size_t count = 0;
    ASSERT_TRUE(countWordsIn(file.get(), count));
    std::vector<std::string> words;
    ASSERT_TRUE(forEachWordIn(file.get(), [&](const char* word, std::size_t length) {
      words.emplace_back(word, length);
    }));
    const std::vector<std::string> expected = extractedWords(bytes);
    EXPECT_EQ(words, expected);
    EXPECT_EQ(count, expected.size());
  }
}

namespace {

// Every byte value as a word of its own, each followed by a blank.
std::string everyByteValueAlone() {
  std::string bytes;
  for (int value = 0; value < 256; ++value) bytes += std::string(1, char(value)) + " ";
  return bytes;
}

}  // namespace

// Each way of counting against the plain split, whole and cut in two at the
// edges of its steps, and the count of a file read block by block.
TEST(wordStartCounting, EveryWayCountsTheWordsOfThePlainSplit) {
  const std::size_t block = wordReading::blockSize;
  const std::string cases[] = {
      "",
      " \t\n\v\f\r",
      std::string("a b\tc\nd\ve\ff\rg"),
      "no final line end",
      std::string("\0\0 \xff\x80", 5),
      everyByteValueInsideAWord(),
      everyByteValueAlone(),
      std::string(63, 'x') + " y" + std::string(62, ' ') + "z",
      std::string(64, ' ') + "w" + std::string(127, ' ') + "v",
      mixedBytes(64 * 7 + 5, 9, 5),
      std::string(block - 1, 'x') + " y " + std::string(block + 1, 'z'),
      std::string(block, ' ') + "w",
  };
  scratchFolder here(scratchFolder::entered);
  for (const std::string& bytes : cases) {
    SCOPED_TRACE("bytes " + printable(bytes.substr(0, 40)) + ", size " +
                 std::to_string(bytes.size()));
    const std::size_t expected = splitAtWhiteSpace(bytes).size();
    const bool endsInWord = !bytes.empty() && !isWordSpace(bytes.back());
    for (const wordReading::wordStartCounter& way : wordReading::wordStartCountersHere()) {
      SCOPED_TRACE(way.name);
      bool wordBefore = false;
      EXPECT_EQ(way.countStarts(bytes.data(), bytes.size(), wordBefore), expected);
      EXPECT_EQ(wordBefore, endsInWord);
      for (const std::size_t cut :
           {std::size_t{1}, std::size_t{31}, std::size_t{32}, std::size_t{63}, std::size_t{64},
            std::size_t{65}, bytes.size() / 2, bytes.size() - 1}) {
        if (cut >= bytes.size()) continue;
        wordBefore = false;
        const std::size_t before = way.countStarts(bytes.data(), cut, wordBefore);
        const std::size_t after =
            way.countStarts(bytes.data() + cut, bytes.size() - cut, wordBefore);
        EXPECT_EQ(before + after, expected) << "cut at " << cut;
      }
    }
    writeFile("words.txt", bytes);
    const fileDescriptor file(::open("words.txt", O_RDONLY));
    ASSERT_TRUE(file.isOpen());
    std::size_t count = 0;
    ASSERT_TRUE(countWordsToTheEnd(file.get(), count));
    EXPECT_EQ(count, expected);
  }
}
