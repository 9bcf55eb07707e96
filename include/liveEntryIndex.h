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
  virtual ~liveEntryIndex() = default;

  // Starts over with size slots, all live, in O(size).
  void reset(std::size_t size);
  // Forgets every slot and gives the memory back.
  void clear();

  std::size_t size() const { return taken.size(); }
  std::size_t liveCount() const { return live; }
  bool isLive(std::size_t slot) const { return !taken[slot]; }

  // The slot of the live entry of the given rank, counted from 0 in slot
  // order. The caller passes rank < liveCount().
  std::size_t slotOfLiveEntry(std::size_t rank) const;

  // Mark a slot taken or live again. It is not an error to mark a slot that
  // is already so; nothing changes.
  void markTaken(std::size_t slot);
  void markLive(std::size_t slot);

 private:
  void add(std::size_t slot, std::int32_t change);

  // Fenwick tree over the live flags, 1-based: node i counts the live slots
  // in (i - lowest set bit of i, i].
  std::vector<std::int32_t> counts;
  std::vector<bool> taken;
  std::size_t live = 0;
};

#endif
