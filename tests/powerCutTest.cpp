// A power cut at any moment of an action, and during the recovery after
// it: once the next lextumbler has run, each word stands once in the bag or
// an output, an add is all or nothing, an undo done whole or not at all, and
// the bag can still be drawn from.
//
// Each action is run once under strace; powerCut.h builds from its log every
// state of the folder that a power cut could leave at each step, and each
// state is rebuilt in a folder of its own for the next lextumbler to find.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dialogueTexts.h"
#include "lextumblerRun.h"
#include "powerCut.h"
#include "programRun.h"
#include "recordTexts.h"
#include "scratchFolder.h"
#include "wordLists.h"
#include "wordTally.h"

namespace {

using powerCut::folderState;

// One action whose power cuts are tried.
struct powerCutAction {
  const char* what;
  std::vector<std::string> arguments;  // none: the dialogue, answering input
  std::string input;
  std::string wordsAdded;  // the words file an add adds; empty for a draw
  bool byCopy = false;     // a command's add by a whole copy rather than in place
  // The draw that an undo takes back, made before the undo is traced;
  // empty for every other action.
  std::vector<std::string> drawnFirst = {};
};

const std::vector<powerCutAction>& powerCutActions() {
  static const std::vector<powerCutAction> actions = {
      {"draw", {"draw", "5"}, "", ""},
      {"draw, ten to a line", {"draw", "5", "--lines"}, "", ""},
      {"add in place", {"add", "words.txt"}, "", "cat dog eel"},
      {"add by a whole copy", {"add", "words.txt"}, "", "cat dog eel", true},
      // The bag ends inside a word: a blank goes first.
      {"add in place after a bag cut inside a word", {"add", "words.txt"}, "", "cat dog eel"},
      {"the dialogue's menu A", {}, "A\nwords.txt\nn\n", "cat dog eel"},
      {"the dialogue's menu N", {}, "N\n5\nn\nn\n", ""},
      {"undo of a draw to a file", {"undo"}, "", "", false, {"draw", "5"}},
      {"undo of a draw to standard output", {"undo"}, "", "", false, {"draw", "5", "--stdout"}},
  };
  return actions;
}

const wordList startingWords = numberedWords("word", 12);

const char* const fileCalls =
    "trace=openat,write,pwrite64,copy_file_range,ftruncate,lseek,fsync,fdatasync,linkat,rename,"
    "renameat,renameat2,unlink,unlinkat,close";

// The program run in folder with arguments (the dialogue answering input
// when there are none), after runner. The clock is not frozen: faketime
// would show the files' times shifted to every run, while the rebuilt
// records name the times the kernel keeps.
runOutcome runIn(const scratchFolder& folder, std::vector<std::string> runner,
                 const std::vector<std::string>& arguments, const std::string& input = "") {
  runSettings settings;
  settings.frozenClock = false;
  settings.runner = std::move(runner);
  return runWithArguments(folder, arguments, settings, input);
}

// The run, logged by strace into log.
runOutcome runLogged(const scratchFolder& folder, const std::vector<std::string>& arguments,
                     const std::string& input, const std::string& log) {
  return runIn(folder, {"strace", "-qq", "-y", "-xx", "-s", "1048576", "-o", log, "-e", fileCalls},
               arguments, input);
}

void prepare(const scratchFolder& folder, const powerCutAction& action) {
  std::string bag = plain(startingWords);
  if (std::string(action.what).find("inside a word") != std::string::npos) bag.pop_back();
  folder.write(resourceName, bag);
  if (!action.wordsAdded.empty()) folder.write("words.txt", action.wordsAdded);
  if (!action.drawnFirst.empty()) {
    const runOutcome drawn = runIn(folder, {}, action.drawnFirst);
    EXPECT_EQ(drawn.exitCode, 0) << drawn.standardError;
  }
}

std::vector<folderState> statesOfLoggedRun(const scratchFolder& folder,
                                           const std::vector<std::string>& arguments,
                                           const std::string& input) {
  std::map<std::string, std::string> fileOf, bytesOf;
  powerCut::lookAt(folder.path(), fileOf, bytesOf);
  scratchFolder logFolder;
  const std::string log = (logFolder / "log").string();
  runLogged(folder, arguments, input, log);
  return powerCut::statesOfRun(folder.path(), fileOf, bytesOf, readFile(log));
}

// What undo keeps of a draw, and the record of an undo, name the bag as
// the draw left it by its inode and modification time, the output and the
// new bag by their inodes, and the output's folder by its way: the fields of
// body named anew for the rebuilt files, as rebuiltStatus gives them for a
// traced inode. The folder's way is the last of those fields; what follows
// it (the drawn pieces, white space and all) stays as it is.
template <typename statusOfInode>
std::string undoFieldsNamingTheRebuilt(const std::string& body, bool ofTheUndo,
                                       const statusOfInode& rebuiltStatus,
                                       const std::vector<std::string>& rebuiltWay) {
  // The line with its field at (counted from 0, split at blanks) replaced.
  const auto withField = [](const std::string& line, int at, const std::string& value) {
    std::size_t start = 0;
    for (int field = 0; field < at; ++field) start = line.find(' ', start) + 1;
    return line.substr(0, start) + value + line.substr(line.find(' ', start));
  };
  const auto inodeOf = [&](const std::string& line, int at) {
    std::istringstream fields(line);
    std::string field;
    for (int skipped = 0; skipped <= at; ++skipped) fields >> field;
    return std::to_string(rebuiltStatus(field).st_ino);
  };
  std::string rewritten;
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t end = body.find('\n', at);
    std::string line = body.substr(at, end - at);
    at = end + 1;
    if (line.rfind("bag ", 0) == 0) {
      std::istringstream fields(line);
      std::string label, inode, size;
      fields >> label >> inode >> size;
      const struct stat bag = rebuiltStatus(inode);
      line = "bag " + std::to_string(bag.st_ino) + " " + size + " " +
             std::to_string(bag.st_mtim.tv_sec) + " " + std::to_string(bag.st_mtim.tv_nsec);
    } else if (line.rfind("restored ", 0) == 0) {
      line = withField(line, 1, inodeOf(line, 1));
    } else if (line.rfind("output ", 0) == 0) {
      const int inodeAt = ofTheUndo ? 1 : 2;
      line = withField(line, inodeAt, inodeOf(line, inodeAt));
    } else if (line.rfind("folder ", 0) == 0) {
      for (int skipped = std::stoi(line.substr(7)); skipped > 0; --skipped) {
        at = body.find('\n', at) + 1;
      }
      rewritten += "folder " + std::to_string(rebuiltWay.size()) + "\n";
      for (const std::string& part : rebuiltWay) {
        rewritten += std::to_string(part.size()) + " " + part + "\n";
      }
      return rewritten + body.substr(at);
    }
    rewritten += line + "\n";
  }
  return rewritten;
}

