// Runs a command as a user would: in a given folder, with scripted standard
// input, capturing standard output, standard error and the exit status.
// Also scratch folders that clean up after themselves and a snapshot of a
// folder's entries, so a test can compare everything a run left behind.
// Last, lextumbler itself run that way: with a frozen clock, as root or as
// the user nobody, and the texts and file layouts its runs are checked with.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dialogueTexts.h"

extern char** environ;

namespace programRun {

struct RunRequest {
  std::vector<std::string> command;  // command[0] is looked up on PATH
  std::string standardInput;         // the exact bytes the program reads
  std::string workingFolder;
  std::vector<std::string> environmentToSet;  // "NAME=value", replaces an inherited NAME
  std::optional<uid_t> userId;                // run as this user (and groupId), no extra groups
  std::optional<gid_t> groupId;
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

struct RunOutcome {
  std::string standardOutput;
  std::string standardError;
  int exitCode = -1;       // -1 when the process did not exit normally
  int killedBySignal = 0;  // the signal that ended it, if any
  bool timedOut = false;   // ended for taking longer than the time limit
  bool killSent = false;   // killProgram was found running and sent SIGKILL
  std::optional<std::chrono::microseconds> timeAfterMark;  // from the mark to the end
};

namespace detail {

inline void failInChild(const char* what) {
  std::string message = std::string("programRun: ") + what + ": " + std::strerror(errno) + "\n";
  ssize_t ignored = write(STDERR_FILENO, message.data(), message.size());
  (void)ignored;
  _exit(127);
}

inline std::string variableName(const std::string& assignment) {
  return assignment.substr(0, assignment.find('='));
}

// Standard input comes from an unlinked temporary file, so a program that
// stops reading early can never block the harness.
inline int standardInputFile(const std::string& bytes) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) throw std::runtime_error("programRun: no temporary file for standard input");
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    throw std::runtime_error("programRun: cannot write standard input");
  std::fflush(file);
  int descriptor = dup(fileno(file));
  std::fclose(file);
  if (descriptor < 0 || lseek(descriptor, 0, SEEK_SET) != 0)
    throw std::runtime_error("programRun: cannot rewind standard input");
  return descriptor;
}

// The process below pid (pid included) that executes program, or 0 if none
// does. The chain is followed through each process's first child.
inline pid_t processRunning(pid_t pid, const std::string& program) {
  std::error_code ignored;
  const std::filesystem::path wanted = std::filesystem::canonical(program, ignored);
  while (pid > 0) {
    const std::string self = "/proc/" + std::to_string(pid);
    if (std::filesystem::read_symlink(self + "/exe", ignored) == wanted) return pid;
    std::ifstream children(self + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    if (!(children >> child)) return 0;
    pid = child;
  }
  return 0;
}

}  // namespace detail

// Output and error go through pipes rather than files: a file size limit on
// the run must only hit the files the program writes, not its console.
inline RunOutcome run(const RunRequest& request) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string assignment = *entry;
    bool replaced = false;
    for (const std::string& wanted : request.environmentToSet)
      replaced = replaced || detail::variableName(wanted) == detail::variableName(assignment);
    if (!replaced) environment.push_back(assignment);
  }
  environment.insert(environment.end(), request.environmentToSet.begin(),
                     request.environmentToSet.end());

  std::vector<char*> argumentPointers;
  for (const std::string& argument : request.command)
    argumentPointers.push_back(const_cast<char*>(argument.c_str()));
  argumentPointers.push_back(nullptr);
  std::vector<char*> environmentPointers;
  for (const std::string& assignment : environment)
    environmentPointers.push_back(const_cast<char*>(assignment.c_str()));
  environmentPointers.push_back(nullptr);

  int inputDescriptor = detail::standardInputFile(request.standardInput);
  int outputPipe[2];
  int errorPipe[2];
  if (pipe2(outputPipe, O_CLOEXEC) != 0 || pipe2(errorPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("programRun: cannot make pipes");

  pid_t child = fork();
  if (child < 0) throw std::runtime_error("programRun: cannot fork");
  if (child == 0) {
    // A group of its own, so that a run out of time goes with all it started.
    setpgid(0, 0);
    if (dup2(inputDescriptor, STDIN_FILENO) < 0 || dup2(outputPipe[1], STDOUT_FILENO) < 0 ||
        dup2(errorPipe[1], STDERR_FILENO) < 0)
      detail::failInChild("dup2");
    if (chdir(request.workingFolder.c_str()) != 0) detail::failInChild("chdir");
    if (request.fileCreationMask) umask(*request.fileCreationMask);
    if (request.userId) {
      gid_t group = request.groupId ? *request.groupId : *request.userId;
      if (setgroups(0, nullptr) != 0) detail::failInChild("setgroups");
      if (setresgid(group, group, group) != 0) detail::failInChild("setresgid");
      if (setresuid(*request.userId, *request.userId, *request.userId) != 0)
        detail::failInChild("setresuid");
    }
    if (request.fileSizeLimit) {
      struct rlimit limit {
        *request.fileSizeLimit, *request.fileSizeLimit
      };
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) detail::failInChild("setrlimit");
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG instead of killing
    }
    execvpe(argumentPointers[0], argumentPointers.data(), environmentPointers.data());
    detail::failInChild("exec");
  }

  setpgid(child, child);
  close(inputDescriptor);
  close(outputPipe[1]);
  close(errorPipe[1]);
  using clock = std::chrono::steady_clock;
  const clock::time_point started = clock::now();
  std::optional<clock::time_point> marked;
  bool killDone = false;
  RunOutcome outcome;
  struct pollfd streams[2] = {{outputPipe[0], POLLIN, 0}, {errorPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.standardOutput, &outcome.standardError};
  int open = 2;
  while (open > 0) {
    std::optional<clock::time_point> wakeUp;
    if (request.timeLimit && !outcome.timedOut) wakeUp = started + *request.timeLimit;
    if (marked && request.killDelay && !killDone) {
      const clock::time_point killAt = *marked + *request.killDelay;
      wakeUp = wakeUp ? std::min(*wakeUp, killAt) : killAt;
    }
    struct timespec wait {};
    if (wakeUp) {
      const auto left = std::max(clock::duration::zero(), *wakeUp - clock::now());
      const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
      wait.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    }
    const int ready = ppoll(streams, 2, wakeUp ? &wait : nullptr, nullptr);
    if (ready < 0 && errno != EINTR) throw std::runtime_error("programRun: poll failed");
    const clock::time_point now = clock::now();
    if (marked && request.killDelay && !killDone && now >= *marked + *request.killDelay) {
      killDone = true;
      if (pid_t target = detail::processRunning(child, request.killProgram)) {
        outcome.killSent = kill(target, SIGKILL) == 0;
      }
    }
    if (request.timeLimit && !outcome.timedOut && now >= started + *request.timeLimit) {
      outcome.timedOut = true;
      kill(-child, SIGKILL);
    }
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        const std::size_t before = sinks[i]->size();
        sinks[i]->append(buffer, static_cast<size_t>(got));
        if (i == 0 && !marked && !request.mark.empty() &&
            sinks[i]->find(request.mark,
                           before < request.mark.size() ? 0 : before - request.mark.size()) !=
                std::string::npos)
          marked = clock::now();
      } else if (got == 0 || errno != EINTR) {
        close(streams[i].fd);
        streams[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("programRun: waitpid failed");
  }
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.killedBySignal = WTERMSIG(status);
  if (marked) {
    outcome.timeAfterMark =
        std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - *marked);
  }
  return outcome;
}

// A fresh folder under /tmp, removed with everything in it at the end of scope.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "lextumblerRun.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("programRun: mkdtemp failed");
    folder = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    // Restore access first: a test may have left entries without permissions.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(folder, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return folder; }
  std::filesystem::path operator/(const std::string& name) const { return folder / name; }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
    file << bytes;
    if (!file.flush()) throw std::runtime_error("programRun: cannot write " + name);
  }

 private:
  std::filesystem::path folder;
};

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

