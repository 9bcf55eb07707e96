// Running code in another process, for what must not touch the test process
// itself: a command run to its end as a user runs it, started by the
// launcher (in a given folder, with scripted standard input, capturing
// standard output, standard error and how it ended), or a piece of the
// test's own code in a child process. Either may run as the user nobody,
// under a file size limit.
#ifndef LEXTUMBLER_TEST_PROGRAM_RUN_H
#define LEXTUMBLER_TEST_PROGRAM_RUN_H

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fileDescriptor.h"

// The unprivileged user (and group) that runs what permission bits must stop.
constexpr uid_t nobody = 65534;

// Why this process cannot run anything as the user nobody (it is not root,
// or the machine does not let root switch), or nothing when it can.
std::optional<std::string> whyNobodyCannotRun();

struct runRequest {
  std::vector<std::string> command;  // command[0] is looked up on PATH
  std::string standardInput;         // the exact bytes the program reads
  std::string workingFolder;
  std::vector<std::string> environmentToSet;  // "NAME=value", replaces an inherited NAME
  std::optional<uid_t> userId;  // run as this user (and groupId), with extraGroups alone
  std::optional<gid_t> groupId;
  std::vector<gid_t> extraGroups;
  std::optional<rlim_t> fileSizeLimit;     // RLIMIT_FSIZE in bytes; SIGXFSZ is then ignored
  std::optional<mode_t> fileCreationMask;  // umask of the run
  // A run that takes longer is ended: its whole process group gets SIGKILL.
  std::optional<std::chrono::milliseconds> timeLimit;
  // The first appearance of this text on standard output starts a stopwatch.
  std::string mark;
  // This long after the mark, the process of the run that executes killProgram
  // (the started command itself or any process below it) gets SIGKILL, if it
  // is still running then. Lets a test kill a program that a wrapper such as
  // faketime started, without killing the wrapper, which cleans up after it
  // (see scripts/remove-stale-faketime.sh for when it cannot).
  std::optional<std::chrono::microseconds> killDelay;
  std::string killProgram;  // absolute path of the executable to kill
};

struct runOutcome {
  std::string standardOutput;
  std::string standardError;
  int exitCode = -1;       // -1 when the process did not exit normally
  int killedBySignal = 0;  // the signal that ended it, if any
  bool timedOut = false;   // ended for taking longer than the time limit
  bool killSent = false;   // killProgram was found running and sent SIGKILL
  std::optional<std::chrono::microseconds> timeAfterMark;  // from the mark to the end
};

// Runs the command of the request to its end, in a process group of its
// own. A command that cannot be started ends with exit code 127 and says why
// on its standard error. Throws std::runtime_error when the harness itself
// cannot go on (no pipe, no fork).
runOutcome runCommand(const runRequest& request);

// Runs work in a child process and returns what it returned. asNobody
// switches the child to the user nobody first and hands it the working
// folder, so that permission bits count; fileSizeLimit, when not 0, caps the
// size of the files it writes, with SIGXFSZ ignored so that a write fails
// instead. Throws std::runtime_error when the child cannot be started or
// does not end normally.
struct childSettings {
  bool asNobody = false;
  long fileSizeLimit = 0;
};
std::string inChildProcess(const childSettings& settings, const std::function<std::string()>& work);

// The pieces of a run that the launcher (childLauncher.h) and the harnesses
// built on it (at a pseudo-terminal, or fed step by step) share.

// This process's environment with each of assignments ("NAME=value") in
// place of the variable it names.
std::vector<std::string> environmentWith(const std::vector<std::string>& assignments);

// An unlinked temporary file that holds bytes, rewound: a standard input
// that a program may stop reading early without blocking anybody.
fileDescriptor standardInputFile(const std::string& bytes);

#endif
