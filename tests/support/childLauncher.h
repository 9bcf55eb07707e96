// The one way the tests start a program in a child process: at the ends of
// pipes, or at a pseudo-terminal of its own. The child runs in a process
// group of its own (at a terminal, a session of its own), in the given
// folder, with the environment and the limits of the request, so that
// killing the group ends it with everything it started.
//
// What the caller then does with the streams (feeding, reading, waiting,
// killing) is the caller's: a run to its end (programRun), a run talked to
// step by step (runningProgram) or a session at a terminal (terminalSession).
#ifndef LEXTUMBLER_TEST_CHILD_LAUNCHER_H
#define LEXTUMBLER_TEST_CHILD_LAUNCHER_H

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "fileDescriptor.h"

// Where the child's standard streams go.
enum class childConsole {
  pipes,     // standard input, output and error are pipes (or a file, below)
  terminal,  // a new pseudo-terminal of 24 rows and 80 columns
};

// What a child takes on before its command runs.
struct childLimits {
  std::optional<uid_t> userId;  // switch to this user (and groupId), with extraGroups alone
  std::optional<gid_t> groupId;
  std::vector<gid_t> extraGroups;
  std::optional<rlim_t> fileSizeLimit;  // RLIMIT_FSIZE in bytes; SIGXFSZ is then ignored
  std::optional<mode_t> fileCreationMask;
};

struct launchRequest {
  std::vector<std::string> command;  // command[0] is looked up on PATH
  std::string workingFolder;
  std::vector<std::string> environment;  // the whole environment, "NAME=value"
  childConsole console = childConsole::pipes;
  // Standard input from these bytes, a rewound file the program may stop
  // reading early, rather than a pipe (or the terminal) that the test feeds.
  std::optional<std::string> inputBytes;
  // Standard output into a pipe also at a terminal.
  bool outputToPipe = false;
  // Standard output to /dev/null (with pipes): for runs whose trace nobody reads.
  bool discardOutput = false;
  // The pipe of standard output holds this many bytes, where the system allows.
  std::optional<int> outputPipeSize;
  // SIGPIPE back to its default and no signal blocked, whatever the test
  // runner ignores or blocks, so that the program meets a closed pipe as it
  // would from a shell.
  bool defaultSignals = false;
  childLimits limits;
  // Starts the line that says why a child could not run its command, on its
  // standard error (exit code 127).
  std::string failurePrefix = "launchChild";
};

// The test's ends of a started child. A stream the request did not make a
// pipe of is not open.
struct launchedChild {
  pid_t id = -1;
  fileDescriptor input;     // the writing end of standard input's pipe
  fileDescriptor output;    // the reading end of standard output's pipe
  fileDescriptor error;     // the reading end of standard error's pipe
  fileDescriptor terminal;  // the terminal's controlling side
};

// Starts the request's command. A command that cannot be started ends with
// exit code 127, saying why on its standard error where that is a pipe.
// Throws std::runtime_error when no pipe, terminal or process can be made.
launchedChild launchChild(const launchRequest& request);

// The pieces that running a test's own code in a child also needs.

// A pipe whose ends close on exec. Throws std::runtime_error when none can
// be made.
struct pipeEnds {
  fileDescriptor reading;
  fileDescriptor writing;
};
pipeEnds closingPipe();

// Writes every byte, or returns false at the first failed write. Safe in a
// child of a process with threads: it does not allocate.
bool writeAll(int fd, const char* bytes, std::size_t length);

// In a child: takes on the limits, and returns nullptr, or the name of the
// step that failed, with errno telling why.
const char* takeOn(const childLimits& limits);

#endif
