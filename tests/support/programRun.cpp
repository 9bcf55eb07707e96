/*
 * Runs commands and pieces of test code in separate processes and gathers what they printed and
 * how they ended. For a command, a launch request goes to launchChild, and a pump then drains both
 * output pipes in one poll loop that also keeps the time limit and the delayed kill; the child is
 * reaped only after both pipes have ended. A piece of test code runs in a direct fork instead,
 * which takes on its limits first and sends its result back through a pipe.
 */
#include "programRun.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "childLauncher.h"
#include "fileDescriptor.h"

extern char** environ;
#if defined(LEXTUMBLER_COVERAGE)
extern "C" void __gcov_dump(void);
#endif

namespace {

// Without an equals sign the whole text comes back, since find then gives npos.
std::string variableName(const std::string& assignment) {
  return assignment.substr(0, assignment.find('='));
}

// ---- pumping ----

// The process below pid (pid included) that executes program, or 0 if none
// does. The chain is followed through each process's first child.
pid_t processRunning(pid_t pid, const std::string& program) {
  std::error_code ignored;
  // The exe link in /proc holds a resolved path, so a program given through a symbolic link has to
  // be resolved before the two can match.
  const std::filesystem::path wanted = std::filesystem::canonical(program, ignored);
  while (pid > 0) {
    const std::string self = "/proc/" + std::to_string(pid);
    if (std::filesystem::read_symlink(self + "/exe", ignored) == wanted) return pid;
    std::ifstream children(self + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    // No number can be read for a process without children or one that is already gone, and the
    // search ends there.
    if (!(children >> child)) return 0;
    pid = child;
  }
  return 0;
}

// Reads standard output and error of a started run to their ends, keeps
// the time limit and the kill after the mark, and waits for the run's end.
class pump {
 public:
  // Output has to be stream 0 and error stream 1, because readFrom chooses the sink and looks for
  // the mark by that index. The request and the launched child must outlive the pump, which keeps
  // a reference to one and bare descriptors of the other.
  pump(const runRequest& request, const launchedChild& launched)
      : request(request), child(launched.id), started(clock::now()) {
    streams[0] = {launched.output.get(), POLLIN, 0};
    streams[1] = {launched.error.get(), POLLIN, 0};
  }

  runOutcome toTheEnd() {
    // A stream that has ended holds -1, which poll skips. Deadlines are checked after every
    // wake-up, also when nothing was ready or a signal interrupted the wait.
    while (streams[0].fd >= 0 || streams[1].fd >= 0) {
      const int ready = waitForInputOrDeadline();
      keepDeadlines(clock::now());
      if (ready > 0) {
        for (int stream = 0; stream < 2; ++stream) readFrom(stream);
      }
    }
    waitForTheEnd();
    return outcome;
  }

 private:
  using clock = std::chrono::steady_clock;

  // Empty before the mark is seen and again once the kill was tried, so it is tried at most once.
  std::optional<clock::time_point> killTime() const {
    if (!marked || !request.killDelay || killDone) return std::nullopt;
    return *marked + *request.killDelay;
  }

  // Empty once the limit has struck; a deadline left in the past would make every further poll
  // return at once while the pipes drain.
  std::optional<clock::time_point> timeLimitEnd() const {
    if (!request.timeLimit || outcome.timedOut) return std::nullopt;
    return started + *request.timeLimit;
  }

  // Sleeps until a stream has something or the nearer deadline comes, and without a deadline for
  // as long as it takes. An interrupted wait returns -1, which the caller treats as nothing ready.
  int waitForInputOrDeadline() {
    std::optional<clock::time_point> wakeUp = timeLimitEnd();
    if (const auto kill = killTime()) wakeUp = wakeUp ? std::min(*wakeUp, *kill) : *kill;
    struct timespec wait {};
    if (wakeUp) {
      // A deadline may have passed since the last check, and ppoll refuses a negative time. With
      // 1.5 seconds left, the split below gives tv_sec 1 and tv_nsec 500000000.
      const auto left = std::max(clock::duration::zero(), *wakeUp - clock::now());
      const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
      wait.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    }
    const int ready = ::ppoll(streams, 2, wakeUp ? &wait : nullptr, nullptr);
    if (ready < 0 && errno != EINTR) throw std::runtime_error("runCommand: poll failed");
    return ready;
  }

  void keepDeadlines(clock::time_point now) {
    if (const auto kill = killTime(); kill && now >= *kill) {
      // Set before the search, so a program that is not found is not looked for again and killSent
      // stays false.
      killDone = true;
      if (const pid_t target = processRunning(child, request.killProgram)) {
        outcome.killSent = ::kill(target, SIGKILL) == 0;
      }
    }
    if (const auto end = timeLimitEnd(); end && now >= *end) {
      // The negative id below reaches the whole process group, so that helpers holding the pipes
      // open end too and the loop can finish.
      outcome.timedOut = true;
      ::kill(-child, SIGKILL);
    }
  }

  // Takes what the stream has; at its end (or a failed read) stops watching it.
  void readFrom(int stream) {
    // A hang-up without data also sets revents; the read then returns 0 and ends the stream.
    if (streams[stream].fd < 0 || streams[stream].revents == 0) return;
    std::string& sink = stream == 0 ? outcome.standardOutput : outcome.standardError;
    char buffer[4096];
    const ssize_t got = ::read(streams[stream].fd, buffer, sizeof buffer);
    if (got > 0) {
      const std::size_t before = sink.size();
      sink.append(buffer, static_cast<std::size_t>(got));
      if (stream == 0) watchForTheMark(before);
    } else if (got == 0 || errno != EINTR) {
      streams[stream].fd = -1;  // the pipe itself is closed with the launched child
    }
  }

  // The mark may straddle two reads: the search starts that far back.
  void watchForTheMark(std::size_t sizeBefore) {
    if (marked || request.mark.empty()) return;
    // With a mark of 5 bytes and 100 bytes already held, the search starts at 95, so a mark that
    // began at 97 is still found.
    const std::size_t from =
        sizeBefore < request.mark.size() ? 0 : sizeBefore - request.mark.size();
    if (outcome.standardOutput.find(request.mark, from) != std::string::npos) marked = clock::now();
  }

  void waitForTheEnd() {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) throw std::runtime_error("runCommand: waitpid failed");
    }
    // Only one of these two holds for an ended process, so the other field keeps its default of -1
    // or 0.
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.killedBySignal = WTERMSIG(status);
    if (marked) {
      outcome.timeAfterMark =
          std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - *marked);
    }
  }

  const runRequest& request;
  const pid_t child;
  const clock::time_point started;
  std::optional<clock::time_point> marked;
  bool killDone = false;
  struct pollfd streams[2];
  runOutcome outcome;
};

}  // namespace

