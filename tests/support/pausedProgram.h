// A program held still right after a chosen system call, so that a test can
// change the files at that very moment (append to the bag, plant a file,
// start a second lextumbler) and then let it go on. No sleep decides the
// order: strace stops the program with SIGSTOP as the call returns, and the
// test waits until strace notes the stop in its log. (/proc alone cannot
// tell that stop from strace's own stop at the call's entry, which would
// let the test act too early, and its SIGCONT go before the stop.)
//
// Every wait has a deadline; a program still running when its pausedProgram
// ends is killed with everything it started.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runningProgram.h"
#include "systemCalls.h"

namespace runningPrograms {

// Where to stop: right after the ordinal-th call of this name, counting only
// calls on the file onlyOnFile of the working folder when it is given
// (strace's -P, by name or by descriptor), so that the run time's own calls
// do not shift the count.
struct pausePoint {
  std::string call;
  int ordinal = 1;
  std::string onlyOnFile;
  bool asNobody = false;  // run the program as the user nobody (programRun.h)
  // Stop also after every later call of the name, each waited for in turn.
  bool everyOneAfter = false;
};

// Why strace cannot run a program here, or nothing when it can.
inline std::optional<std::string> whyStraceCannotPause() {
  runRequest probe;
  probe.command = {"strace", "-qq", "-o", "/dev/null", "true"};
  probe.workingFolder = "/";
  if (runCommand(probe).exitCode != 0) return "strace cannot trace here";
  return std::nullopt;
}

// The number of a system call by the name strace gives it, on this machine.
inline long numberOfSystemCall(const std::string& name) {
  static const std::map<std::string, long> numbers = {
      {"openat", SYS_openat},
      {"read", SYS_read},
      {"write", SYS_write},
      {"fsync", SYS_fsync},
      {"linkat", SYS_linkat},
      {"unlinkat", SYS_unlinkat},
      {"flock", SYS_flock},
      {"newfstatat", SYS_newfstatat},
#ifdef SYS_rename
      {"rename", SYS_rename},
      {"unlink", SYS_unlink},
#endif
      {"renameat2", SYS_renameat2},
      {"copy_file_range", SYS_copy_file_range},
      {"clock_nanosleep", SYS_clock_nanosleep},
      {"pread64", SYS_pread64},
  };
  const auto found = numbers.find(name);
  return found == numbers.end() ? -1 : found->second;
}

// The state letter of /proc/PID/stat; none when the process has gone.
inline char stateOf(pid_t process) {
  std::ifstream in("/proc/" + std::to_string(process) + "/stat");
  std::string line;
  std::getline(in, line);
  const std::size_t end = line.rfind(')');
  return end == std::string::npos || end + 2 >= line.size() ? '\0' : line[end + 2];
}

// The first child of parent, or -1 while it has none.
inline pid_t childOf(pid_t parent) {
  DIR* const proc = ::opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  for (dirent* entry; found < 0 && (entry = ::readdir(proc)) != nullptr;) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in("/proc/" + name + "/stat");
    std::string line;
    std::getline(in, line);
    const std::size_t end = line.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream rest(line.substr(end + 2));
    char state = 0;
    pid_t parentId = 0;
    rest >> state >> parentId;
    if (parentId == parent) found = static_cast<pid_t>(std::stol(name));
  }
  ::closedir(proc);
  return found;
}

inline std::string executableOf(pid_t process) {
  char path[4096];
  const std::string link = "/proc/" + std::to_string(process) + "/exe";
  const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

inline bool hasEnded(pid_t process) {
  const char state = stateOf(process);
  return state == '\0' || state == 'Z';
}

// Waits until process is in the call of this name (see systemCalls.h), or
// has ended; false when the deadline passes first.
inline bool waitUntilInCallOrEnded(pid_t process, const std::string& call) {
  return waitUntilInSystemCall(process, numberOfSystemCall(call)) || hasEnded(process);
}

class pausedProgram {
 public:
  // Starts command (a program and its arguments) under strace in folder,
  // with the clock frozen as lextumblerRun.h freezes it.
  pausedProgram(const std::vector<std::string>& command, const std::string& folder,
                const pausePoint& at)
      : at(at),
        executable(command.front()),
        straceLog(logIn(logs)),
        program(requestFor(command, folder, at, straceLog.string())) {}

  // Waits until the program stands still right after the call (the next
  // time, when it stops after every one); false when it ended first or the
  // deadline passed.
  bool waitUntilPaused(clock::duration patience = std::chrono::seconds(60)) {
    const clock::time_point deadline = clock::now() + patience;
    while (clock::now() < deadline) {
      // faketime starts strace, which starts the program: the one of the
      // line below the run that executes it.
      for (pid_t below = childOf(program.id()); traced < 0 && below > 0; below = childOf(below)) {
        if (executableOf(below) == executable) traced = below;
      }
      const int stops = stopsNoted();
      if (traced > 0 && stops > pausesSeen) {
        pausesSeen = stops;
        return true;
      }
      if (traced > 0 && hasEnded(traced)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Writes to its standard input (see runningProgram::send).
  void send(const std::string& bytes) { program.send(bytes); }

  // Lets the program go on from where it stands.
  void resume() {
    if (traced > 0) ::kill(traced, SIGCONT);
  }

  // Kills the program where it stands, as a kill -9 or a crash would.
  void killWhereItStands() {
    if (traced > 0) ::kill(traced, SIGKILL);
  }

  runOutcome finish() { return program.finish(); }

 private:
  static runningProgramRequest requestFor(const std::vector<std::string>& command,
                                          const std::string& folder, const pausePoint& at,
                                          const std::string& log) {
    runningProgramRequest request;
    request.workingFolder = folder;
    if (at.asNobody) {
      request.command = {"setpriv", "--reuid=" + std::to_string(nobody),
                         "--regid=" + std::to_string(nobody), "--clear-groups"};
    }
    request.command.insert(request.command.end(),
                           {"faketime", "-f", defaultClock, "strace", "-qq", "-o", log});
    if (!at.onlyOnFile.empty()) {
      // A name as the program gives it, and as strace shows a descriptor's.
      request.command.insert(request.command.end(),
                             {"-P", at.onlyOnFile, "-P", folder + "/" + at.onlyOnFile});
    }
    request.command.insert(request.command.end(),
                           {"-e", "trace=" + at.call, "-e",
                            "inject=" + at.call + ":signal=STOP:when=" +
                                std::to_string(at.ordinal) + (at.everyOneAfter ? "+" : "")});
    request.command.insert(request.command.end(), command.begin(), command.end());
    return request;
  }

  // strace's log in logs, where a user nobody who runs it may write too.
  static std::filesystem::path logIn(const scratchFolder& logs) {
    ::chmod(logs.path().c_str(), 0777);
    return logs / "strace.log";
  }

  // How many stops strace has noted so far ("--- stopped by SIGSTOP ---").
  int stopsNoted() const {
    std::ifstream in(straceLog);
    int stops = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("--- stopped by ", 0) == 0) ++stops;
    }
    return stops;
  }

  const pausePoint at;
  const std::string executable;  // absolute
  const scratchFolder logs{scratchFolder::leftAlone};
  const std::filesystem::path straceLog;
  runningProgram program;
  pid_t traced = -1;
  int pausesSeen = 0;
};

}  // namespace runningPrograms
