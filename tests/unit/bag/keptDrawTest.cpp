// What a draw keeps for undo is read back as it was written: whole, with
// every piece, large or small, and the checksum that the writer worked out
// before it wrote; and its head alone, however deep the output's folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bagPath.h"
#include "fileDescriptor.h"
#include "keptDraw.h"
#include "scratchFolder.h"

namespace {

struct keptDrawCase {
  const char* name;
  std::size_t folderDepth;       // names on the output folder's way
  std::size_t folderNameLength;  // bytes of each
  std::vector<std::size_t> pieceLengths;
};

// A draw to a file, its pieces of the lengths given, a blank after each.
keptDraw drawOf(const keptDrawCase& shape) {
  keptDraw draw;
  draw.bagInode = 12345;
  draw.bagSize = 678;
  draw.bagModifiedSeconds = -5;
  draw.bagModifiedNanoseconds = 999999999;
  draw.toFile = true;
  draw.outputInode = 4242;
  draw.outputSize = 77;
  draw.outputChecksum = "0123456789abcdef";
  draw.outputName = "Thu Dec 17 09:00:00 2026LT.txt";
  for (std::size_t step = 0; step < shape.folderDepth; ++step) {
    draw.outputFolder.push_back(
        std::string(shape.folderNameLength, static_cast<char>('a' + step % 26)));
  }
  std::uint64_t at = 0;
  for (std::size_t length : shape.pieceLengths) {
    draw.pieces.push_back(removedPiece{at, std::string(length, 'w') + " \n"});
    at += 3;
  }
  return draw;
}

void expectSameFields(const keptDraw& read, const keptDraw& written) {
  EXPECT_EQ(read.bagInode, written.bagInode);
  EXPECT_EQ(read.bagSize, written.bagSize);
  EXPECT_EQ(read.bagModifiedSeconds, written.bagModifiedSeconds);
  EXPECT_EQ(read.bagModifiedNanoseconds, written.bagModifiedNanoseconds);
  EXPECT_EQ(read.toFile, written.toFile);
  EXPECT_EQ(read.outputInode, written.outputInode);
  EXPECT_EQ(read.outputSize, written.outputSize);
  EXPECT_EQ(read.outputChecksum, written.outputChecksum);
  EXPECT_EQ(read.outputName, written.outputName);
  EXPECT_EQ(read.outputFolder, written.outputFolder);
}

const keptDrawCase keptDrawCases[] = {
    {"noPiece", 0, 0, {}},
    {"smallPieces", 3, 8, {1, 5, 14, 200}},
    // Pieces around and beyond the writer's runs of some kilobytes.
    {"piecesAroundARun", 2, 10, {65533, 65534, 65535, 70000, 1, 300000}},
    {"manySmallPieces", 1, 4, std::vector<std::size_t>(20000, 7)},
    // A way longer than the first read of a head.
    {"aFolderOfRareDepth", 90, 250, {3, 4}},
};

TEST(keptDrawFile, ReadsBackWhatItWroteWholeAndItsHeadAlone) {
  for (const keptDrawCase& shape : keptDrawCases) {
    SCOPED_TRACE(shape.name);
    const scratchFolder folder(scratchFolder::entered);
    folder.write("thing3.txt", "a b c ");
    const bagPath bag = resolveBagPath("thing3.txt");
    const keptDraw written = drawOf(shape);
    keptDrawFile kept(bag);
    ASSERT_TRUE(kept.write(written).succeeded());
    kept.keep();

    keptDraw whole;
    ASSERT_TRUE(keptDrawOf(readFile(kept.name()), whole));
    expectSameFields(whole, written);
    ASSERT_EQ(whole.pieces.size(), written.pieces.size());
    for (std::size_t piece = 0; piece < whole.pieces.size(); ++piece) {
      EXPECT_EQ(whole.pieces[piece].at, written.pieces[piece].at);
      EXPECT_EQ(whole.pieces[piece].bytes, written.pieces[piece].bytes);
    }

    const fileDescriptor opened(::open(kept.name().c_str(), O_RDONLY | O_CLOEXEC));
    keptDraw head;
    ASSERT_TRUE(keptDrawHeadOf(opened.get(), head));
    expectSameFields(head, written);
    EXPECT_TRUE(head.pieces.empty());
  }
}

TEST(keptDrawFile, AKeptDrawCutShortIsNotRead) {
  const scratchFolder folder(scratchFolder::entered);
  folder.write("thing3.txt", "a b c ");
  const bagPath bag = resolveBagPath("thing3.txt");
  keptDrawFile kept(bag);
  ASSERT_TRUE(kept.write(drawOf(keptDrawCases[2])).succeeded());
  kept.keep();
  const std::string text = readFile(kept.name());
  keptDraw read;
  EXPECT_FALSE(keptDrawOf(text.substr(0, text.size() - 1), read));
  // A head cut inside its folder's way.
  const keptDraw deep = drawOf(keptDrawCases[4]);
  keptDrawFile deepKept(bag);
  ASSERT_TRUE(deepKept.write(deep).succeeded());
  deepKept.keep();
  ASSERT_EQ(::truncate(deepKept.name().c_str(), 20000), 0);
  const fileDescriptor opened(::open(deepKept.name().c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(keptDrawHeadOf(opened.get(), read));
}

}  // namespace
