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
}

namespace {

// The words that start in a group.
inline std::size_t wordsBegunIn(std::uint64_t wordBytes, bool wordBefore) {
  const std::uint64_t starts = wordReading::wordEdges(wordBytes, wordBefore) & wordBytes;
  return static_cast<std::size_t>(__builtin_popcountll(starts));
}

// Whether a group is as the bag file's layout has it: each white space byte
// a blank, right after a word byte.
inline bool isInTheBagLayout(const char* bytes, long count, std::uint64_t wordBytes,
                             bool wordBefore) {
  const std::uint64_t ofGroup =
      count == wordReading::groupSize ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
  const std::uint64_t space = ~wordBytes & ofGroup;
  const std::uint64_t afterWord = (wordBytes << 1) | static_cast<std::uint64_t>(wordBefore);
  return (space & ~wordReading::blankBytesOfGroup(bytes, count)) == 0 && (space & ~afterWord) == 0;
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
  if (bagFd < 0) {  // no file, so no word: nothing to write
    return wordCount == 0 ? stepOutcome::done() : stepOutcome::failedWith(ESTALE);
  }
  if (::lseek(bagFd, 0, SEEK_SET) != 0) return stepOutcome::ofFailedCall();
  // Shown at a terminal when it takes long; the pass is counted in the
  // bytes it reads.
  progressLine writing("writing", progressUnit::bytesRead, sizeToReadOf(bagFd));
  drawnWordEnds.reserve(slotOfDraw.size());
  // A file that lextumbler wrote is mostly in the layout it writes, every
  // word followed by one blank. A group of 64 bytes in that layout, with no
  // drawn word in it, is written as it is; any other group byte by byte.
  std::size_t position = 0;  // the words begun so far
  std::size_t nextDrawn = slotOfDraw.empty() ? wordCount : stillInBag.nextTaken(0);
  bool inWord = false;    // the last byte looked at belongs to a word
  bool dropping = false;  // and that word was drawn
  const auto wordEnds = [&] {
    if (dropping) {
      drawnWordEnds.push_back(drawnBytes.size());
    } else if (position <= wordCount) {
      newBag.write(' ');
    }
    dropping = false;
  };
  const stepOutcome readThrough = forEachGroupIn(
      bagFd,
      [&](const char* bytes, long count, std::uint64_t wordBytes, bool wordBefore) {
        const std::size_t begun = wordsBegunIn(wordBytes, wordBefore);
        if (!dropping && nextDrawn >= position + begun &&
            isInTheBagLayout(bytes, count, wordBytes, wordBefore)) {
          newBag.write(bytes, static_cast<std::size_t>(count));
          position += begun;
          inWord = (wordBytes >> 63) != 0;
          return;
        }
        for (long at = 0; at < count; ++at) {
          const bool inWordNow = !isWordSpace(bytes[at]);
          if (inWordNow && !inWord) {  // a word starts
            dropping = position == nextDrawn;
            ++position;
            if (dropping) nextDrawn = stillInBag.nextTaken(position);
          } else if (!inWordNow && inWord) {
            wordEnds();
          }
          if (inWordNow && dropping) {
            drawnBytes.push_back(bytes[at]);
          } else if (inWordNow && position <= wordCount) {
            newBag.write(bytes[at]);
          }
          inWord = inWordNow;
        }
      },
      [](const char*, const char*, bool) {}, &writing);
  if (!readThrough) return readThrough;
  // The last word, with no white space after it.
  if (inWord) wordEnds();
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
