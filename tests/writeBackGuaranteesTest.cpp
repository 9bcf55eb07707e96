// What a write-back promises beyond the words: the order in which the files
// reach the disk, a draw that commits once even when its console goes away,
// and the access rights of the bag and of the outputs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dialogueTexts.h"
#include "lextumblerRun.h"
#include "programRun.h"
#include "runningProgram.h"
#include "scratchFolder.h"
#include "wordLists.h"
#include "wordTally.h"

namespace {

using runningPrograms::runningProgram;
using runningPrograms::runningProgramRequest;
using namespace wordTally;

// Runs a harmless form of the command and takes any nonzero exit as the reason to skip. A tool
// that is installed but not permitted to work is thus treated like one that is absent.
std::optional<std::string> whyToolCannotRun(const std::vector<std::string>& command) {
  runRequest probe;
  probe.command = command;
  probe.workingFolder = "/";
  probe.timeLimit = std::chrono::seconds(30);
  if (runCommand(probe).exitCode != 0) return command[0] + " cannot run here";
  return std::nullopt;
}

// ---- the order of syncs ----

// One call of an strace -y log that worked.
struct tracedCall {
  std::string name;
  std::string descriptorPath;  // the file or folder of the first argument, as -y shows it
  std::string lastName;        // the last quoted argument: the name a call makes
};

// Turns each complete, successful line into a record. For example, renameat(4</w>, "new", 4</w>,
// "bag.txt") = 0 gives the name renameat, the descriptor path /w and the last name bag.txt. The
// calls keep the order of the log, on which the comparisons of positions below rest.
std::vector<tracedCall> successfulCallsIn(const std::string& trace) {
  std::vector<tracedCall> calls;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    // With -f a line may start with the process id.
    line = std::regex_replace(line, std::regex("^[0-9]+ +"), "");
    // A line without both marks, such as an exit note, is no complete call. A result starting with
    // -1 is a failed call, which named or synced nothing, so it must not count as evidence.
    const size_t parenthesis = line.find('(');
    const size_t result = line.rfind(") = ");
    if (parenthesis == std::string::npos || result == std::string::npos ||
        line.compare(result + 4, 2, "-1") == 0)
      continue;
    tracedCall call;
    call.name = line.substr(0, parenthesis);
    std::smatch found;
    const std::string arguments = line.substr(parenthesis + 1, result - parenthesis - 1);
    // The pattern is tied to the start of the arguments, so a call whose first argument is a
    // quoted name keeps an empty descriptor path.
    if (std::regex_search(arguments, found, std::regex("^[0-9]+<([^>]*)>")))
      call.descriptorPath = found[1];
    static const std::regex quoted("\"([^\"]*)\"");
    // Each match overwrites the one before, so a rename or link ends up with its new name and not
    // the old one.
    for (auto it = std::sregex_iterator(arguments.begin(), arguments.end(), quoted);
         it != std::sregex_iterator(); ++it)
      call.lastName = (*it)[1];
    calls.push_back(call);
  }
  return calls;
}

bool isSync(const tracedCall& call) { return call.name == "fsync" || call.name == "fdatasync"; }
// The prefix test covers rename, renameat and renameat2.
bool isRename(const tracedCall& call) { return call.name.rfind("rename", 0) == 0; }

// Calls may give a full path or one relative to a folder, so names are compared by their last
// part.
std::string baseName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// Files as -y names them: an unnamed file is "<folder>/#<inode> (deleted)".
std::string folderOf(const std::string& path) {
  // For "/w/#77 (deleted)" this gives /w, so a file synced before it has a name can still be
  // matched by its folder.
  return std::filesystem::path(path).parent_path().string();
}

