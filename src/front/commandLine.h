// lextumbler's command line: options for the dialogue, and one-shot commands
// that scripts can use without typing answers.
//
//   lextumbler [--bag FILE] [--seed N]                    the dialogue
//   lextumbler [--bag FILE] add [--text] FILE...
//   lextumbler [--bag FILE] [--seed N] draw N [--lines] [--stdout]
//   lextumbler [--bag FILE] count
//   lextumbler [--bag FILE] undo
//   lextumbler [COMMAND] --help                           also -h
//   lextumbler --version                                  also -V
//
// As GNU programs take them, options may stand anywhere, before the command
// or after it, up to a "--", after which every argument is an operand.
// Each command works as one action of the
// dialogue does: it takes the bag's lock and acts on the bag as its file
// holds it at that moment, so a command run while a dialogue is open on the
// same bag loses nothing. The commands read the file as they go rather than
// loading its words: count counts it, add copies its bytes and writes the
// new words after them, draw writes the new bag in one more pass.
#ifndef LEXTUMBLER_COMMAND_LINE_H
#define LEXTUMBLER_COMMAND_LINE_H

#include <iostream>
#include <string>
#include <vector>

#include "dialogue.h"
#include "wordLayouts.h"

// What the arguments ask for.
struct commandLineRequest {
  enum class action { dialogue, add, draw, count, undo, help, version, usageError };
  action asked = action::dialogue;
  // help: the command whose own usage is asked for; the dialogue stands for
  // the whole usage.
  action helpAbout = action::dialogue;
  // The bag file and the seed, for the dialogue and for every command.
  programSettings settings;
  // add: the files whose words are added, in the order given.
  std::vector<std::string> files;
  // draw: at most this many words, in a layout (its lengthSeed left for the
  // draw to give), to standard output or to a new output file.
  int wordsWanted = 0;
  wordLayout layout;
  bool toStandardOutput = false;
  // draw -o: the output file's name, taken whole or not at all; "" for a
  // new name after the current time.
  std::string outputName;
  // draw --keep: the words are copied, and the bag stays as it is.
  bool keepsTheBag = false;
  // add --text: files that hold a NUL byte are added too.
  bool binaryFilesAdded = false;
};

// Reads the arguments; argv[0] is not looked at, and messages name the
// program "lextumbler". No arguments ask for the dialogue with its usual
// settings. A count above the largest possible bag asks for every word. An
// argument such as "-1" is an operand, never options.
//
// --help anywhere asks for the usage of the command named (the whole usage
// without one), and nothing else on the line is looked at but the command's
// name: an unknown command is the one usage error it meets. --version asks
// for the version whatever the operands say; help wins over version.
//
// A usage error gives action::usageError: an unknown option or command, an
// option's missing or bad value (a seed outside 0 to 4294967295, an empty
// bag file name), and, unless help or version is asked for, --lines or
// --stdout without draw, a missing or extra operand (count and undo take
// none), or a count that is not a whole number, or --text without add. It
// is reported on err, followed by a hint to --help; an argument it repeats,
// getopt's messages included, is shown as quotedArgument shows it
// (nameQuoting.h), so that none of its bytes reaches the terminal as an
// escape code.
commandLineRequest readCommandLine(int argc, char* const argv[], std::ostream& err);

// Carries out any request but the dialogue (runDialogue runs that) and
// returns the exit status: 0 when it succeeded; 1 when a file could not be
// read or written, standard output included, the bag's folder does not
// exist, a file to add was left out (see below), or the bag had no word to
// draw, each reported on io.err as "lextumbler: FILE: cause"; 2 for a usage
// error, which readCommandLine has reported.
//
// add takes the file "-" to be standard input, read whole before the bag's
// lock is taken unless it is a regular file at its start, into a copy beside
// the bag that stops before the free space there falls below the bag's size
// plus 64 MiB (see inputCopy.h); FIFOs and devices named are copied alike.
// It leaves out, each with its message and exit status 1, every file that
// is the bag itself, by device and inode ("lextumbler: FILE: input file is
// the bag"), that holds a NUL byte unless binaryFilesAdded ("lextumbler:
// FILE: binary file; use --text to add it anyway"), or whose copy would not
// fit ("lextumbler: FILE: input too large for the free space beside the
// bag") or could not be made ("lextumbler: FILE: cannot copy into FOLDER:
// cause"); the other files are still added. It is not an error to name "-"
// more than once: its words are added once.
//
// count, and draw of one word or more, print their result on standard
// output; when it cannot take writes (closed at start, see
// standardStreams.h), they refuse before the lock is taken, as
// "lextumbler: standard output: Bad file descriptor", exit 1, and nothing
// is drawn. add prints nothing there, and works as usual.
//
// undo puts the words of the bag's last draw back, each at its place, and
// removes that draw's output file; it prints nothing on standard output.
// When there is no draw to undo, or the bag or the output changed since
// the draw, it says so on io.err, as "lextumbler: FILE: why", returns 1,
// and changes nothing.
//
// A draw that took every word of the bag says so on io.err, as
// "lextumbler: BAG: drew all N words; the bag is empty", and succeeds.
//
// Commands print no trace. draw --stdout writes its words straight to
// descriptor 1, with SIGPIPE ignored from the program's start (main.cpp),
// so that a reader that has gone shows as a failed write; the words then
// stay in the bag. Words that the
// descriptor took have left the bag, whether its reader read them or not.
// A draw whose output failed still writes the bag back, as the dialogue
// does.
int runCommand(const commandLineRequest& request, console& io);

#endif
