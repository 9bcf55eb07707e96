// A program that a test talks to while it runs: its standard input is a pipe
// fed step by step, and its standard output is read as it comes, so that the
// test can wait for a question, change the files, and only then answer; or
// stop reading and close the pipe at a chosen byte. Also what several such
// runs on one folder need: a common start and an end within a deadline.
//
// Every wait has a deadline: a program that never prints what the test waits
// for fails that wait rather than hang the suite. A run that is still going
// when its runningProgram ends is killed with everything it started.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "childLauncher.h"
#include "lextumblerRun.h"
#include "programRun.h"
#include "scratchFolder.h"
#include "wordLists.h"

extern char** environ;

namespace runningPrograms {

using clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct runningProgramRequest {
  std::vector<std::string> command;  // command[0] is looked up on PATH
  std::string workingFolder;
  std::vector<std::string> environmentToSet = {"TZ=UTC"};  // "NAME=value"
  // Standard output goes to /dev/null: for runs whose trace nobody reads.
  bool discardOutput = false;
  // The pipe of standard output holds this many bytes, where the system
  // allows; a program that runs this far ahead of the test waits for it.
  std::optional<int> outputPipeSize;
};

class runningProgram {
 public:
  explicit runningProgram(const runningProgramRequest& request) {
    launchRequest launch;
    launch.command = request.command;
    launch.workingFolder = request.workingFolder;
    launch.environment = environmentWith(request.environmentToSet);
    launch.discardOutput = request.discardOutput;
    launch.outputPipeSize = request.outputPipeSize;
    launch.defaultSignals = true;
    launch.failurePrefix = "runningProgram";
    launchedChild launched = launchChild(launch);
    processId = launched.id;
    input = std::move(launched.input);
    output = std::move(launched.output);
    error = std::move(launched.error);
  }

  runningProgram(const runningProgram&) = delete;
  runningProgram& operator=(const runningProgram&) = delete;

  ~runningProgram() {
    if (!ended) {
      kill(-processId, SIGKILL);
      int status = 0;
      while (waitpid(processId, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  pid_t id() const { return processId; }

  // What the program printed so far on standard output and standard error.
  const std::string& standardOutput() const { return outcome.standardOutput; }
  const std::string& standardError() const { return outcome.standardError; }

  // Writes to its standard input. A program that has ended no longer reads:
  // then nothing is written, and the test process is not stopped by SIGPIPE.
  void send(const std::string& bytes) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    size_t sent = 0;
    while (input.isOpen() && sent < bytes.size()) {
      const ssize_t wrote = ::write(input.get(), bytes.data() + sent, bytes.size() - sent);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) break;
      sent += static_cast<size_t>(wrote);
    }
    const struct timespec noWait {};
    while (sigtimedwait(&pipeSignal, nullptr, &noWait) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }

  // The end of its standard input, as Ctrl-D on a console.
  void closeInput() { input.close(); }

  // Stops reading its standard output: its next write meets a closed pipe.
  void closeOutput() { output.close(); }

  // Reads standard output until text appears after everything that an
  // earlier waitFor matched. False when the output ends or the deadline
  // passes first.
  bool waitFor(const std::string& text, clock::duration patience = 60s) {
    const clock::time_point deadline = clock::now() + patience;
    for (;;) {
      const size_t at = outcome.standardOutput.find(text, matchedUpTo);
      if (at != std::string::npos) {
        matchedUpTo = at + text.size();
        return true;
      }
      if (!output.isOpen() || !readSome(deadline, std::string::npos)) return false;
    }
  }

  // Reads standard output until exactly count bytes of it have been taken
  // (not one more), or it ends, or the deadline passes.
  bool takeBytes(size_t count, clock::duration patience = 60s) {
    const clock::time_point deadline = clock::now() + patience;
    while (outcome.standardOutput.size() < count) {
      if (!output.isOpen() || !readSome(deadline, count - outcome.standardOutput.size()))
        return false;
    }
    return true;
  }

  // Closes its standard input, reads what is left of its output, and waits
  // for its end. A run that outlasts the deadline is killed with all it
  // started, and counts as timed out.
  runOutcome finish(clock::duration patience = 120s) {
    closeInput();
    const clock::time_point deadline = clock::now() + patience;
    while ((output.isOpen() || error.isOpen()) && clock::now() < deadline) {
      readSome(deadline, std::string::npos);
    }
    // Streams closed early (or a program that left children holding them)
    // still leave the end to wait for.
    while (!ended) {
      int status = 0;
      const pid_t done = waitpid(processId, &status, WNOHANG);
      if (done == processId) {
        ended = true;
        if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) outcome.killedBySignal = WTERMSIG(status);
      } else if (done < 0 && errno != EINTR) {
        break;
      } else if (clock::now() >= deadline && !outcome.timedOut) {
        outcome.timedOut = true;
        kill(-processId, SIGKILL);
      } else {
        const struct timespec pause { 0, 1000000 };
        nanosleep(&pause, nullptr);
      }
    }
    closeOutput();
    error.close();
    return outcome;
  }

 private:
  // Waits for either stream and takes what it has, at most limit bytes of
  // standard output. False when nothing is left to read or the deadline
  // passed.
  bool readSome(clock::time_point deadline, size_t limit) {
    if (!output.isOpen() && !error.isOpen()) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return false;
    struct pollfd streams[2] = {{output.get(), POLLIN, 0}, {error.get(), POLLIN, 0}};
    const int ready = poll(streams, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    bool progress = false;
    if (streams[0].revents != 0) {
      char buffer[4096];
      const size_t wanted = std::min(sizeof buffer, limit);
      const ssize_t got = ::read(output.get(), buffer, wanted);
      if (got > 0) outcome.standardOutput.append(buffer, static_cast<size_t>(got));
      if (got == 0 || (got < 0 && errno != EINTR)) closeOutput();
      progress = true;
    }
    if (streams[1].revents != 0) {
      char buffer[4096];
      const ssize_t got = ::read(error.get(), buffer, sizeof buffer);
      if (got > 0) outcome.standardError.append(buffer, static_cast<size_t>(got));
      if (got == 0 || (got < 0 && errno != EINTR)) error.close();
      progress = true;
    }
    return progress;
  }

  pid_t processId = -1;
  fileDescriptor input;
  fileDescriptor output;
  fileDescriptor error;
  bool ended = false;
  size_t matchedUpTo = 0;
  runOutcome outcome;
};

}  // namespace runningPrograms
