// A line on standard error that tells a person at a terminal how far a long
// step has come (reading a word file, writing the bag back), as a
// percentage, redrawn in place and cleared when the step ends.
//
// Always: nothing is drawn where standard error is not a terminal, nor for
// a step that ends within quietFor of its start, so that everything a run
// prints away from a terminal stays byte for byte as it was. What the line
// costs the step it watches is an addition and a compare per report; the
// clock is read only once every bytesBetweenLooks or wordsBetweenLooks.
//
// A new long step: make a progressLine where the step's size is known, let
// it live as long as the step (it clears itself on every path out), and
// hand it as the progress of the reading and writing that the step does
// (the word reader's functions, blockWriter::copyFrom, a block watcher); any
// other loop calls advanceBy once a block (not once a word).
//
// As printed, in place at the start of the terminal's current line:
//   "lextumbler: reading 42%"    a word file, or the bag's file, read block by block
//   "lextumbler: reading 37 MB"  an input of unknown size (a pipe) copied, in
//                                megabytes of 1,000,000 bytes
//   "lextumbler: writing 42%"    the bag written back: counted in words from
//                                memory, in bytes read where the commands
//                                write it from its old file
// The line is cleared by overwriting it with blanks, so no terminal
// capability is needed.
#ifndef LEXTUMBLER_PROGRESS_LINE_H
#define LEXTUMBLER_PROGRESS_LINE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>

#include "progress.h"

// Where a progress line is drawn and how time passes for it; tests give
// their own clock and take what is shown.
struct progressScreen {
  bool isTerminal = false;  // false: nothing is ever drawn and the clock never read
  std::function<std::chrono::steady_clock::time_point()> now;
  // Puts bytes on the screen as they are. Called from a destructor too, so
  // the line hands it text of its own, never made anew on the heap.
  std::function<void(const char* bytes, std::size_t count)> show;

  // Standard error, a terminal or not as it is when asked, and the steady clock.
  static progressScreen standardError();
};

// What a step's work is counted in, which sets how often the clock is read.
enum class progressUnit {
  bytesRead,    // as the word reader reads them, one block at a time
  wordsWritten  // as a write-back counts them, one block at a time
};

// One step's line, told of the work done by whatever it is handed to.
class progressLine final : public progress {
 public:
  // A step that ends sooner is not shown at all.
  static constexpr std::chrono::milliseconds quietFor{1000};
  // The shown percentage changes at most this often.
  static constexpr std::chrono::milliseconds redrawEvery{250};
  // How much work passes between two reads of the clock.
  static constexpr std::uint64_t bytesBetweenLooks = std::uint64_t{4} << 20;
  static constexpr std::uint64_t wordsBetweenLooks = std::uint64_t{1} << 18;
  static constexpr std::uint64_t bytesInAMegabyte = 1000000;
  static constexpr std::uint64_t unknownSize = std::numeric_limits<std::uint64_t>::max();

  // A step of stepSize units, described by doing ("reading", a text that
  // outlives the line). A stepSize of 0 is never shown (a step that need
  // not be); unknownSize, for bytes read from a pipe, shows how many
  // megabytes are done.
  progressLine(const char* doing, progressUnit unit, std::uint64_t stepSize,
               progressScreen screen = progressScreen::standardError());
  // Clears the line if it was drawn.
  ~progressLine();
  progressLine(const progressLine&) = delete;
  progressLine& operator=(const progressLine&) = delete;

  // count more units are done. It is not an error to pass the step's size:
  // the line then shows 100%.
  void advanceBy(std::uint64_t count) override {
    done += count;
    if (done >= nextLook) look();
  }

 private:
  // Reads the clock and draws the line when it is due.
  void look();
  // value: the percentage, or the megabytes done where the size is unknown.
  void draw(std::uint64_t value);

  const char* const doing;
  const std::uint64_t stepSize;
  const std::uint64_t stride;    // units between looks
  const progressScreen shownOn;  // where the line is drawn
  std::uint64_t done = 0;
  std::uint64_t nextLook;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point lastDrawn;
  long long shown = -1;        // the value drawn; -1: nothing drawn
  std::size_t shownWidth = 0;  // of the widest line drawn
  // The line as drawn, and blanks to clear it: room for "\r", the text and
  // a closing "\r".
  char text[64];
};

// The size of the regular file open at fd, as the size of a step that reads
// it once; 0 (unknown, so never shown) for a pipe or a device, or when the
// size cannot be had.
std::uint64_t sizeToReadOf(int fd);

#endif