// A commit's record names its files by inode, the old bag by its size and
// times too, and the output's folder by its way from the root; an add's
// record names the bag by its inode. A rebuilt
// file is the same file to the model, but the kernel gave it a new inode
// and new times, in another folder: the record is made to name the rebuilt
// files, so that recovery finds in the rebuilt folder what it would have
// found on the disk after the power cut. A record's checksum is made anew
// only where it held before.
void nameTheRebuiltFilesInRecords(const folderState& state,
                                  const std::map<std::string, unsigned long long>& rebuiltInodes,
                                  const std::filesystem::path& rebuilt) {
  std::map<unsigned long long, std::string> nameOfInode;
  for (const auto& [name, file] : state.fileOf) {
    const auto inode = rebuiltInodes.find(file);
    if (inode != rebuiltInodes.end()) nameOfInode.emplace(std::stoull(file), name);
  }
  // The rebuilt file's status for a traced inode; all zero where the state
  // holds no such file.
  const auto rebuiltStatus = [&](const std::string& tracedInode) {
    struct stat status {};
    const auto name = nameOfInode.find(std::stoull(tracedInode));
    if (name != nameOfInode.end()) ::lstat((rebuilt / name->second).c_str(), &status);
    return status;
  };
  std::vector<std::string> rebuiltWay;
  for (const auto& part : std::filesystem::weakly_canonical(rebuilt)) {
    if (part != "/") rebuiltWay.push_back(part.string());
  }
  for (const auto& [name, file] : state.fileOf) {
    std::vector<std::string> lines;
    std::istringstream text(state.bytesOf.at(file));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    // An add's record names the bag by its inode alone.
    if (lines.size() == 3 && lines[0] == "lextumbler append 1") {
      std::istringstream fields(lines[2]);
      std::string label, inode, oldEnd, endHash;
      fields >> label >> inode >> oldEnd >> endHash;
      if (lines[1] != "checksum " + recordChecksumOf(lines[2] + "\n")) continue;
      const std::string body = label + " " + std::to_string(rebuiltStatus(inode).st_ino) + " " +
                               oldEnd + " " + endHash + "\n";
      writeFile(rebuilt / name, lines[0] + "\nchecksum " + recordChecksumOf(body) + "\n" + body);
      continue;
    }
    if (lines.size() >= 2 &&
        (lines[0] == "lextumbler kept draw 1" || lines[0] == "lextumbler undo 1")) {
      const std::string& bytes = state.bytesOf.at(file);
      const std::string body = bytes.substr(lines[0].size() + lines[1].size() + 2);
      if (lines[1] != "checksum " + recordChecksumOf(body)) continue;
      const std::string rewritten = undoFieldsNamingTheRebuilt(
          body, lines[0] == "lextumbler undo 1", rebuiltStatus, rebuiltWay);
      writeFile(rebuilt / name,
                lines[0] + "\nchecksum " + recordChecksumOf(rewritten) + "\n" + rewritten);
      continue;
    }
    if (lines.size() < 8 || lines[0] != "lextumbler draw commit 2") continue;
    std::string body;
    for (std::size_t at = 3; at < lines.size(); ++at) body += lines[at] + "\n";
    if (lines[2] != "checksum " + recordChecksumOf(body))
      continue;  // torn: left for recovery to judge
    std::vector<std::string> fields[3];
    for (int at = 0; at < 3; ++at) {
      std::istringstream words(lines[static_cast<std::size_t>(3 + at)]);
      for (std::string word; words >> word;) fields[at].push_back(word);
    }
    const struct stat newBag = rebuiltStatus(fields[0].at(1));
    fields[0][1] = std::to_string(newBag.st_ino);
    if (fields[1].at(1) == "1") {
      const struct stat oldBag = rebuiltStatus(fields[1].at(2));
      fields[1] = {"bag",
                   "1",
                   std::to_string(oldBag.st_ino),
                   std::to_string(oldBag.st_size),
                   std::to_string(oldBag.st_mtim.tv_sec),
                   std::to_string(oldBag.st_mtim.tv_nsec),
                   std::to_string(oldBag.st_ctim.tv_sec),
                   std::to_string(oldBag.st_ctim.tv_nsec)};
    }
    const struct stat made = rebuiltStatus(fields[2].at(1));
    fields[2][1] = std::to_string(made.st_ino);
    body.clear();
    for (const auto& line : fields) {
      for (std::size_t at = 0; at < line.size(); ++at) body += (at ? " " : "") + line[at];
      body += "\n";
    }
    body += lines[6] + "\n" + "folder " + std::to_string(rebuiltWay.size()) + "\n";
    for (const std::string& part : rebuiltWay)
      body += std::to_string(part.size()) + " " + part + "\n";
    writeFile(rebuilt / name, lines[0] + "\n" + lines[1] + "\n" + "checksum " +
                                  recordChecksumOf(body) + "\n" + body);
  }
}

