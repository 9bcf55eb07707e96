/*
 * Runs the program by turning runSettings into a runRequest for runCommand. Both ways of running
 * go through lextumblerRequest, so they share clock, time zone, user and limits. Other helpers
 * prepare what a run meets: a program copy another user can execute, a file's owner and mode, and
 * the environment variable that selects the way of adding.
 */
#include "lextumblerRun.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

const std::string programPath = LEXTUMBLER_PROGRAM;

runRequest lextumblerRequest(const scratchFolder& folder, const std::string& input,
                             const runSettings& settings) {
  return lextumblerRequest(folder.path(), input, settings);
}

runRequest lextumblerRequest(const std::filesystem::path& workingFolder, const std::string& input,
                             const runSettings& settings) {
  runRequest request;
  // -f hands the time to the clock library as it is, which keeps it still;
  // without it faketime starts a running clock at that time.
  if (settings.frozenClock) request.command = {"faketime", "-f", settings.clock};
  // Each command starts the next: faketime, then the runner, then the program. Without a frozen
  // clock the runner comes first, or the program itself if there is none.
  request.command.insert(request.command.end(), settings.runner.begin(), settings.runner.end());
  request.command.push_back(settings.program);
  request.standardInput = input;
  request.workingFolder = workingFolder.string();
  // Fixes local time, so that an output file named after the clock has the same name on every
  // machine.
  request.environmentToSet = {"TZ=UTC"};
  request.userId = settings.user;
  request.groupId = settings.group;
  request.extraGroups = settings.extraGroups;
  request.fileSizeLimit = settings.fileSizeLimit;
  request.fileCreationMask = settings.fileCreationMask;
  request.timeLimit = settings.timeLimit;
  return request;
}

runOutcome runLextumbler(const scratchFolder& folder, const std::string& input,
                         const runSettings& settings) {
  return runCommand(lextumblerRequest(folder, input, settings));
}

runOutcome runWithArguments(const scratchFolder& folder, const std::vector<std::string>& arguments,
                            const runSettings& settings, const std::string& input) {
  runRequest request = lextumblerRequest(folder, input, settings);
  // The program is the last word of the command so far, so what is added here reaches it and not
  // the runner.
  request.command.insert(request.command.end(), arguments.begin(), arguments.end());
  return runCommand(request);
}

void expectRun(const runOutcome& outcome, const std::string& standardOutput,
               const std::string& standardError) {
  // EXPECT rather than ASSERT, so one failed run shows all its differences.
  EXPECT_EQ(outcome.standardOutput, standardOutput);
  EXPECT_EQ(outcome.standardError, standardError);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.killedBySignal, 0);
}

std::string programCopyFor(const scratchFolder& toolFolder) {
  const std::filesystem::path copy = toolFolder / "lextumbler";
  // Throws if the copy already exists, so a tool folder takes one copy. The folder's mode is
  // opened too, because executing a file needs search permission on its folder.
  std::filesystem::copy_file(programPath, copy);
  ::chmod(toolFolder.path().c_str(), 0755);
  ::chmod(copy.c_str(), 0755);
  return copy.string();
}

runSettings asNobodyWith(const scratchFolder& toolFolder) {
  runSettings settings;
  settings.program = programCopyFor(toolFolder);
  settings.user = nobody;
  return settings;
}

void own(const std::filesystem::path& path, uid_t user, mode_t mode) {
  // The owner goes first, since changing it can clear set-ID bits in the mode. A failed ASSERT
  // leaves only this function; the calling test goes on.
  ASSERT_EQ(::lchown(path.c_str(), user, user), 0);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

namespace {
constexpr const char* addByCopy = "LEXTUMBLER_ADD_BY_COPY";
}

const std::vector<addWay>& addWays() {
  static const std::vector<addWay> ways = {{"the add in place", false},
                                           {"the add by a whole copy", true}};
  return ways;
}

addWayInForce::addWayInForce(const addWay& way) {
  // Copied into a string, because changing the environment may invalidate getenv's pointer. A
  // variable set to nothing is kept apart from one not set.
  if (const char* const set = std::getenv(addByCopy)) before = set;
  // The add in place needs the variable removed, as the test itself may have been started with it.
  if (way.byCopy) {
    ::setenv(addByCopy, "1", 1);
  } else {
    ::unsetenv(addByCopy);
  }
}

// Objects that overlap must end in reverse order of creation, or an older value is put back too
// early.
addWayInForce::~addWayInForce() {
  if (before) {
    ::setenv(addByCopy, before->c_str(), 1);
  } else {
    ::unsetenv(addByCopy);
  }
}
