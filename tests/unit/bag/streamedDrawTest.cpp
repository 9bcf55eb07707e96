// A draw streamed from the bag file and committed by the action path gives
// what the in-memory bag gives with the same seed: the same words left in
// the same order, the same output byte for byte, and a new bag file that is
// the old one without the drawn words and the white space right after each,
// whatever the bag's size around the index's word and block boundaries, its
// white space, or a word longer than a read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "bagAction.h"
#include "capturedBag.h"
#include "recordedReport.h"
#include "scratchFolder.h"
#include "streamedDraw.h"
#include "wordLayouts.h"
#include "wordLists.h"
#include "wordReading.h"

namespace {

// Words separated by every kind of white space, with none after the last.
std::string untidyBag(int count) {
  static const char* const separators[] = {" ", "\t", "\n", "  ", "\r\n", "\v\f"};
  std::string bag = "\n";
  for (int word = 1; word <= count; ++word) {
    bag += "w" + std::to_string(word);
    if (word < count) bag += separators[word % 6];
  }
  return bag;
}

struct drawnFiles {
  std::string bag;
  std::string output;
};

drawnFiles drawnInMemory(const std::string& bagText, int wanted, unsigned seed, bool tenToALine) {
  writeFile("memory.txt", bagText);
  capturedBag bag;
  capturedBag selected;
  bag.bag.loadWords("memory.txt");
  std::srand(seed);
  EXPECT_TRUE(bag.bag.takeRandomWordsFromBag(wanted, selected.bag));
  EXPECT_TRUE(tenToALine ? selected.bag.saveFormatWords("memory-output.txt")
                         : selected.bag.saveWords("memory-output.txt"));
  EXPECT_TRUE(bag.bag.syncResource("memory.txt"));
  return {readFile("memory.txt"), readFile("memory-output.txt")};
}

drawnFiles drawnFromTheFile(const std::string& bagText, int wanted, unsigned seed,
                            bool tenToALine) {
  writeFile("streamed.txt", bagText);
  recordedReport report;
  bagAction action(resolveBagPath("streamed.txt"), bagUse::changing, report.met);
  std::size_t wordCount = 0;
  EXPECT_TRUE(action.countWordsOfFile(wordCount));
  streamedDraw draw(action.openedBagFile(), wordCount);
  std::srand(seed);
  draw.draw(wanted);
  drawDestination destination;
  destination.layout = tenToALine ? wordLayout::formatted() : wordLayout::plain();
  destination.firstName = "streamed-output.txt";
  EXPECT_TRUE(action.commitDraw(draw, destination));
  EXPECT_EQ(report.reports(), std::vector<std::string>{});
  return {readFile("streamed.txt"), readFile("streamed-output.txt")};
}

TEST(streamedDrawFromTheFile, GivesTheBagFileAndOutputOfTheInMemoryBag) {
  // 64 words share a bit word of the index, 256 a block.
  const std::string longWord(wordReading::blockSize + 1000, 'x');
  const struct {
    std::string bag;
    int wanted;
  } cases[] = {
      {"solo ", 1},
      {plain(numberedWords("w", 63)), 10},
      {plain(numberedWords("w", 64)), 64},
      {untidyBag(65), 64},
      {untidyBag(255), 1},
      {plain(numberedWords("w", 256)), 255},
      {untidyBag(257), 300},
      {untidyBag(513), 40},
      {"a " + longWord + "\tb", 3},
      {"a " + longWord + "\tb", 1},
  };
  for (const auto& test : cases) {
    for (const bool tenToALine : {false, true}) {
      for (const unsigned seed : {1u, 1387585200u}) {
        SCOPED_TRACE(std::to_string(splitAtWhiteSpace(test.bag).size()) + " words, " +
                     std::to_string(test.wanted) + " wanted, seed " + std::to_string(seed) +
                     (tenToALine ? ", ten to a line" : ", plain"));
        scratchFolder here(scratchFolder::entered);
        const drawnFiles expected = drawnInMemory(test.bag, test.wanted, seed, tenToALine);
        const drawnFiles streamed = drawnFromTheFile(test.bag, test.wanted, seed, tenToALine);
        EXPECT_TRUE(splitAtWhiteSpace(streamed.bag) == splitAtWhiteSpace(expected.bag));
        EXPECT_TRUE(streamed.bag ==
                    bagWithoutDrawnWords(test.bag, splitAtWhiteSpace(expected.bag)));
        EXPECT_TRUE(streamed.output == expected.output);
        EXPECT_EQ(printable(streamed.output.substr(0, 300)),
                  printable(expected.output.substr(0, 300)));
      }
    }
  }
}

// Another program changed the file between the passes: the draw no longer
// knows which words it took, so neither its words nor a new bag come out.
TEST(streamedDrawFromTheFile, AFileThatNoLongerHoldsTheWordsCountedIsNotUsed) {
  const struct {
    const char* label;
    off_t cutTo;  // or -1 to add a word
  } changes[] = {{"a word less", 7}, {"a word more", -1}};
  for (const auto& change : changes) {
    SCOPED_TRACE(change.label);
    scratchFolder here(scratchFolder::entered);
    writeFile("thing3.txt", "one two three ");
    const fileDescriptor bagFile = openForReading("thing3.txt");
    std::size_t wordCount = 0;
    ASSERT_TRUE(countWordsIn(bagFile.get(), wordCount));
    streamedDraw draw(bagFile.get(), wordCount);
    draw.draw(1);
    if (change.cutTo >= 0) {
      ASSERT_EQ(::truncate("thing3.txt", change.cutTo), 0);
    } else {
      const fileDescriptor appending(::open("thing3.txt", O_WRONLY | O_APPEND | O_CLOEXEC));
      ASSERT_EQ(::write(appending.get(), "four ", 5), 5);
    }
    blockWriter discarded(-1);
    const stepOutcome written = draw.writeNewBagTo(discarded);
    EXPECT_FALSE(written);
    EXPECT_EQ(written.error(), ESTALE);
  }
}

}  // namespace