// Rebuilds state into folder, its records naming the rebuilt files.
void rebuildState(const folderState& state, const scratchFolder& folder) {
  const auto inodes = powerCut::rebuild(state, folder.path());
  nameTheRebuiltFilesInRecords(state, inodes, folder.path());
}

// Each starting word once in the bag and the outputs together; the words of
// an add all once or none at all; nothing else.
void expectEachWordOnce(const scratchFolder& folder, const powerCutAction& action) {
  std::string all;
  for (const auto& [name, bytes] : snapshot(folder.path())) {
    if (name == resourceName || wordTally::isOutputName(name)) all += bytes + " ";
  }
  std::map<std::string, int> found = wordTally::wordCountsOf(all);
  const wordList added = splitAtWhiteSpace(action.wordsAdded);
  int addedFound = 0;
  for (const std::string& word : added) addedFound += found[word];
  EXPECT_TRUE(addedFound == 0 || addedFound == static_cast<int>(added.size()))
      << addedFound << " of the " << added.size() << " added words";
  std::set<std::string> wentIn(startingWords.begin(), startingWords.end());
  if (addedFound != 0) wentIn.insert(added.begin(), added.end());
  for (const std::string& word : added) {
    if (found[word] == 0) found.erase(word);
  }
  const wordTally::wordBalance balance = wordTally::balanceOf(wentIn, found);
  EXPECT_EQ(balance.lost, 0);
  EXPECT_EQ(balance.doubled, 0);
  EXPECT_EQ(balance.foreign, 0);
}

// What the next lextumbler must make of a state: a count that settles it,
// each word once, and a bag that can still be drawn from, leaving nothing of
// the commit behind.
void expectSettledAndUsable(const scratchFolder& folder, const powerCutAction& action,
                            const std::vector<folderEntries>& settledAs) {
  EXPECT_EQ(runIn(folder, {}, {"count"}).exitCode, 0);
  // An undo's words drawn to standard output are in no file: the folder
  // tells where each word is.
  if (!settledAs.empty()) {
    const folderEntries settled = snapshot(folder.path());
    EXPECT_TRUE(std::find(settledAs.begin(), settledAs.end(), settled) != settledAs.end())
        << "neither undone nor as the draw left it";
  } else {
    expectEachWordOnce(folder, action);
  }
  const runOutcome drawn = runIn(folder, {}, {"draw", "1"});
  EXPECT_EQ(drawn.exitCode, 0) << drawn.standardError;
  if (settledAs.empty()) expectEachWordOnce(folder, action);
  for (const std::string& name : folder.names()) {
    EXPECT_TRUE(name == resourceName || name == "words.txt" || wordTally::isOutputName(name))
        << name << " is left";
  }
}

