#include "streamedDraw.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "progressLine.h"
#include "wordLayouts.h"
#include "wordReading.h"

void streamedDraw::draw(long long wanted) {
  if (wanted <= 0 || wordCount == 0) return;
  stillInBag.reset(wordCount);
  slotOfDraw.reserve(static_cast<std::size_t>(
      std::min<unsigned long long>(static_cast<unsigned long long>(wanted), wordCount)));
  for (; wanted > 0 && stillInBag.liveCount() > 0; --wanted) {
    const std::size_t index = static_cast<std::size_t>(std::rand()) % stillInBag.liveCount();
    slotOfDraw.push_back(stillInBag.takeLiveEntry(index));
  }
}

void streamedDraw::putBackDrawnWords() {
  stillInBag.clear();
  std::vector<std::size_t>().swap(slotOfDraw);
  std::string().swap(drawnBytes);
  std::vector<std::size_t>().swap(drawnWordEnds);
  removedPieces().swap(taken);
}

namespace {

// The words that start in a group.
inline std::size_t wordsBegunIn(std::uint64_t wordBytes, bool wordBefore) {
  const std::uint64_t starts = wordReading::wordEdges(wordBytes, wordBefore) & wordBytes;
  return static_cast<std::size_t>(__builtin_popcountll(starts));
}

}  // namespace

stepOutcome streamedDraw::pickOutDrawnWords() {
  // The words that stay are not wanted: an abandoned writer takes them and
  // writes nothing.
  blockWriter nowhere(-1);
  nowhere.abandon();
  return writeNewBagTo(nowhere);
}

void streamedDraw::writeDrawnWordsTo(blockWriter& output, const wordLayout& layout) const {
  layoutWriter inLayout(output, layout);
  for (const std::size_t place : slotOfDraw) {
    const std::size_t start = place == 0 ? 0 : drawnWordEnds[place - 1];
    inLayout(drawnBytes.data() + start, drawnWordEnds[place] - start);
  }
  inLayout.finish();
}

stepOutcome streamedDraw::writeNewBagTo(blockWriter& newBag) {
  std::string().swap(drawnBytes);
  std::vector<std::size_t>().swap(drawnWordEnds);
  removedPieces().swap(taken);
  if (bagFd < 0) {  // no file, so no word: nothing to write
    return wordCount == 0 ? stepOutcome::done() : stepOutcome::failedWith(ESTALE);
  }
  if (::lseek(bagFd, 0, SEEK_SET) != 0) return stepOutcome::ofFailedCall();
  // Shown at a terminal when it takes long; the pass is counted in the
  // bytes it reads.
  progressLine writing("writing", progressUnit::bytesRead, sizeToReadOf(bagFd));
  drawnWordEnds.reserve(slotOfDraw.size());
  // At most a piece a drawn word; room that is never used is never touched.
  taken.reserve(slotOfDraw.size());
  // Every byte stays but the drawn words and the white space right after
  // each, so a group of 64 bytes in which no drawn word begins, and that
  // follows no drawn word, is written as it is; any other byte by byte.
  std::size_t position = 0;  // the words begun so far
  std::size_t nextDrawn = slotOfDraw.empty() ? wordCount : stillInBag.nextTaken(0);
  std::uint64_t newBagSize = 0;  // the bytes written to newBag so far
  bool inWord = false;           // the last byte looked at belongs to a word
  bool inDrawnWord = false;      // and that word was drawn
  bool leaving = false;  // the last byte left the file: a drawn word or the white space after it
  const stepOutcome readThrough = forEachGroupIn(
      bagFd,
      [&](const char* bytes, long count, std::uint64_t wordBytes, bool wordBefore) {
        const std::size_t begun = wordsBegunIn(wordBytes, wordBefore);
        if (!leaving && nextDrawn >= position + begun) {
          if (position <= wordCount) newBag.write(bytes, static_cast<std::size_t>(count));
          newBagSize += static_cast<std::uint64_t>(count);
          position += begun;
          inWord = (wordBytes >> 63) != 0;
          return;
        }
        for (long at = 0; at < count; ++at) {
          const bool inWordNow = !isWordSpace(bytes[at]);
          if (inWordNow && !inWord) {  // a word starts
            inDrawnWord = position == nextDrawn;
            ++position;
            if (inDrawnWord) {
              nextDrawn = stillInBag.nextTaken(position);
              if (!leaving) taken.push_back(removedPiece{newBagSize, std::string()});
            }
            leaving = inDrawnWord;
          } else if (!inWordNow && inWord && inDrawnWord) {
            drawnWordEnds.push_back(drawnBytes.size());
            inDrawnWord = false;
          }
          if (leaving) {
            taken.back().bytes.push_back(bytes[at]);
            if (inWordNow) drawnBytes.push_back(bytes[at]);
          } else if (position <= wordCount) {
            newBag.write(bytes[at]);
            ++newBagSize;
          }
          inWord = inWordNow;
        }
      },
      [](const char*, const char*, bool) {}, &writing);
  if (!readThrough) return readThrough;
  // The last word, with no white space after it.
  if (inDrawnWord) drawnWordEnds.push_back(drawnBytes.size());
  if (position != wordCount || drawnWordEnds.size() != slotOfDraw.size()) {
    return stepOutcome::failedWith(ESTALE);
  }
  // The drawn words stand in file order; each draw learns its word's place.
  std::vector<std::size_t> drawnPositions(slotOfDraw);
  std::sort(drawnPositions.begin(), drawnPositions.end());
  for (std::size_t& slot : slotOfDraw) {
    slot = static_cast<std::size_t>(
        std::lower_bound(drawnPositions.begin(), drawnPositions.end(), slot) -
        drawnPositions.begin());
  }
  return stepOutcome::done();
}
