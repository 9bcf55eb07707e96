// Which entries of a list are still live, counted so that the entry of a
// given rank among the live ones is found in O(log n) steps. The word bag
// uses it to draw a word by its position in the bag's current order without
// moving the words behind it: drawn entries are only marked, and removed
// all at once later.
//
// Always: liveCount() equals the number of slots not marked taken.
#ifndef LEXTUMBLER_LIVE_ENTRY_INDEX_H
#define LEXTUMBLER_LIVE_ENTRY_INDEX_H

#include <cstddef>
#include <cstdint>
#include <vector>

class liveEntryIndex {
 public:
  liveEntryIndex() = default;

  // Starts over with size slots, all live, in O(size).
  void reset(std::size_t size);
  // Forgets every slot and gives the memory back.
  void clear();

  std::size_t size() const { return slots; }
  std::size_t liveCount() const { return live; }
  bool isLive(std::size_t slot) const { return (liveBits[slot / 64] >> (slot % 64)) & 1U; }

  // The slot of the live entry of the given rank, counted from 0 in slot
  // order. The caller passes rank < liveCount().
  std::size_t slotOfLiveEntry(std::size_t rank) const;

  // The first live, or taken, slot at or after from; size() when there is
  // none.
  std::size_t nextLive(std::size_t from) const;
  std::size_t nextTaken(std::size_t from) const;

  // Marks the live entry of the given rank taken, as markTaken of the slot
  // that slotOfLiveEntry finds, and returns that slot; in one walk down the
  // tree, which passes exactly the counts that the mark must lower. The
  // caller passes rank < liveCount().
  std::size_t takeLiveEntry(std::size_t rank);

  // Mark a slot taken or live again. It is not an error to mark a slot that
  // is already so; nothing changes.
  void markTaken(std::size_t slot);
  void markLive(std::size_t slot);

 private:
  void addToBlock(std::size_t block, std::int32_t change);
  // The first slot at or after from whose bit, flipped by flip, is set.
  std::size_t nextWith(std::size_t from, std::uint64_t flip) const;
  // The word of liveBits that holds the live slot of the given rank; rank
  // becomes its rank within that word. Given the counts to change (not
  // const), lowers those that count that slot, as taking it must.
  template <typename countType>
  std::size_t wordOfRank(countType* counts, std::size_t& rank) const;

  // One bit a slot, 256 slots a block; a Fenwick tree (1-based) counts the
  // live slots of the blocks: node i covers the blocks
  // (i - lowest set bit of i, i]. Both stay small enough for the processor's
  // caches even for millions of words, which is what makes a draw cheap.
  std::vector<std::uint64_t> liveBits;
  std::vector<std::int32_t> blockCounts;
  std::size_t topStep = 0;  // the largest power of two not above the blocks
  std::size_t slots = 0;
  std::size_t live = 0;
};

#endif