inline mode_t permissionBits(const std::filesystem::path& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// Every entry below a folder, by relative path: a file maps to its bytes, a
// folder to "<folder>", a symbolic link to "<link to TARGET>" (not followed).
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink())
      entries[name] = "<link to " + std::filesystem::read_symlink(entry.path()).string() + ">";
    else if (entry.is_directory())
      entries[name] = "<folder>";
    else
      entries[name] = readFile(entry.path());
  }
  return entries;
}

}  // namespace programRun

// The built lextumbler, run in a scratch folder with a frozen clock.
namespace lextumblerRun {

using programRun::ScratchFolder;
using Folder = std::map<std::string, std::string>;
using Words = std::vector<std::string>;

const std::string programPath = LEXTUMBLER_PROGRAM;
const std::string resourceName = "thing3.txt";
const std::string defaultClock = "2013-03-05 14:07:09";
const std::string defaultOutputName = "TueMar051407092013LT.txt";
constexpr uid_t nobody = 65534;

// ---- what the dialogue prints ----

// Menu A, then one more pass whose head shows the bag's size, then the end.
inline std::string appendThenLookInput(const std::string& name) {
  return "A\n" + name + "\ny\nx\nn\n";
}
inline std::string appendThenLookOutput(size_t sizeBefore, size_t sizeAfter) {
  return banner() + passHead(sizeBefore) + appendQuestion + continueQuestion + passHead(sizeAfter) +
         noMenuOption + continueQuestion + goodbye;
}

inline std::string cannotLoad(const std::string& name) {
  return "for some reason the file " + name + " cannot be opened for loading \n";
}
inline std::string cannotAppend(const std::string& name) {
  return "for some reason the file " + name + " cannot be opened to append \n";
}
inline std::string cannotSave(const std::string& name) {
  return "for some reason the file " + name + " cannot be opened for saving ";
}
inline std::string cannotWrite(const std::string& name) {
  return "for some reason the file " + name + " cannot be written ";
}
const std::string resourceNotWritable = "for some reason the file thing3.txt cannot be opened ";
const std::string resourceNotReadBack = "for some reason the file thing3.txt cannot be opened \n";
const std::string resourceUntouchable = resourceNotWritable + resourceNotReadBack;

// ---- file layouts ----

inline std::string plain(const Words& words) {
  std::string text;
  for (const std::string& word : words) text += word + " ";
  return text;
}

inline Words wordsOf(const std::string& prefix, int count) {
  Words words;
  for (int i = 1; i <= count; ++i) words.push_back(prefix + std::to_string(i));
  return words;
}

// ---- running the program ----

struct RunSettings {
  std::string clock = defaultClock;
  std::string program = programPath;
  std::optional<uid_t> user;
  std::optional<rlim_t> fileSizeLimit;
  std::optional<mode_t> fileCreationMask;
  std::vector<std::string> runner;  // a command that starts the program, such as strace
  // Generous: only a run that hangs comes near it.
  std::optional<std::chrono::milliseconds> timeLimit = std::chrono::minutes(2);
};

inline programRun::RunRequest lextumblerRequest(const ScratchFolder& folder,
                                                const std::string& input,
                                                const RunSettings& settings = {}) {
  programRun::RunRequest request;
  // -f hands the time to the clock library as it is, which keeps it still;
  // without it faketime starts a running clock at that time.
  request.command = {"faketime", "-f", settings.clock};
  request.command.insert(request.command.end(), settings.runner.begin(), settings.runner.end());
  request.command.push_back(settings.program);
  request.standardInput = input;
  request.workingFolder = folder.path().string();
  request.environmentToSet = {"TZ=UTC"};
  request.userId = settings.user;
  request.fileSizeLimit = settings.fileSizeLimit;
  request.fileCreationMask = settings.fileCreationMask;
  request.timeLimit = settings.timeLimit;
  return request;
}

inline programRun::RunOutcome runLextumbler(const ScratchFolder& folder, const std::string& input,
                                            const RunSettings& settings = {}) {
  return programRun::run(lextumblerRequest(folder, input, settings));
}

inline std::string printable(const std::string& text) {
  std::string shown;
  for (char c : text) {
    switch (c) {
      case '\n':
        shown += "\\n";
        break;
      case '\t':
        shown += "\\t";
        break;
      case '\r':
        shown += "\\r";
        break;
      case '\v':
        shown += "\\v";
        break;
      case '\f':
        shown += "\\f";
        break;
      default:
        shown += c;
    }
  }
  return "\"" + shown + "\"";
}

inline void expectRun(const programRun::RunOutcome& outcome, const std::string& standardOutput,
                      const std::string& standardError) {
  EXPECT_EQ(outcome.standardOutput, standardOutput);
  EXPECT_EQ(outcome.standardError, standardError);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.killedBySignal, 0);
}

