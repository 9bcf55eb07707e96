// How far a long step has come, for whoever is to be told: the code that
// reads and writes files counts its work a block at a time and tells the
// progress its caller handed it, if any. What is done with the count (a line
// at a terminal, say) is the caller's; the counting code knows no screen.
#ifndef LEXTUMBLER_PROGRESS_H
#define LEXTUMBLER_PROGRESS_H

#include <cstdint>

class progress {
 public:
  // count more units of the step's work are done: bytes read, or words
  // written, as the step that made it counts. Called once a block, never
  // once a word.
  virtual void advanceBy(std::uint64_t count) = 0;

 protected:
  progress() = default;
  progress(const progress&) = default;
  progress& operator=(const progress&) = default;
  ~progress() = default;
};

#endif
