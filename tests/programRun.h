// Runs a command as a user would: in a given folder, with scripted standard
// input, capturing standard output, standard error and the exit status.
// Also scratch folders that clean up after themselves and a snapshot of a
// folder's entries, so a test can compare everything a run left behind.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
};

struct RunOutcome {
  std::string standardOutput;
  std::string standardError;
  int exitCode = -1;       // -1 when the process did not exit normally
  int killedBySignal = 0;  // the signal that ended it, if any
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

  close(inputDescriptor);
  close(outputPipe[1]);
  close(errorPipe[1]);
  RunOutcome outcome;
  struct pollfd streams[2] = {{outputPipe[0], POLLIN, 0}, {errorPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.standardOutput, &outcome.standardError};
  int open = 2;
  while (open > 0) {
    if (poll(streams, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("programRun: poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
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
