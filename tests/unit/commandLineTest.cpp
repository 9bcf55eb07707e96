// readCommandLine in this process: argument lines, with the options before,
// between and after the command's operands, and the request each gives, or
// the usage error and its message word for word.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "commandLine.h"

namespace {

using action = commandLineRequest::action;

// The switch has no default, so a compiler that warns about unhandled enumerators can point at an
// action added later; such an action comes out as "?" and matches no expected line.
const char* nameOf(action asked) {
  switch (asked) {
    case action::dialogue:
      return "dialogue";
    case action::add:
      return "add";
    case action::draw:
      return "draw";
    case action::count:
      return "count";
    case action::help:
      return "help";
    case action::version:
      return "version";
    case action::usageError:
      return "usage error";
  }
  return "?";
}

// The request in one line: the action, what it acts on, and the settings
// that differ from the usual ones; e.g. "draw 5 lines bag=b.txt seed=7".
std::string describe(const commandLineRequest& request) {
  // The parts are added in a fixed order, whatever the order on the command line, and the expected
  // strings in the tables must follow it: "draw 5 --stdout --lines --seed 7" becomes "draw 5 lines
  // stdout seed=7".
  std::string line = nameOf(request.asked);
  // Help about dialogue stands for the general help and prints as plain "help"; "draw --help"
  // prints as "help draw".
  if (request.asked == action::help && request.helpAbout != action::dialogue) {
    line += std::string(" ") + nameOf(request.helpAbout);
  }
  for (const std::string& file : request.files) line += " " + file;
  if (request.asked == action::draw) line += " " + std::to_string(request.wordsWanted);
  if (request.tenToALine) line += " lines";
  if (request.toStandardOutput) line += " stdout";
  if (request.binaryFilesAdded) line += " text";
  // Compared with freshly made settings, so the tests don't depend on the usual bag name; a line
  // that named that very file would show no "bag=".
  if (request.settings.bagFileName != programSettings().bagFileName) {
    line += " bag=" + request.settings.bagFileName;
  }
  // Asks whether a seed is present, not what it is, so a seed of 0 would be shown too.
  if (request.settings.seed) line += " seed=" + std::to_string(*request.settings.seed);
  return line;
}

struct parsed {
  std::string request;
  std::string messages;
};

// The strings in owned must outlive the call, because argv only points into them. The program name
// is deliberately unlike "lextumbler": the messages expected below start with that word whatever
// argv[0] holds.
parsed readLine(const std::vector<std::string>& arguments) {
  std::vector<std::string> owned{"any-name-at-all"};
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // Pointers are taken only once owned has its final size, since growing it could move the
  // strings. For an empty argument this points at the terminating null, so the parser really
  // receives "".
  for (std::string& argument : owned) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  std::ostringstream err;
  // The count leaves out the closing null pointer: for three arguments it is 4, while argv holds
  // five pointers.
  const commandLineRequest request =
      readCommandLine(static_cast<int>(owned.size()), argv.data(), err);
  return {describe(request), err.str()};
}

// The quotes keep an empty argument visible in a failure's trace, as in: lextumbler '--bag' ''
// 'count'.
std::string shown(const std::vector<std::string>& arguments) {
  std::string line = "lextumbler";
  for (const std::string& argument : arguments) line += " '" + argument + "'";
  return line;
}

const std::string tryHelp = "Try 'lextumbler --help' for more information.\n";

TEST(commandLineParsing, OptionsInEveryPositionGiveTheSameRequest) {
  // After "--" everything is an operand, even "--bag" or "-1". A count too large for an int is no
  // error but becomes 2147483647, unlike a seed too large, which is refused in the next test.
  // Options read on a help line may still show in the request, as in "help lines".
  const struct {
    std::vector<std::string> arguments;
    std::string request;
  } lines[] = {
      {{}, "dialogue"},
      {{"--bag", "b.txt", "--seed", "7"}, "dialogue bag=b.txt seed=7"},
      {{"--seed=7", "--bag=b.txt"}, "dialogue bag=b.txt seed=7"},
      {{"--bag", "b.txt", "add", "x", "y"}, "add x y bag=b.txt"},
      {{"add", "--bag", "b.txt", "x", "y"}, "add x y bag=b.txt"},
      {{"add", "x", "--bag", "b.txt", "y"}, "add x y bag=b.txt"},
      {{"add", "x", "y", "--bag", "b.txt"}, "add x y bag=b.txt"},
      {{"add", "-", "x", "-"}, "add - x -"},
      {{"add", "x", "--text"}, "add x text"},
      {{"add", "--", "--bag", "-1"}, "add --bag -1"},
      {{"--", "add", "--help"}, "add --help"},
      {{"--seed", "7", "--lines", "draw", "5"}, "draw 5 lines seed=7"},
      {{"draw", "--seed", "7", "--lines", "5"}, "draw 5 lines seed=7"},
      {{"draw", "5", "--stdout", "--lines", "--seed", "7"}, "draw 5 lines stdout seed=7"},
      {{"draw", "99999999999999999999"}, "draw 2147483647"},
      {{"count", "--bag", "b.txt"}, "count bag=b.txt"},
      {{"--bag", "b.txt", "count"}, "count bag=b.txt"},
      // Abbreviated, as getopt allows where only one option fits.
      {{"--ba", "b.txt", "count"}, "count bag=b.txt"},
      // Help wins over everything but a wrong command name: nothing else on
      // the line is looked at.
      {{"--help"}, "help"},
      {{"--help", "--seed", "x"}, "help"},
      {{"--seed=-1", "--help"}, "help"},
      {{"draw", "--help", "--bag", ""}, "help draw"},
      {{"--x", "count", "-h", "--bag"}, "help count"},
      {{"-h", "--bag", "b.txt"}, "help bag=b.txt"},
      {{"draw", "--help"}, "help draw"},
      {{"--help", "add"}, "help add"},
      {{"count", "extra", "-h"}, "help count"},
      {{"--lines", "-h"}, "help lines"},
      {{"--version", "--help"}, "help"},
      {{"--version"}, "version"},
      {{"draw", "-V"}, "version"},
      {{"add", "--version"}, "version"},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(shown(line.arguments));
    const parsed outcome = readLine(line.arguments);
    EXPECT_EQ(outcome.request, line.request);
    // Holds for the help lines with mistakes in them too: "--help --seed x" must not leave a
    // complaint about the seed behind.
    EXPECT_EQ(outcome.messages, "");
  }
}

TEST(commandLineParsing, EachUsageErrorIsSaidOnceWithTheHint) {
  // The seed 4294967296 is one more than 32 unsigned bits hold. Counts are stricter than plain
  // number parsing: "+1" and "1.5" are refused along with "-1".
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } lines[] = {
      {{"--x"}, "lextumbler: unrecognized option '--x'"},
      {{"draw", "5", "-x"}, "lextumbler: invalid option -- 'x'"},
      {{"count", "--bag"}, "lextumbler: option '--bag' requires an argument"},
      {{"--s", "1"}, "lextumbler: option '--s' is ambiguous; possibilities: '--seed' '--stdout'"},
      {{"draw", "1", "--lines=yes"}, "lextumbler: option '--lines' doesn't allow an argument"},
      {{"--bag", "", "count"}, "lextumbler: empty bag file name"},
      {{"count", "--seed", "4294967296"}, "lextumbler: invalid seed '4294967296'"},
      {{"draw", "--seed", "-1", "3"}, "lextumbler: invalid seed '-1'"},
      {{"shuffle"}, "lextumbler: unknown command 'shuffle'"},
      {{""}, "lextumbler: unknown command ''"},
      {{"--help", "shuffle"}, "lextumbler: unknown command 'shuffle'"},
      {{"--lines"}, "lextumbler: option '--lines' goes with draw only"},
      {{"count", "--stdout"}, "lextumbler: option '--stdout' goes with draw only"},
      {{"--stdout", "add", "x"}, "lextumbler: option '--stdout' goes with draw only"},
      {{"--text", "count"}, "lextumbler: option '--text' goes with add only"},
      {{"--text"}, "lextumbler: option '--text' goes with add only"},
      {{"add"}, "lextumbler: missing file operand"},
      {{"--bag", "b.txt", "extra"}, "lextumbler: unknown command 'extra'"},
      {{"count", "x"}, "lextumbler: extra operand 'x'"},
      {{"draw"}, "lextumbler: missing count operand"},
      {{"draw", "3", "4"}, "lextumbler: extra operand '4'"},
      {{"draw", "-1"}, "lextumbler: invalid count '-1'"},
      {{"draw", "--", "-1"}, "lextumbler: invalid count '-1'"},
      {{"draw", "+1"}, "lextumbler: invalid count '+1'"},
      {{"draw", "1.5"}, "lextumbler: invalid count '1.5'"},
      {{"draw", "-"}, "lextumbler: invalid count '-'"},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(shown(line.arguments));
    const parsed outcome = readLine(line.arguments);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The rest is left open because describe may append files or settings read before the error.
    EXPECT_EQ(outcome.request.rfind("usage error", 0), 0u) << outcome.request;
    // The whole stream is compared, so a message printed twice, or one from the option parser
    // besides our own, fails here.
    EXPECT_EQ(outcome.messages, line.message + "\n" + tryHelp);
  }
}

}  // namespace