// The duplicate descriptor keeps the unlinked file alive after fclose. It shares the file offset
// left by the writing, hence the rewind before anyone reads.
fileDescriptor standardInputFile(const std::string& bytes) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) throw std::runtime_error("runCommand: no temporary file for standard input");
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool flushed = std::fflush(file) == 0;
  fileDescriptor descriptor(::dup(fileno(file)));
  std::fclose(file);
  // Checked only after fclose, so that a failed write does not leave the stream open.
  if (!written || !flushed) throw std::runtime_error("runCommand: cannot write standard input");
  if (!descriptor.isOpen() || ::lseek(descriptor.get(), 0, SEEK_SET) != 0)
    throw std::runtime_error("runCommand: cannot rewind standard input");
  return descriptor;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& assignments) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string assignment = *entry;
    // Whole names are compared: "TZ=UTC" drops an inherited "TZ=CET" but leaves "TZDIR" alone.
    const bool replaced =
        std::any_of(assignments.begin(), assignments.end(), [&](const std::string& wanted) {
          return variableName(wanted) == variableName(assignment);
        });
    if (!replaced) environment.push_back(assignment);
  }
  environment.insert(environment.end(), assignments.begin(), assignments.end());
  return environment;
}

#if defined(LEXTUMBLER_COVERAGE)
namespace {

// A coverage build's process writes its profile as it ends; under a file
// size limit it cannot, and the profiling library says so on standard error,
// after whatever the program printed (which may not have ended its line).
// Those lines are the measuring's, not the program's.
void dropProfilingComplaints(std::string& standardError) {
  for (const char* complaint : {"libgcov profiling error:", "profiling:"}) {
    for (std::size_t at; (at = standardError.find(complaint)) != std::string::npos;) {
      // Erases from the complaint through its line's end, keeping program text that stands before
      // it on the same line. A last line without a newline is erased to the end.
      const std::size_t end = standardError.find('\n', at);
      standardError.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
  }
}

}  // namespace
#endif

runOutcome runCommand(const runRequest& request) {
  // Output and error go through pipes rather than files: a file size limit
  // on the run must only hit the files the program writes, not its console.
  launchRequest launch;
  launch.command = request.command;
  launch.workingFolder = request.workingFolder;
  launch.environment = environmentWith(request.environmentToSet);
  launch.inputBytes = request.standardInput;
  launch.limits = {request.userId, request.groupId, request.extraGroups, request.fileSizeLimit,
                   request.fileCreationMask};
  launch.failurePrefix = "runCommand";
  const launchedChild launched = launchChild(launch);
  runOutcome outcome = pump(request, launched).toTheEnd();
#if defined(LEXTUMBLER_COVERAGE)
  // Without a size limit such lines stay in the captured error, where a test can see them.
  if (request.fileSizeLimit) dropProfilingComplaints(outcome.standardError);
#endif
  return outcome;
}

// The switch is tried in a throwaway child, because a process that gave up root could not take it
// back for the later tests.
std::optional<std::string> whyNobodyCannotRun() {
  if (::geteuid() != 0) return "the tests must run as root to run anything as the user nobody";
  const pid_t probe = ::fork();
  if (probe < 0) return "no process can be started to try switching to the user nobody";
  // The exit code carries the answer. Using _exit keeps the child from running the test process's
  // exit handlers or flushing its copied output buffers.
  if (probe == 0) ::_exit(takeOn({nobody, nobody, {}, {}, {}}) == nullptr ? 0 : 1);
  int status = 0;
  ::waitpid(probe, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "this machine does not let root switch to the user nobody";
  return std::nullopt;
}

std::string inChildProcess(const childSettings& settings,
                           const std::function<std::string()>& work) {
  pipeEnds channel = closingPipe();
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("inChildProcess: cannot fork");
  if (child == 0) {
    childLimits limits;
    if (settings.asNobody) {
      char here[4096];
      // The folder changes hands while the child is still root, as nobody could not give it to
      // itself after takeOn.
      if (::getcwd(here, sizeof here) == nullptr || ::chown(here, nobody, nobody) != 0) ::_exit(3);
      limits.userId = nobody;
    }
    if (settings.fileSizeLimit > 0)
      limits.fileSizeLimit = static_cast<rlim_t>(settings.fileSizeLimit);
    if (takeOn(limits) != nullptr) ::_exit(3);
    const std::string result = work();
    if (!writeAll(channel.writing.get(), result.data(), result.size())) ::_exit(4);
#if defined(LEXTUMBLER_COVERAGE)
    // _exit skips the profile's writing, and the work done here counts too.
    __gcov_dump();
#endif
    ::_exit(0);
  }
  // While the parent held this end open, its reads below would never meet the end of the pipe.
  channel.writing.close();
  std::string result;
  char block[4096];
  ssize_t got;
  // Reading to the end comes before waitpid: a result larger than the pipe holds would block the
  // child's write while the parent waited for its exit.
  while ((got = ::read(channel.reading.get(), block, sizeof block)) > 0) {
    result.append(block, static_cast<std::size_t>(got));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // This is the raw wait status, not the exit code: on Linux an exit with 3 shows as 768.
    throw std::runtime_error("child process failed with status " + std::to_string(status));
  }
  return result;
}