// Runs as the user nobody need root to set up the files and to switch user,
// and a copy of the program that nobody may execute.
inline std::optional<std::string> whyNobodyCannotRun() {
  if (geteuid() != 0) return "the tests must run as root to run the program as the user nobody";
  pid_t probe = fork();
  if (probe == 0)
    _exit(setgroups(0, nullptr) == 0 && setresgid(nobody, nobody, nobody) == 0 &&
                  setresuid(nobody, nobody, nobody) == 0
              ? 0
              : 1);
  int status = 0;
  waitpid(probe, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "this machine does not let root switch to the user nobody";
  return std::nullopt;
}

inline std::string programCopyFor(const ScratchFolder& toolFolder) {
  std::filesystem::path copy = toolFolder / "lextumbler";
  std::filesystem::copy_file(programPath, copy);
  chmod(toolFolder.path().c_str(), 0755);
  chmod(copy.c_str(), 0755);
  return copy.string();
}

// Runs a copy of the program, kept in toolFolder, as the user nobody.
inline RunSettings asNobodyWith(const ScratchFolder& toolFolder) {
  RunSettings settings;
  settings.program = programCopyFor(toolFolder);
  settings.user = nobody;
  return settings;
}

inline void own(const std::filesystem::path& path, uid_t user, mode_t mode) {
  ASSERT_EQ(lchown(path.c_str(), user, user), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

}  // namespace lextumblerRun
