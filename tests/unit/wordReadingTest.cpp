// Word reading in groups of bytes against string extraction: every
// byte value, words that start or end at any place in a group or run over
// the end of a read block, and the count of words and of white space.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "blockWriter.h"
#include "fileDescriptor.h"
#include "wordReading.h"
#include "capturedBag.h"
#include "programRun.h"
#include "scratchFolder.h"
#include "wordLists.h"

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

// Words of 1 to maxLength bytes between runs of 1 to 3 white space bytes,
// both drawn from bytes next to the edges of white space (8, 14, 31, 33...)
// as well as from the six themselves.
std::string mixedBytes(std::size_t size, std::size_t maxLength, unsigned seed) {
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

std::string everyByteValueInsideAWord() {
  std::string bytes;
  for (int value = 0; value < 256; ++value) bytes += std::string("ab") + char(value) + "c ";
  return bytes;
}

}  // namespace

TEST(WordReading, GroupsOfBytesSplitAsStringExtractionDoes) {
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

TEST(WordReading, WriterCountsTheWhiteSpaceWrittenInPiecesLargeAndSmall) {
  const std::string bytes = mixedBytes(3 * wordReading::blockSize, 12, 5);
  const std::string longPiece(wordReading::blockSize + 7, '\t');
  std::size_t expected = longPiece.size();
  for (const char byte : bytes)
    expected += std::string(" \t\n\v\f\r").find(byte) != std::string::npos;

  scratchFolder here(scratchFolder::entered);
  const fileDescriptor file(::open("out.txt", O_WRONLY | O_CREAT, 0600));
  blockWriter writer(file.get());
  writer.countWordSpace();
  for (std::size_t at = 0; at < bytes.size(); at += 100) writer.write(bytes.substr(at, 100));
  writer.write(longPiece);
  writer.write(' ');
  EXPECT_EQ(writer.wordSpaceWritten(), expected + 1);
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(writer.wordSpaceWritten(), expected + 1);
}