// Runs one draw under strace and uses the rename onto the bag as the dividing point. The output
// must be synced and named, and its folder synced, before that point, because afterwards the old
// bag no longer holds the drawn words. The folder of the bag must be synced after it, to make the
// rename itself last through a crash.
TEST(Durability, TheOutputAndItsFolderThenTheNewBagAndThenItsFolderReachTheDisk) {
  if (auto reason = whyToolCannotRun({"strace", "-qq", "-o", "/dev/null", "true"}))
    GTEST_SKIP() << *reason;
  // The bag lies in another folder than the output, so that each sync shows
  // which folder it is for.
  scratchFolder folder;
  scratchFolder traceFolder;
  std::filesystem::create_directory(folder / "store");
  folder.write("store/bag.txt", plain(numberedWords("word", 12)));
  // The name the program opens is a link, so the replacement has to land on store/bag.txt, in the
  // folder of the link's target.
  std::filesystem::create_symlink("store/bag.txt", folder / resourceName);
  const std::string traceFile = (traceFolder / "trace").string();
  runSettings settings;
  // The filter keeps the log to syncs and to calls that open or name a file, and -y shows the path
  // behind each descriptor.
  settings.runner = {
      "strace", "-f",
      "-qq",    "-y",
      "-o",     traceFile,
      "-e",     "trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat,open,openat"};

  const runOutcome outcome = runLextumbler(folder, "N\n3\nn\nn\n", settings);

  ASSERT_EQ(outcome.exitCode, 0);
  ASSERT_EQ(outcome.standardError, "");
  ASSERT_EQ(wordCountsOf(readFile(folder / defaultOutputName)).size(), 3u);
  // strace shows resolved descriptor paths, so the expected folders must be free of links before
  // the two are compared.
  const std::string working = std::filesystem::canonical(folder.path()).string();
  const std::string store = working + "/store";
  const std::vector<tracedCall> calls = successfulCallsIn(readFile(traceFile));
  // Finds the first matching call from "from" up to but not including "to", so that a search can
  // be confined to one side of an event.
  const auto indexOf = [&](const std::function<bool(const tracedCall&)>& wanted, size_t from,
                           size_t to) -> std::optional<size_t> {
    for (size_t i = from; i < to && i < calls.size(); ++i)
      if (wanted(calls[i])) return i;
    return std::nullopt;
  };

  const std::optional<size_t> bagReplaced = indexOf(
      [](const tracedCall& call) { return isRename(call) && baseName(call.lastName) == "bag.txt"; },
      0, calls.size());
  ASSERT_TRUE(bagReplaced) << "no rename onto store/bag.txt";
  std::optional<size_t> outputNamed;
  // The last match wins, so if the output's name appears in several calls, the folder sync is
  // looked for after the latest of them.
  for (size_t i = 0; i < *bagReplaced; ++i)
    if (baseName(calls[i].lastName) == defaultOutputName) outputNamed = i;
  ASSERT_TRUE(outputNamed) << "the output is not named before the bag is replaced";

  // Each of these fails when its sync is missing, and only then.
  EXPECT_TRUE(indexOf(
      [&](const tracedCall& call) {
        // Files in the store have working/store as their parent, so a sync of the new bag cannot
        // pass for a sync of the output.
        return isSync(call) && folderOf(call.descriptorPath) == working;
      },
      0, *bagReplaced))
      << "the output file is not synced before the smaller bag replaces the old one";
  EXPECT_TRUE(indexOf(
      [&](const tracedCall& call) { return isSync(call) && call.descriptorPath == working; },
      *outputNamed + 1, *bagReplaced))
      << "the output's folder is not synced between naming the output and replacing the bag";
  EXPECT_TRUE(indexOf(
      [&](const tracedCall& call) {
        // The new bag is synced before it has its final name, so it is recognised by its folder.
        return isSync(call) && folderOf(call.descriptorPath) == store;
      },
      0, *bagReplaced))
      << "the new bag is not synced before its rename";
  EXPECT_TRUE(
      indexOf([&](const tracedCall& call) { return isSync(call) && call.descriptorPath == store; },
              *bagReplaced + 1, calls.size()))
      << "the bag's folder is not synced after the rename";
}

// ---- a closed console ----

