#include "liveEntryIndex.h"

#include <algorithm>
#include <type_traits>

#include "bitCounting.h"

namespace {

constexpr std::size_t slotsPerWord = 64;
constexpr std::size_t wordsPerBlock = 4;
constexpr std::size_t slotsPerBlock = slotsPerWord * wordsPerBlock;

std::size_t lowestBit(std::size_t node) { return node & (~node + 1); }

inline __attribute__((always_inline)) int liveIn(std::uint64_t bits) {
  return __builtin_popcountll(bits);
}

// selectInByte[bits][rank]: the position of the rank-th set bit of a byte.
struct byteSelectTable {
  std::uint8_t position[256][8] = {};
  constexpr byteSelectTable() {
    for (int bits = 0; bits < 256; ++bits) {
      int rank = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if ((bits >> bit) & 1) position[bits][rank++] = static_cast<std::uint8_t>(bit);
      }
    }
  }
};
constexpr byteSelectTable selectInByte;

// The position of the live slot of the given rank within one word: halve
// the word until one byte is left, then look the bit up.
inline __attribute__((always_inline)) std::size_t slotInWord(std::uint64_t bits, std::size_t rank) {
  std::size_t offset = 0;
  for (int width = 32; width >= 8; width /= 2) {
    const std::uint64_t lowHalf = bits & ((std::uint64_t{1} << width) - 1);
    const std::size_t inLowHalf = static_cast<std::size_t>(liveIn(lowHalf));
    if (rank >= inLowHalf) {
      rank -= inLowHalf;
      bits >>= width;
      offset += static_cast<std::size_t>(width);
    } else {
      bits = lowHalf;
    }
  }
  return offset + selectInByte.position[bits & 0xFF][rank];
}

}  // namespace

WITH_BIT_COUNTING_INSTRUCTION void liveEntryIndex::reset(std::size_t size) {
  slots = size;
  live = size;
  liveBits.assign((size + slotsPerWord - 1) / slotsPerWord, ~std::uint64_t{0});
  if (size % slotsPerWord != 0) liveBits.back() = (std::uint64_t{1} << (size % slotsPerWord)) - 1;
  // Whole blocks only: the last one is padded with slots that are never live.
  liveBits.resize((liveBits.size() + wordsPerBlock - 1) / wordsPerBlock * wordsPerBlock, 0);
  const std::size_t blocks = liveBits.size() / wordsPerBlock;
  topStep = 1;
  while (topStep * 2 <= blocks) topStep *= 2;
  // Each node adds itself to its parent once: a Fenwick tree in O(blocks).
  blockCounts.assign(blocks + 1, 0);
  for (std::size_t node = 1; node <= blocks; ++node) {
    for (std::size_t word = 0; word < wordsPerBlock; ++word) {
      blockCounts[node] += liveIn(liveBits[(node - 1) * wordsPerBlock + word]);
    }
    const std::size_t parent = node + lowestBit(node);
    if (parent <= blocks) blockCounts[parent] += blockCounts[node];
  }
}

void liveEntryIndex::clear() {
  std::vector<std::uint64_t>().swap(liveBits);
  std::vector<std::int32_t>().swap(blockCounts);
  slots = 0;
  live = 0;
  topStep = 0;
}

WITH_BIT_COUNTING_INSTRUCTION std::size_t liveEntryIndex::slotOfLiveEntry(std::size_t rank) const {
  const std::size_t word = wordOfRank(blockCounts.data(), rank);
  return word * slotsPerWord + slotInWord(liveBits[word], rank);
}

WITH_BIT_COUNTING_INSTRUCTION std::size_t liveEntryIndex::takeLiveEntry(std::size_t rank) {
  const std::size_t word = wordOfRank(blockCounts.data(), rank);
  const std::size_t bit = slotInWord(liveBits[word], rank);
  liveBits[word] &= ~(std::uint64_t{1} << bit);
  --live;
  return word * slotsPerWord + bit;
}

template <typename countType>
inline __attribute__((always_inline)) std::size_t liveEntryIndex::wordOfRank(
    countType* counts, std::size_t& rank) const {
  // Walk down from the largest power of two: skip every node whose live
  // slots all come before the one wanted.
  const std::size_t blocks = blockCounts.size() - 1;
  std::size_t node = 0;
  for (std::size_t step = topStep; step > 0; step /= 2) {
    const std::size_t next = node + step;
    if (next > blocks) continue;
    // Without a branch that the processor would guess wrong half the time.
    const std::size_t count = static_cast<std::size_t>(counts[next]);
    const bool skip = count <= rank;
    // A node not skipped covers the block wanted: taking an entry lowers
    // exactly the counts that markTaken would.
    if constexpr (!std::is_const<countType>::value) counts[next] -= skip ? 0 : 1;
    node = skip ? next : node;
    rank -= skip ? count : 0;
  }
  // node + 1 is the 1-based node of the block that holds it, so node its index.
  std::size_t word = node * wordsPerBlock;
  for (;; ++word) {
    const std::size_t inWord = static_cast<std::size_t>(liveIn(liveBits[word]));
    if (rank < inWord) break;
    rank -= inWord;
  }
  return word;
}

std::size_t liveEntryIndex::nextLive(std::size_t from) const { return nextWith(from, 0); }

std::size_t liveEntryIndex::nextTaken(std::size_t from) const {
  return nextWith(from, ~std::uint64_t{0});
}

std::size_t liveEntryIndex::nextWith(std::size_t from, std::uint64_t flip) const {
  if (from >= slots) return slots;
  std::size_t word = from / slotsPerWord;
  // The slots wanted as set bits, those before from cleared.
  std::uint64_t wanted = (liveBits[word] ^ flip) & (~std::uint64_t{0} << (from % slotsPerWord));
  while (wanted == 0) {
    if (++word == liveBits.size()) return slots;
    wanted = liveBits[word] ^ flip;
  }
  return std::min(slots, word * slotsPerWord + static_cast<std::size_t>(__builtin_ctzll(wanted)));
}

void liveEntryIndex::markTaken(std::size_t slot) {
  if (!isLive(slot)) return;
  liveBits[slot / slotsPerWord] &= ~(std::uint64_t{1} << (slot % slotsPerWord));
  --live;
  addToBlock(slot / slotsPerBlock, -1);
}

void liveEntryIndex::markLive(std::size_t slot) {
  if (isLive(slot)) return;
  liveBits[slot / slotsPerWord] |= std::uint64_t{1} << (slot % slotsPerWord);
  ++live;
  addToBlock(slot / slotsPerBlock, +1);
}

void liveEntryIndex::addToBlock(std::size_t block, std::int32_t change) {
  for (std::size_t node = block + 1; node < blockCounts.size(); node += lowestBit(node)) {
    blockCounts[node] += change;
  }
}
