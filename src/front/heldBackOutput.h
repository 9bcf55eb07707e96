// What an action prints while it holds the bag's lock, held back and printed
// once the lock is let go: a reader who is slow, or stopped (a pager left on
// its first page, a terminal stopped with Ctrl-S), then holds up nobody but
// this lextumbler.
#ifndef LEXTUMBLER_HELD_BACK_OUTPUT_H
#define LEXTUMBLER_HELD_BACK_OUTPUT_H

#include <memory>
#include <ostream>

// While a heldBackOutput lives, what is written to out and to err is kept
// in memory, in the order written. When it goes, the streams write to where
// they wrote before, and what was kept is handed on there in that order:
// the same bytes to each stream, and each piece written to err after all
// that was written to out before it (and the other way round), as if
// nothing had been held back. It is not an error if nothing was written.
// Holds do not nest: the streams must not be held back twice at once.
class heldBackOutput {
 public:
  // Holds nothing back when holdBack is false: for output that nobody reads
  // slowly (see writesNeverWaitOnAReader), which then costs no memory.
  heldBackOutput(std::ostream& out, std::ostream& err, bool holdBack = true);
  heldBackOutput(const heldBackOutput&) = delete;
  heldBackOutput& operator=(const heldBackOutput&) = delete;
  ~heldBackOutput();

 private:
  // Hands on what is kept now.
  void release();

  struct keptOutput;
  std::unique_ptr<keptOutput> kept;
};

// Whether a write to the open descriptor fd never waits on a reader: a
// regular file, or /dev/null. A pipe, a terminal or a socket may wait.
bool writesNeverWaitOnAReader(int fd);

#endif
