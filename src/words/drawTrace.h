// The trace that every draw prints: "number of available words = <size>"
// and "index = <index>", each with a line end.
#ifndef LEXTUMBLER_DRAW_TRACE_H
#define LEXTUMBLER_DRAW_TRACE_H

#include <cstddef>
#include <streambuf>

// The trace of draws, gathered so that millions of lines reach the stream in
// large pieces rather than a call each. The bag's size goes down by one a
// draw, so its digits are kept as text and counted down.
//
// A trace to no stream (out is null) gathers nothing and costs nothing.
class drawTrace {
 public:
  drawTrace(std::streambuf* out, int bagSize);
  drawTrace(const drawTrace&) = delete;
  drawTrace& operator=(const drawTrace&) = delete;

  // The lines of a draw at index from the bag as it stands; the bag is then
  // one word smaller.
  void addDraw(int index);

  // Hands the gathered lines to the stream.
  void flush();

 private:
  void countDown();

  std::streambuf* out;
  char sizeDigits[16] = {};
  std::size_t sizeLength = 0;
  char gathered[std::size_t{64} << 10];
  std::size_t used = 0;
};

#endif