TEST(ClosedConsole, AReaderThatStopsAtAnyMomentOfADrawLeavesEachWordInTheBagOrAnOutput) {
  // Stops reading at chosen byte positions and then counts the words in the files. Whichever
  // moment the reader leaves, the draw must have happened completely or not at all.
  const wordList bag = numberedWords("word", 400);
  // A long draw prints its trace as it goes; a short one keeps it until the
  // new size is printed, after its output file is written.
  const std::map<int, std::string> transcripts = [&] {
    // An undisturbed run with the same bag and count serves as the measure for the cut positions,
    // so its text must match that of the interrupted run up to the cut.
    std::map<int, std::string> made;
    for (int count : {5, 300}) {
      scratchFolder reference;
      reference.write(resourceName, plain(bag));
      made[count] =
          runLextumbler(reference, "N\n" + std::to_string(count) + "\nn\nn\n").standardOutput;
    }
    return made;
  }();
  // Gives the position just past the first occurrence of the text. For a text of 20 bytes found at
  // 100, this is 120, and the start computed from it below is 100.
  const auto end = [&](int count, const std::string& text) {
    const size_t at = transcripts.at(count).find(text);
    EXPECT_NE(at, std::string::npos) << text;
    return at + text.size();
  };
  const auto start = [&](int count, const std::string& text) {
    return end(count, text) - text.size();
  };
  // The number after the colon differs between draws, so just the fixed part of the line is
  // searched for.
  const std::string sizeLineStart = "The bag of words now contains:";
  struct moment {
    const char* what;
    int count;
    size_t bytesTaken;
  };
  // Stopping at the start of a text means the program has got that far while the reader has not
  // taken it. The middle of the trace is the mean of the two positions that enclose it.
  const moment moments[] = {
      {"before the first byte", 300, 0},
      {"after the first pass head", 300, start(300, countQuestion)},
      {"after the formatting question", 300, end(300, formatQuestion)},
      {"in the middle of the trace", 300,
       (end(300, formatQuestion) + start(300, sizeLineStart)) / 2},
      {"after the trace, while the output is written", 300, start(300, sizeLineStart)},
      {"after the new size, while the bag is written back", 300, start(300, continueQuestion)},
      {"after the continue question", 300, end(300, continueQuestion)},
      {"after the formatting question of a short draw, while the output is written", 5,
       end(5, formatQuestion)},
      {"after the new size of a short draw, while the bag is written back", 5,
       start(5, continueQuestion)},
  };
  for (const moment& m : moments) {
    SCOPED_TRACE(std::string(m.what) + ", " + std::to_string(m.bytesTaken) + " bytes taken");
    scratchFolder folder;
    folder.write(resourceName, plain(bag));
    runningProgramRequest request;
    request.command = {"faketime", "-f", defaultClock, programPath};
    request.workingFolder = folder.path().string();
    // A small pipe keeps the program close behind the reader.
    request.outputPipeSize = 4096;
    runningProgram program(request);
    // All answers are sent and the input closed beforehand, so the program never waits for input
    // and can carry on after its output is gone.
    program.send("N\n" + std::to_string(m.count) + "\nn\nn\n");
    program.closeInput();

    ASSERT_TRUE(program.takeBytes(m.bytesTaken));
    // From here a write to the pipe fails, and by default it also raises SIGPIPE, which would kill
    // the program. The checks below want a normal exit with code 0 instead.
    program.closeOutput();
    const runOutcome outcome = program.finish();

    EXPECT_EQ(outcome.killedBySignal, 0);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.standardError, "");
    std::map<std::string, int> found;
    int outputs = 0;
    for (const auto& [name, content] : snapshot(folder.path())) {
      // A temporary file of the write-back must not survive the broken console.
      EXPECT_TRUE(name == resourceName || isOutputName(name)) << "left behind: " << name;
      outputs += isOutputName(name) ? 1 : 0;
      // Counts are summed over the bag and the output. After a finished draw of 300 from 400
      // words, 100 come from the bag and 300 from the output; with no output, the bag must still
      // give 400.
      for (const auto& [word, count] : wordCountsOf(content)) found[word] += count;
    }
    EXPECT_LE(outputs, 1);
    // An output beside an unreduced bag would show as doubled words, and a reduced bag without its
    // output as lost ones.
    const wordBalance balance = balanceOf({bag.begin(), bag.end()}, found);
    EXPECT_EQ(balance.lost, 0);
    EXPECT_EQ(balance.doubled, 0);
    EXPECT_EQ(balance.foreign, 0);
  }
}

// ---- access rights ----

std::string toolOutput(const std::vector<std::string>& command, const scratchFolder& folder) {
  runRequest request;
  request.command = command;
  request.workingFolder = folder.path().string();
  request.timeLimit = std::chrono::seconds(30);
  const runOutcome outcome = runCommand(request);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError;
  return outcome.standardOutput;
}

