// The bash completion as bash runs it: sourced into a bash of its own, then
// asked, as bash asks it when Tab is pressed, for the candidates of a
// partly typed line, in a folder with a few files.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "programRun.h"
#include "scratchFolder.h"

namespace {

// Sets the completion's words from a line as readline splits it at blanks
// (a line that ends in a blank has begun an empty word), calls the function
// that `complete` names for lextumbler, and prints each candidate on a line.
const char* const askForCandidates = R"(
source "$1" || exit 1
line=$2
read -ra COMP_WORDS <<<"$line"
[[ $line == *' ' ]] && COMP_WORDS+=('')
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
function=$(complete -p lextumbler | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
"$function" lextumbler "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
)";

std::string candidatesFor(const scratchFolder& folder, const std::string& line) {
  runRequest request;
  request.command = {
      "bash", "--norc", "--noprofile", "-c", askForCandidates, "bash", LEXTUMBLER_BASH_COMPLETION,
      line};
  request.workingFolder = folder.path().string();
  request.timeLimit = std::chrono::seconds(30);
  const runOutcome outcome = runCommand(request);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError;
  EXPECT_EQ(outcome.standardError, "");
  // One candidate a line; printf gives an empty line where there is none.
  std::string candidates;
  std::istringstream lines(outcome.standardOutput);
  for (std::string candidate; std::getline(lines, candidate);) {
    if (candidate.empty()) continue;
    candidates += (candidates.empty() ? "" : " ") + candidate;
  }
  return candidates;
}

TEST(BashCompletion, OffersTheCommandsTheirOptionsAndFileNames) {
  scratchFolder folder;
  folder.write("bag.txt", "");
  folder.write("notes.txt", "");
  std::filesystem::create_directory(folder / "poems");
  const struct {
    std::string line;
    std::string candidates;
  } lines[] = {
      {"lextumbler ", "add count draw undo"},
      {"lextumbler d", "draw"},
      {"lextumbler u", "undo"},
      {"lextumbler -", "--bag --help --seed --version"},
      {"lextumbler --bag bag.txt c", "count"},
      {"lextumbler --seed 7 ", "add count draw undo"},
      {"lextumbler --bag ", "bag.txt notes.txt poems"},
      {"lextumbler --bag b", "bag.txt"},
      {"lextumbler --seed ", ""},
      {"lextumbler add ", "bag.txt notes.txt poems"},
      {"lextumbler add notes.txt p", "poems"},
      {"lextumbler add --", "--bag --help --text"},
      {"lextumbler draw 5 --",
       "--bag --help --keep --lines --output= --paragraphs --per-line= --seed --sentences "
       "--stanza= --stdout"},
      {"lextumbler draw 5 -o n", "notes.txt"},
      {"lextumbler --lines draw --s", "--seed --sentences --stanza= --stdout"},
      {"lextumbler draw 5 --pe", "--per-line="},
      {"lextumbler draw ", ""},
      {"lextumbler count ", ""},
      {"lextumbler count --bag n", "notes.txt"},
      {"lextumbler undo ", ""},
      {"lextumbler undo -", "--bag --help"},
      {"lextumbler --bag bag.txt undo --b", "--bag"},
      {"lextumbler -- add -", ""},
  };
  for (const auto& each : lines) {
    SCOPED_TRACE("[" + each.line + "]");
    EXPECT_EQ(candidatesFor(folder, each.line), each.candidates);
  }
}

}  // namespace
