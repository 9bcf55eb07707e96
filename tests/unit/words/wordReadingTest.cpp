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