TEST(AccessRights, TheBagKeepsItsAccessControlListAndExtendedAttributes) {
  if (auto reason = whyToolCannotRun({"getfacl", "-c", "/"})) GTEST_SKIP() << *reason;
  if (auto reason = whyToolCannotRun({"getfattr", "--version"})) GTEST_SKIP() << *reason;
  struct rightsCase {
    const char* what;
    std::vector<std::vector<std::string>> setUp;  // commands run in the folder
  };
  // The first case gives the bag rights that a newly made file would not have. The second does the
  // reverse: a new file in the folder would inherit a list that the bag lacks.
  const rightsCase cases[] = {
      {"a bag with its own list and a user attribute",
       {{"setfacl", "-m", "u:nobody:rw-,g::r--,m::rw-", resourceName},
        {"setfattr", "-n", "user.origin", "-v", "kept", resourceName}}},
      {"a bag without a list, in a folder whose default list new files inherit",
       {{"setfacl", "-d", "-m", "u:nobody:rwx", "."}}},
  };
  for (const rightsCase& c : cases) {
    SCOPED_TRACE(c.what);
    scratchFolder folder;
    // The bag is made before the set-up commands run, because a default list affects only files
    // created after it is set.
    folder.write(resourceName, "ant bee ");
    folder.write("words.txt", "cat");
    // The mode comes before the list: on a file with a list, chmod would change the mask and so
    // undo part of the set-up.
    chmod((folder / resourceName).c_str(), 0640);
    bool supported = true;
    for (const auto& command : c.setUp) {
      runRequest request;
      request.command = command;
      request.workingFolder = folder.path().string();
      supported = supported && runCommand(request).exitCode == 0;
    }
    if (!supported) GTEST_SKIP() << "this file system keeps no access control lists or attributes";
    const std::vector<std::string> listOfBag = {"getfacl", "-c", resourceName};
    const std::vector<std::string> attributesOfBag = {"getfattr", "-d", "-m", "^user\\.",
                                                      resourceName};
    const std::string listBefore = toolOutput(listOfBag, folder);
    const std::string attributesBefore = toolOutput(attributesOfBag, folder);

    const runOutcome outcome = runLextumbler(folder, appendThenLookInput("words.txt"));

    expectRun(outcome, appendThenLookOutput(2, 3), "");
    // The added word proves that the bag was written back. Without this, unchanged rights would
    // prove nothing.
    EXPECT_EQ(readFile(folder / resourceName), "ant bee cat ");
    EXPECT_EQ(toolOutput(listOfBag, folder), listBefore);
    EXPECT_EQ(toolOutput(attributesOfBag, folder), attributesBefore);
  }
}

std::string octal(mode_t mode) {
  std::ostringstream shown;
  shown << std::oct << "0" << mode;
  return shown.str();
}

TEST(AccessRights, OutputsAreAsPrivateAsTheirBag) {
  struct modeCase {
    std::optional<mode_t> bagMode;  // none: no bag file
    mode_t umask;
    mode_t outputMode;
  };
  // Each expected mode is the bag's mode, or 0666 without a bag, less the execute bits and the
  // bits of the umask. For 0755 with umask 0 this leaves 0644, and for no bag with umask 077 it
  // leaves 0600.
  const modeCase cases[] = {
      {0600, 022, 0600},         {0640, 027, 0640},
      {0664, 002, 0664},         {0755, 0, 0644},  // execute bits are not given
      {std::nullopt, 022, 0644}, {std::nullopt, 077, 0600},
  };
  for (const modeCase& c : cases) {
    SCOPED_TRACE("bag " + (c.bagMode ? octal(*c.bagMode) : "none") + ", umask " + octal(c.umask));
    scratchFolder folder;
    if (c.bagMode) {
      folder.write(resourceName, "ant bee ");
      // Setting the mode explicitly keeps the umask of the test process out of the case.
      chmod((folder / resourceName).c_str(), *c.bagMode);
    }
    runSettings settings;
    settings.fileCreationMask = c.umask;

    const runOutcome outcome = runLextumbler(folder, "N\n1\nn\nn\n", settings);

    EXPECT_EQ(outcome.exitCode, 0);
    ASSERT_TRUE(std::filesystem::exists(folder / defaultOutputName));
    EXPECT_EQ(octal(permissionBits(folder / defaultOutputName)), octal(c.outputMode));
  }
}

// Whether the user and group can read the file, as a program they run would.
bool canRead(const std::filesystem::path& file, uid_t user, gid_t group) {
  // Letting cat open the file leaves the decision to the kernel, which applies the access list as
  // well as the mode bits.
  runRequest request;
  request.command = {"cat", file.string()};
  request.workingFolder = "/";
  request.userId = user;
  request.groupId = group;
  request.timeLimit = std::chrono::seconds(30);
  return runCommand(request).exitCode == 0;
}

