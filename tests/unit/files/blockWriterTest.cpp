// The block writer counts the white space it writes, in pieces large and
// small, so that a write-back knows how many words it wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "blockWriter.h"
#include "fileDescriptor.h"
#include "scratchFolder.h"
#include "wordLists.h"
#include "wordReading.h"

TEST(blockWriterCounts, WriterCountsTheWhiteSpaceWrittenInPiecesLargeAndSmall) {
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
