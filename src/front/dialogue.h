// The console dialogue: the banner, the menu loop with its two actions (A
// appends a file's words to the bag, N draws words into a new output file),
// and the farewell. The bag lives in "thing3.txt" in the working folder, or
// in the file the settings name, and is written back after every action.
#ifndef LEXTUMBLER_DIALOGUE_H
#define LEXTUMBLER_DIALOGUE_H

#include <ctime>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

// Where the dialogue reads its answers, writes its lines and its messages
// about files, and reads the clock (which seeds the draw and names the
// output files).
struct console {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  std::function<std::time_t()> clock;
  // True when a person reads out at a terminal: each draw whose output file
  // was written then also prints "the words are in <name>", the name the
  // file was saved under, right after the bag's new size. Nothing else
  // changes.
  bool namesOutputFiles = false;
  // False when out and err lead where a write never waits on a reader
  // (regular files, /dev/null): what an action prints then goes out as it
  // is written, for nobody can be held up by it, rather than being held
  // back until the bag's lock is let go. The bytes are the same either way.
  bool outputMayWait = true;
};

// What a run, of the dialogue or of a command, may be given: the file the
// bag lives in and the seed of its draws.
struct programSettings {
  // Named in the dialogue's lines as "the resource file".
  std::string bagFileName = "thing3.txt";
  // When absent, the draws are seeded with the second the run started.
  std::optional<unsigned> seed;

  // The seed of a run that starts at now: the same seed, and so the same
  // draws, for the dialogue and for a single command.
  unsigned seedAt(std::time_t now) const { return seed ? *seed : static_cast<unsigned>(now); }
};

// Runs the whole dialogue on the bag file the settings name, with the draws
// seeded as they say, and returns the exit code, always 0. Ties in and err
// to out, so that what was printed shows before each read and message. When
// the input ends at any question, the dialogue says goodbye there and leaves
// the action that was asked about undone.
//
// Each action holds the bag's lock from its last answer to the end of its
// write-back and starts from the bag as it is on disk, so that other
// lextumblers and editors lose nothing. A closed standard output ends the
// dialogue at its next question, as at the end of the input, where SIGPIPE
// is only noted (outliveClosedOutput in heldSignals.h, which the program
// sets at its start).
int runDialogue(console& theConsole, const programSettings& settings);
// The dialogue on "thing3.txt", seeded with the clock.
int runDialogue(console& theConsole);

#endif