// With an ACL, the group bits of the mode are only its mask; and the group
// they are for is the bag's, not the runner's.
TEST(AccessRights, NobodyReadsAnOutputWhoCouldNotReadTheBag) {
  if (auto reason = whyNobodyCannotRun()) GTEST_SKIP() << *reason;
  if (auto reason = whyToolCannotRun({"setfacl", "--version"})) GTEST_SKIP() << *reason;
  // This user is neither an owner nor named in a list, so what it can read depends on the group it
  // is run with, or on the entry for others.
  constexpr uid_t someone = 1234;
  // The list of the second case names this same group by its number.
  constexpr gid_t users = 100;
  const struct {
    const char* who;
    uid_t user;
    gid_t group;
  } readers[] = {
      {"nobody", nobody, nobody},
      {"a member of the bag's group", someone, users},
      {"a member of root's group", someone, 0},
      {"a member of nobody's group", someone, nobody},
      {"anyone else", someone, someone},
  };
  struct accessCase {
    const char* what;
    bool runByNobody;  // else by root
    uid_t bagOwner;
    gid_t bagGroup;
    mode_t bagMode;
    std::string list;  // as setfacl -m takes it; empty for none
    std::set<std::string> outputReaders;
  };
  // In the first case the mode still reads 0640, because its group bits show the mask, while the
  // group's own entry grants nothing. Copying the mode to an output without a list would let the
  // group in.
  const accessCase cases[] = {
      {"a user named in the list", false, 0, users, 0640, "u:nobody:r,g::-,m::r,o::-", {"nobody"}},
      {"a group named in the list",
       false,
       0,
       0,
       0640,
       "g::-,g:100:r,m::r,o::-",
       {"a member of the bag's group"}},
      {"a mask that lets nobody in", false, 0, users, 0640, "u:nobody:r,g::r,m::-,o::-", {}},
      {"a user whom the list shuts out and the others entry would let in",
       false,
       0,
       users,
       0644,
       "u:nobody:-,g::r,m::r,o::r",
       {"a member of the bag's group", "a member of root's group", "a member of nobody's group",
        "anyone else"}},
      {"no list, a group that the runner may not give", true, nobody, users, 0640, "", {"nobody"}},
  };
  for (const accessCase& c : cases) {
    SCOPED_TRACE(c.what);
    scratchFolder tools;
    scratchFolder folder;
    const std::filesystem::path bag = folder / resourceName;
    folder.write(resourceName, "ant bee ");
    // The runner must own the folder to create the output and replace the bag there, and the mode
    // set next lets the other readers reach the files.
    ASSERT_EQ(chown(folder.path().c_str(), c.runByNobody ? nobody : 0, 0), 0);
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    ASSERT_EQ(chown(bag.c_str(), c.bagOwner, c.bagGroup), 0);
    ASSERT_EQ(chmod(bag.c_str(), c.bagMode), 0);
    // The list is set after chmod, which would otherwise overwrite its mask.
    if (!c.list.empty()) {
      runRequest setList;
      setList.command = {"setfacl", "-m", c.list, bag.string()};
      setList.workingFolder = "/";
      if (runCommand(setList).exitCode != 0) GTEST_SKIP() << "this file system keeps no ACLs";
    }
    runSettings settings = c.runByNobody ? asNobodyWith(tools) : runSettings();
    // This mask removes write bits and no read bits, so a reader who is kept out is kept out by
    // the rights the program chose.
    settings.fileCreationMask = 022;

    const runOutcome outcome = runLextumbler(folder, "N\n1\nn\nn\n", settings);

    EXPECT_EQ(outcome.exitCode, 0);
    const std::filesystem::path output = folder / defaultOutputName;
    ASSERT_TRUE(std::filesystem::exists(output));
    for (const auto& reader : readers) {
      const bool readsOutput = canRead(output, reader.user, reader.group);
      // Checks both directions: the expected readers get in, and the others do not.
      EXPECT_EQ(readsOutput, c.outputReaders.count(reader.who) == 1) << reader.who;
      if (readsOutput) {
        // The rule runs one way. In the last case a member of the bag's group can read the bag but
        // not the output, because an unprivileged runner cannot give a file to a group it does not
        // belong to.
        EXPECT_TRUE(canRead(bag, reader.user, reader.group)) << reader.who;
      }
    }
  }
}

}  // namespace
