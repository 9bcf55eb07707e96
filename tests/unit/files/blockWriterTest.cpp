// The block writer shows every byte it writes to a watcher, in pieces large
// and small, so that a write-back can count the white space it wrote, and
// from it the words.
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
  const std::string bytes = mixedBytes(3 * blockWriter::blockSize, 12, 5);
  const std::string longPiece(blockWriter::blockSize + 7, '\t');
  std::size_t expected = longPiece.size();
  for (const char byte : bytes)
    expected += std::string(" \t\n\v\f\r").find(byte) != std::string::npos;

  scratchFolder here(scratchFolder::entered);
  const fileDescriptor file(::open("out.txt", O_WRONLY | O_CREAT, 0600));
  blockWriter writer(file.get());
  std::size_t wordSpaceWritten = 0;
  writer.watchBytes([&](const char* written, std::size_t count) {
    wordSpaceWritten += wordReading::wordSpaceIn(written, count);
  });
  for (std::size_t at = 0; at < bytes.size(); at += 100) writer.write(bytes.substr(at, 100));
  writer.write(longPiece);
  writer.write(' ');
  writer.flush();
  EXPECT_EQ(wordSpaceWritten, expected + 1);
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(wordSpaceWritten, expected + 1);
}
