/*
 * Starts a child in two stages. Before the fork, the argument and environment pointers and the
 * child's stream ends are made, since the child should not allocate; a failure there throws. After
 * it, the child puts its ends in place, enters its folder, takes on its limits and executes the
 * command, and a failure there ends it with exit code 127. The parent gets the opposite ends back
 * in launchedChild.
 */
#include "childLauncher.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "programRun.h"

namespace {

// In a child that cannot start its command: says why on its standard error,
// without allocating (the parent may have had other threads), and ends.
[[noreturn]] void failInChild(const char* prefix, const char* step) {
  // Read first, before a write below can change errno.
  const char* why = std::strerror(errno);
  // Written piece by piece, so that no joined string needs memory: "launchChild: chdir: No such
  // file or directory".
  for (const char* piece : {prefix, ": ", step, ": ", why, "\n"}) {
    if (!writeAll(STDERR_FILENO, piece, std::strlen(piece))) break;
  }
  ::_exit(127);
}

// The strings stay where they are for as long as the pointers are used.
std::vector<char*> pointersTo(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
  // execvpe finds the end of each list by this null pointer.
  pointers.push_back(nullptr);
  return pointers;
}

// The child's side of every stream, made before the fork, so that the child
// only makes system calls.
struct childEnds {
  fileDescriptor input;
  fileDescriptor output;
  fileDescriptor error;
};

// Gives one end of each pipe to the child and the other to launched. An end left closed here tells
// runInChild to leave that stream as it is, which at a terminal is the terminal.
childEnds makeStreams(const launchRequest& request, launchedChild& launched) {
  childEnds ends;
  const bool atTerminal = request.console == childConsole::terminal;
  // Given bytes win over both the pipe and the terminal, and launched.input then stays closed.
  if (request.inputBytes) {
    ends.input = standardInputFile(*request.inputBytes);
  } else if (!atTerminal) {
    pipeEnds input = closingPipe();
    ends.input = std::move(input.reading);
    launched.input = std::move(input.writing);
  }
  // Discarding wins over outputToPipe: with both set, no pipe is made.
  if (request.discardOutput) {
    ends.output = fileDescriptor(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  } else if (!atTerminal || request.outputToPipe) {
    pipeEnds output = closingPipe();
    // The result is ignored because the kernel may round the size up or refuse it; the run then
    // goes on with the pipe as it is.
    if (request.outputPipeSize)
      (void)::fcntl(output.reading.get(), F_SETPIPE_SZ, *request.outputPipeSize);
    ends.output = std::move(output.writing);
    launched.output = std::move(output.reading);
  }
  if (!atTerminal) {
    pipeEnds error = closingPipe();
    ends.error = std::move(error.writing);
    launched.error = std::move(error.reading);
  }
  return ends;
}

// Returns as fork does on both paths: 0 in the child, the child's id in the parent, a negative
// number on failure.
pid_t forkAt(const launchRequest& request, launchedChild& launched) {
  if (request.console == childConsole::pipes) {
    const pid_t child = ::fork();
    // Both sides set the group because either may run first. Once the parent returns, the group
    // exists, so a kill sent to it at once finds the child.
    if (child == 0) ::setpgid(0, 0);
    if (child > 0) ::setpgid(child, child);
    return child;
  }
  struct winsize size {};
  size.ws_row = 24;
  size.ws_col = 80;
  int terminal = -1;
  const pid_t child = ::forkpty(&terminal, nullptr, nullptr, &size);
  if (child > 0) launched.terminal = fileDescriptor(terminal);
  return child;
}

// In the child: puts the streams in place, takes on the request, and runs
// the command.
[[noreturn]] void runInChild(const launchRequest& request, const childEnds& ends,
                             const std::vector<char*>& arguments,
                             const std::vector<char*>& environment) {
  const char* prefix = request.failurePrefix.c_str();
  // Ignored signals and the blocked mask outlive exec, so they must be reset before it.
  if (request.defaultSignals) {
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
  }
  const struct {
    const fileDescriptor& end;
    int standard;
  } streams[] = {
      {ends.input, STDIN_FILENO}, {ends.output, STDOUT_FILENO}, {ends.error, STDERR_FILENO}};
  // The originals close on exec; the copies dup2 makes stay open for the command.
  for (const auto& stream : streams) {
    if (stream.end.isOpen() && ::dup2(stream.end.get(), stream.standard) < 0)
      failInChild(prefix, "dup2");
  }
  // Comes before takeOn, so the folder is entered with the test's own rights, not those of the
  // user switched to.
  if (::chdir(request.workingFolder.c_str()) != 0) failInChild(prefix, "chdir");
  if (const char* failedStep = takeOn(request.limits)) failInChild(prefix, failedStep);
  ::execvpe(arguments[0], arguments.data(), environment.data());
  // Reached only if execvpe failed, since it does not return otherwise.
  failInChild(prefix, "exec");
}

}  // namespace

bool writeAll(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    // A write may take only part: if 4 of 10 bytes go, the next round starts at the fifth with 6
    // left.
    const ssize_t put = ::write(fd, bytes, length);
    if (put <= 0) return false;
    bytes += put;
    length -= static_cast<std::size_t>(put);
  }
  return true;
}

pipeEnds closingPipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("launchChild: cannot make a pipe");
  return {fileDescriptor(ends[0]), fileDescriptor(ends[1])};
}

const char* takeOn(const childLimits& limits) {
  if (limits.fileCreationMask) ::umask(*limits.fileCreationMask);
  if (limits.userId) {
    // Without a group, the user's number serves as the group's: user 1000 gets group 1000.
    const gid_t group = limits.groupId.value_or(*limits.userId);
    // The groups change before the user, because a process that has given up root may no longer
    // change them. An empty list still matters: it drops the groups inherited from the test.
    if (::setgroups(limits.extraGroups.size(), limits.extraGroups.data()) != 0) return "setgroups";
    if (::setresgid(group, group, group) != 0) return "setresgid";
    if (::setresuid(*limits.userId, *limits.userId, *limits.userId) != 0) return "setresuid";
  }
  if (limits.fileSizeLimit) {
    // The hard limit equals the soft one, so an unprivileged program cannot raise it again.
    const rlimit limit{*limits.fileSizeLimit, *limits.fileSizeLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit";
    // A write past the limit then fails with EFBIG instead of ending the process.
    ::signal(SIGXFSZ, SIG_IGN);
  }
  return nullptr;
}

launchedChild launchChild(const launchRequest& request) {
  launchedChild launched;
  const std::vector<char*> arguments = pointersTo(request.command);
  const std::vector<char*> environment = pointersTo(request.environment);
  // Kept local so that the parent drops the child's ends on return; if it held a writing end,
  // reading that pipe would never reach its end.
  childEnds ends = makeStreams(request, launched);
  launched.id = forkAt(request, launched);
  if (launched.id < 0) throw std::runtime_error(request.failurePrefix + ": cannot fork");
  if (launched.id == 0) runInChild(request, ends, arguments, environment);
  return launched;  // the child's ends close here, in the parent
}