// What an undo may leave, in the folder where its draw was made, once the
// next lextumbler has run: the bag's bytes before the draw and no output, or
// the folder as the draw left it. None for any other action.
std::vector<folderEntries> undoSettlesAs(const scratchFolder& drawnFrom,
                                         const powerCutAction& action) {
  if (action.drawnFirst.empty()) return {};
  return {{{resourceName, plain(startingWords)}}, snapshot(drawnFrom.path())};
}

// The state for a test's message: the moment, and the names the folder
// holds then.
std::string describedState(const folderState& state) {
  std::string text = state.moment + "; the folder holds";
  for (const auto& [name, file] : state.fileOf) {
    text += " " + name + " (" + std::to_string(state.bytesOf.at(file).size()) + " bytes)";
  }
  return text;
}

bool straceCannotRun() {
  runRequest probe;
  probe.command = {"strace", "-qq", "-o", "/dev/null", "true"};
  probe.workingFolder = "/";
  return runCommand(probe).exitCode != 0;
}

// Whether the state holds a record of a draw's commit or of an add in place.
bool holdsARecord(const folderState& state) {
  return std::any_of(state.fileOf.begin(), state.fileOf.end(), [](const auto& entry) {
    return entry.first.rfind(".thing3.txt.lextumbler-commit-", 0) == 0 ||
           entry.first.rfind(".thing3.txt.lextumbler-append-", 0) == 0 ||
           entry.first.rfind(".thing3.txt.lextumbler-undoing-", 0) == 0;
  });
}

}  // namespace

TEST(PowerCut, AtAnyMomentOfAnActionTheNextLextumblerLeavesEachWordOnce) {
  if (straceCannotRun()) GTEST_SKIP() << "strace cannot trace here";
  for (const powerCutAction& action : powerCutActions()) {
    SCOPED_TRACE(action.what);
    const addWayInForce inForce(addWays().at(action.byCopy ? 1 : 0));
    scratchFolder traced;
    prepare(traced, action);
    const std::vector<folderEntries> settledAs = undoSettlesAs(traced, action);
    const std::vector<folderState> states =
        statesOfLoggedRun(traced, action.arguments, action.input);
    ASSERT_GE(states.size(), 3u) << "the run was not followed";
    std::cout << "[   INFO   ] " << action.what << ": " << states.size() << " states\n";
    for (const folderState& state : states) {
      SCOPED_TRACE(describedState(state));
      scratchFolder folder;
      rebuildState(state, folder);
      expectSettledAndUsable(folder, action, settledAs);
    }
  }
}

// The recovery that a power cut made necessary may itself be cut short: a
// draw's finished or taken back, an add's cut back, an undo's finished or
// its output named back.
TEST(PowerCut, DuringTheRecoveryOfACutDrawTheNextLextumblerLeavesEachWordOnce) {
  if (straceCannotRun()) GTEST_SKIP() << "strace cannot trace here";
  for (const powerCutAction& action : powerCutActions()) {
    const std::string what = action.what;
    if (what != "draw" && what != "add in place" && what != "undo of a draw to a file") continue;
    SCOPED_TRACE(what);
    scratchFolder traced;
    prepare(traced, action);
    const std::vector<folderEntries> settledAs = undoSettlesAs(traced, action);
    std::size_t recoveries = 0, states = 0;
    for (const folderState& cut : statesOfLoggedRun(traced, action.arguments, action.input)) {
      if (!holdsARecord(cut)) continue;
      SCOPED_TRACE(describedState(cut));
      ++recoveries;
      scratchFolder recovering;
      rebuildState(cut, recovering);
      for (const folderState& state : statesOfLoggedRun(recovering, {"count"}, "")) {
        SCOPED_TRACE("then, during the recovery, " + describedState(state));
        ++states;
        scratchFolder folder;
        rebuildState(state, folder);
        expectSettledAndUsable(folder, action, settledAs);
      }
    }
    EXPECT_GT(recoveries, 0u) << "no cut left a record to recover";
    std::cout << "[   INFO   ] " << what << ": " << recoveries << " recoveries, " << states
              << " states\n";
  }
}
