// A program run at a pseudo-terminal, as a person at a terminal runs it: the
// test waits until the program shows a question and waits for a line, then
// types keys, and in the end looks at what the screen showed and how the
// program ended. Standard input or standard output can be a pipe instead,
// for runs that must behave as they do away from a terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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

namespace terminalRun {

struct sessionRequest {
  std::vector<std::string> command;  // command[0] is looked up on PATH
  std::string workingFolder;
  std::vector<std::string> environmentToSet;  // "NAME=value", replaces an inherited NAME
  // Standard input from these bytes rather than from the terminal.
  std::optional<std::string> pipedInput;
  // Standard output into a pipe rather than onto the terminal.
  bool outputToPipe = false;
};

struct sessionEnd {
  int exitCode = -1;       // -1 when the program did not exit normally
  int killedBySignal = 0;  // the signal that ended it, if any
  bool timedOut = false;   // still running after the time limit; then killed
};

// Generous: only a run that hangs comes near it.
constexpr std::chrono::seconds timeLimit{60};

class terminalSession {
 public:
  explicit terminalSession(const sessionRequest& request) {
    launchRequest launch;
    launch.command = request.command;
    launch.workingFolder = request.workingFolder;
    launch.environment = environmentWith(request.environmentToSet);
    launch.console = childConsole::terminal;
    launch.inputBytes = request.pipedInput;
    launch.outputToPipe = request.outputToPipe;
    launch.failurePrefix = "terminalSession";
    launched = launchChild(launch);
    child = launched.id;
    terminal = launched.terminal.get();
    output = launched.output.isOpen() ? launched.output.get() : -1;
    fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);
    if (output >= 0) fcntl(output, F_SETFL, fcntl(output, F_GETFL) | O_NONBLOCK);
    // The test's own hold on the terminal, to see the mode the program puts
    // it in. It also keeps the terminal readable after the program ends.
    terminalSide = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminalSide < 0) throw std::runtime_error("terminalSession: cannot open the terminal");
  }

  ~terminalSession() {
    if (!ended) {
      kill(-child, SIGKILL);
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    close(terminalSide);
  }

  terminalSession(const terminalSession&) = delete;
  terminalSession& operator=(const terminalSession&) = delete;

  // Waits until text shows on the screen after the place where the last
  // wait found its text, so that the same question can be waited for again.
  bool waitFor(const std::string& text) {
    return pumpUntil([&] {
      const std::size_t found = shown.find(text, searchedTo);
      if (found == std::string::npos) return false;
      searchedTo = found + text.size();
      return true;
    });
  }

  // Waits for text, then until the program reads the terminal key by key,
  // as a line editor does: keys typed from then on reach the editor.
  bool waitForPrompt(const std::string& text) {
    return waitFor(text) && pumpUntil([&] {
             struct termios mode {};
             return tcgetattr(terminalSide, &mode) == 0 && (mode.c_lflag & ICANON) == 0;
           });
  }

  void type(const std::string& keys) {
    std::size_t sent = 0;
    while (sent < keys.size()) {
      const ssize_t written = write(terminal, keys.data() + sent, keys.size() - sent);
      if (written > 0) {
        sent += static_cast<std::size_t>(written);
      } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
        throw std::runtime_error("terminalSession: cannot type");
      } else {
        pumpOnce(10);
      }
    }
  }

  // Waits for the program to end, killing it after the time limit.
  sessionEnd waitForEnd() {
    const bool endedInTime = pumpUntil([&] { return ended; });
    if (!endedInTime) {
      kill(-child, SIGKILL);
      pumpUntil([&] { return ended; });
      outcome.timedOut = true;
    }
    return outcome;
  }

  // The screen: every byte the program showed on the terminal, line ends as
  // the terminal turns them ("\r\n").
  const std::string& screen() const { return shown; }
  const std::string& pipedOutput() const { return piped; }

  // Where the terminal's mode can be read, also after the program ended.
  int terminalDescriptor() const { return terminalSide; }

 private:
  template <typename condition>
  bool pumpUntil(condition done) {
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pumpOnce(20);
    }
    return true;
  }

  // Takes in what the terminal and the pipe have, waiting up to
  // milliseconds for something, and notes the program's end.
  void pumpOnce(int milliseconds) {
    struct pollfd sources[2] = {{terminal, POLLIN, 0}, {output, POLLIN, 0}};
    const int ready = poll(sources, output >= 0 ? 2 : 1, milliseconds);
    if (ready > 0) {
      drain(terminal, shown);
      if (output >= 0) drain(output, piped);
    }
    if (!ended) {
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) {
        ended = true;
        if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) outcome.killedBySignal = WTERMSIG(status);
        collectTheRest();
      }
    }
  }

  // What the program wrote just before it ended: the terminal hands its
  // bytes on a moment later, and the pipe is read to its end.
  void collectTheRest() {
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    bool pipeOpen = output >= 0;
    for (int quietTurns = 0; quietTurns < 5 || pipeOpen;) {
      if (std::chrono::steady_clock::now() > deadline) return;
      struct pollfd sources[2] = {{terminal, POLLIN, 0}, {output, POLLIN, 0}};
      poll(sources, pipeOpen ? 2 : 1, 20);
      const std::size_t before = shown.size();
      drain(terminal, shown);
      quietTurns = shown.size() == before ? quietTurns + 1 : 0;
      if (pipeOpen) pipeOpen = drain(output, piped);
    }
  }

  // Reads what is there without waiting; false once the other end closed.
  static bool drain(int descriptor, std::string& into) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(descriptor, buffer, sizeof buffer);
      if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
      } else {
        return got < 0 && (errno == EAGAIN || errno == EINTR);
      }
    }
  }

  // Holds the terminal and the pipe, which close with it.
  launchedChild launched;
  pid_t child = -1;
  int terminal = -1;
  int terminalSide = -1;
  int output = -1;
  bool ended = false;
  sessionEnd outcome;
  std::string shown;
  std::string piped;
  std::size_t searchedTo = 0;
};

}  // namespace terminalRun
