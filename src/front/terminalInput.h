// Answers typed by a person at a terminal, read through libedit one line at
// a time: the usual editing keys (arrows, Home and End, Backspace and
// Delete, Ctrl-A, Ctrl-E, Ctrl-K, Ctrl-U, Ctrl-W), this run's lines under Up
// and Down, Tab completing file and folder names, and the user's ~/.editrc
// (read last, so it may change any of these keys).
//
// Each finished line reaches the dialogue with its line end, exactly as a
// pipe would hand it over, so white space, several answers on one line and
// refused counts behave as they do from a pipe. The editing prompt is empty:
// the dialogue prints its questions itself.
//
// Ctrl-C at a prompt ends the program by its signal, as without libedit;
// libedit puts the terminal back in its normal mode first. Ctrl-D on an
// empty line ends the answers, and a line end follows the "^D" that libedit
// shows, so that whatever the dialogue says next starts a line of its own.
// Ctrl-Z stops the run with the terminal in its normal mode; when it goes on
// (fg), the pending question (the last whole line printed through screen())
// is shown again, and the typed part of the line under it.
#ifndef LEXTUMBLER_TERMINAL_INPUT_H
#define LEXTUMBLER_TERMINAL_INPUT_H

#include <istream>
#include <memory>
#include <string>
#include <vector>

class terminalInput {
 public:
  // Line editing on standard input, echoed on standard output, when both
  // are terminals. Null when either is not (libedit is then not started at
  // all) or when libedit cannot be set up; the caller then reads standard
  // input as it is.
  static std::unique_ptr<terminalInput> openIfBothEndsAreTerminals();

  terminalInput(const terminalInput&) = delete;
  terminalInput& operator=(const terminalInput&) = delete;
  // Ends libedit; the terminal is left in the mode it was found in.
  virtual ~terminalInput();

  // The typed lines, each ending in a line end. The stream ends at Ctrl-D
  // on an empty line, or when the terminal can no longer be read, and stays
  // ended. Lives as long as this object.
  std::istream& answers();

  // Standard output (std::cout's buffer), for the questions: every byte goes
  // on as it is, and the last whole line is kept, to be shown again after a
  // stop. Lives as long as this object.
  std::ostream& screen();

 private:
  class editedLines;
  class shownLines;
  terminalInput(std::unique_ptr<editedLines> lines, std::unique_ptr<shownLines> shown);

  std::unique_ptr<editedLines> lines;
  std::unique_ptr<shownLines> shown;
  std::istream typedAnswers;
  std::ostream questions;
};

// What Tab offers for a word typed so far: the entries of the folder that
// the word names up to its last '/' (the working folder when it has none)
// whose names start with the rest of the word, each given as the whole word
// to type (that folder part, then the name), sorted by byte. A folder, or a
// link to one, ends in '/'. Entries whose names start with '.' only when the
// rest starts with '.' too, never "." and "..", and never a name holding
// white space, which no answer can carry. Nothing is expanded: a "~" stays
// a "~", as the dialogue opens names as typed. It is not an error if the
// folder cannot be read; nothing is offered.
std::vector<std::string> fileNameCompletions(const std::string& typedWord);

#endif
