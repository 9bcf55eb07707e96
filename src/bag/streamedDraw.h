// A draw straight from the bag file, for bags too large to hold in memory:
// the words stay in the file, and only which of them were drawn is kept in
// memory, one bit a word, and then the drawn words themselves.
//
// It draws exactly what the in-memory bag draws with the same generator
// (lextumbler::takeRandomWordsFromBag): each draw takes the word at
// rand() % size among the words still in the bag, in bag order, and the
// drawing stops when the bag is empty. The drawn words come out byte for
// byte as the in-memory bag writes them. The new bag is the file without
// the drawn words and the white space right after each: every other byte
// stays as it was, so that undo can put back exactly what went.
//
// The file is read from its start by each of two passes: the count the
// draw is made with, and writeNewBagTo, which writes the new bag and keeps the drawn words on the
// way, before they go to their output. (Only when the output fails is the
// file read a third time, to write every word back.) Memory:
// about one bit for every word of the bag, plus the drawn words and a few
// machine words for each; nothing else grows with the bag.
#ifndef LEXTUMBLER_STREAMED_DRAW_H
#define LEXTUMBLER_STREAMED_DRAW_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "blockWriter.h"
#include "liveEntryIndex.h"
#include "removedPieces.h"
#include "stepOutcome.h"
#include "wordLayouts.h"

class streamedDraw {
 public:
  // A draw from bagFd, a regular file open for reading, or -1 for a bag
  // that has no file yet (an empty bag), whose words the first pass counted
  // (bagAction::countWordsOfFile). The caller keeps it open and unchanged
  // (under the bag's lock) until the draw is done.
  streamedDraw(int bagFd, std::size_t wordCount) : bagFd(bagFd), wordCount(wordCount) {}
  streamedDraw(const streamedDraw&) = delete;
  streamedDraw& operator=(const streamedDraw&) = delete;

  std::size_t bagSize() const { return wordCount; }

  // Draws up to wanted words, one rand() each, as the in-memory bag does;
  // stops when the bag is empty. It is not an error if wanted is 0 or less,
  // or the bag empty: nothing is drawn and rand() not called. Called once.
  // Throws std::bad_alloc when the index does not fit in memory.
  void draw(long long wanted);
  std::size_t drawnCount() const { return slotOfDraw.size(); }

  // Puts every drawn word back at its place: the words kept are forgotten,
  // and the new bag holds every word of the file again.
  void putBackDrawnWords();

  // The second pass: reads the file from its start, writes every byte of it
  // to newBag but the drawn words and the white space right after each, and
  // keeps the drawn words for writeDrawnWordsTo and what went for
  // piecesTaken. Fails with the read's cause when a read fails, and with
  // ESTALE when the file no longer holds the words counted (it changed in
  // between). newBag may be left half-written then. After putBackDrawnWords
  // every word stays, and none is kept.
  // Throws std::bad_alloc when the drawn words do not fit in memory.
  stepOutcome writeNewBagTo(blockWriter& newBag);

  // The second pass for a draw that takes no word from the file (draw
  // --keep): keeps the drawn words as writeNewBagTo does, and writes nothing.
  // Fails as writeNewBagTo.
  stepOutcome pickOutDrawnWords();

  // Writes the drawn words in the order drawn, in the layout, finished (see
  // wordLayouts.h). After writeNewBagTo succeeded.
  void writeDrawnWordsTo(blockWriter& output, const wordLayout& layout) const;

  // What writeNewBagTo left out of the new bag, and where, in file order:
  // what undo puts back. Runs of drawn words next to each other are one
  // piece. After writeNewBagTo succeeded.
  const removedPieces& piecesTaken() const { return taken; }
  // The same, handed over rather than copied, for what undo keeps: the draw
  // holds no piece after, until its next writeNewBagTo.
  removedPieces handOverPiecesTaken() { return std::move(taken); }

 private:
  const int bagFd;
  const std::size_t wordCount;
  // Which words of the file are still in the bag.
  liveEntryIndex stillInBag;
  // For each draw, in draw order: the word's position in the file; after
  // writeNewBagTo, its place among the drawn words in file order.
  std::vector<std::size_t> slotOfDraw;
  // The drawn words in file order, one after another, and where each ends.
  std::string drawnBytes;
  std::vector<std::size_t> drawnWordEnds;
  removedPieces taken;
};

#endif
