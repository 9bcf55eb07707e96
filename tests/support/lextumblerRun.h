// The built lextumbler, run as a user runs it: in a scratch folder, under
// faketime with the clock frozen (TZ=UTC), as root or as the user nobody,
// with the checks that such a run ended as it should.
#ifndef LEXTUMBLER_TEST_LEXTUMBLER_RUN_H
#define LEXTUMBLER_TEST_LEXTUMBLER_RUN_H

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dialogueTexts.h"
#include "programRun.h"
#include "scratchFolder.h"

// The program this build made.
extern const std::string programPath;

struct runSettings {
  std::string clock = defaultClock;  // as faketime takes it
  // False: the real clock, and files' times as the kernel keeps them (faketime
  // shifts those too), for a run that must compare times with another's.
  bool frozenClock = true;
  std::string program = programPath;
  std::optional<uid_t> user;
  std::optional<gid_t> group;      // the user's own when not given
  std::vector<gid_t> extraGroups;  // the groups the user is a member of besides
  std::optional<rlim_t> fileSizeLimit;
  std::optional<mode_t> fileCreationMask;
  std::vector<std::string> runner;  // a command that starts the program, such as strace
  // Generous: only a run that hangs comes near it.
  std::optional<std::chrono::milliseconds> timeLimit = std::chrono::minutes(2);
};

// The request that runs the program in folder with input as its standard
// input: faketime with the clock held still, then the runner, then the
// program.
runRequest lextumblerRequest(const scratchFolder& folder, const std::string& input,
                             const runSettings& settings = {});
// The same in any working folder: "." is the test's own, which may lie
// deeper than a path can name.
runRequest lextumblerRequest(const std::filesystem::path& workingFolder, const std::string& input,
                             const runSettings& settings = {});

runOutcome runLextumbler(const scratchFolder& folder, const std::string& input,
                         const runSettings& settings = {});

// The program run with arguments, as runLextumbler runs it.
runOutcome runWithArguments(const scratchFolder& folder, const std::vector<std::string>& arguments,
                            const runSettings& settings = {}, const std::string& input = "");

// Expects the run to have printed exactly these and to have ended with exit
// code 0.
void expectRun(const runOutcome& outcome, const std::string& standardOutput,
               const std::string& standardError);

// The two ways a command's add changes the bag file: appended in place, made
// safe by a record of its old end, or written whole to a new file, which
// LEXTUMBLER_ADD_BY_COPY forces. A table of adds runs once for each way.
struct addWay {
  const char* what;
  bool byCopy;
};
const std::vector<addWay>& addWays();

// While it lives, every lextumbler this test starts adds the way given: it
// sets LEXTUMBLER_ADD_BY_COPY in the test's own environment, which the runs
// inherit, and puts it back as it was.
class addWayInForce {
 public:
  explicit addWayInForce(const addWay& way);
  addWayInForce(const addWayInForce&) = delete;
  addWayInForce& operator=(const addWayInForce&) = delete;
  ~addWayInForce();

 private:
  std::optional<std::string> before;
};

// A copy of the program in toolFolder that the user nobody may execute (the
// build's own may lie where nobody cannot reach).
std::string programCopyFor(const scratchFolder& toolFolder);

// Settings that run such a copy, kept in toolFolder, as the user nobody.
runSettings asNobodyWith(const scratchFolder& toolFolder);

// Gives the entry at path (a link itself, not what it names) to user and
// its group, with mode; a failure fails the test.
void own(const std::filesystem::path& path, uid_t user, mode_t mode);

#endif
