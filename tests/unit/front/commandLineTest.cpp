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

// There is no default case, so a compiler that warns about unhandled enumerators points here when
// an action is added. The "?" is reached only by a value that is none of those listed.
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
    case action::undo:
      return "undo";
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
  // The parts are appended in a fixed order, whatever the order on the command line, so one
  // expected text serves several arrangements: "--seed=7 --bag=b.txt" and "--bag b.txt --seed 7"
  // both give "dialogue bag=b.txt seed=7".
  std::string line = nameOf(request.asked);
  // In helpAbout the dialogue action stands for help in general, so it is left out and the line
  // reads just "help".
  if (request.asked == action::help && request.helpAbout != action::dialogue) {
    line += std::string(" ") + nameOf(request.helpAbout);
  }
  // Names are joined by single blanks without quotes, so a file name with a blank in it would look
  // like two files; the tables below use none.
  for (const std::string& file : request.files) line += " " + file;
  if (request.asked == action::draw) line += " " + std::to_string(request.wordsWanted);
  const wordLayout& layout = request.layout;
  // Both ends are written even when they are equal, so a single N shows how it was understood:
  // "--sentences=7" reads back as "7-7".
  const auto bounds = [](const lengthBounds& given) {
    return std::to_string(given.least) + "-" + std::to_string(given.most);
  };
  switch (layout.kind) {
    case wordLayout::shape::formatted:
      line += " lines";
      break;
    case wordLayout::shape::lines:
      line += " per-line=" + std::to_string(layout.wordsPerLine);
      // Zero means no stanzas were asked for. It cannot be mistaken for a given value, since the
      // option takes numbers from 1 upwards.
      if (layout.linesPerStanza != 0) line += " stanza=" + std::to_string(layout.linesPerStanza);
      break;
    case wordLayout::shape::sentences:
      line += " sentences=" + bounds(layout.wordsPerSentence);
      // As with stanzas, a least of 0 marks paragraphs as not asked for; given bounds start at 1.
      if (layout.sentencesPerParagraph.least != 0) {
        line += " paragraphs=" + bounds(layout.sentencesPerParagraph);
      }
      break;
    default:
      break;
  }
  // "-o -" arrives here as well: it sets the same flag as --stdout and leaves the output name
  // empty, while "./-" is kept as a file name.
  if (request.toStandardOutput) line += " stdout";
  if (!request.outputName.empty()) line += " output=" + request.outputName;
  if (request.keepsTheBag) line += " keep";
  if (request.binaryFilesAdded) line += " text";
  // Compared with a freshly made programSettings, so the usual name need not be repeated here. A
  // line that spells out the usual name reads the same as one without --bag.
  if (request.settings.bagFileName != programSettings().bagFileName) {
    line += " bag=" + request.settings.bagFileName;
  }
  // Whether a seed is present decides, not its value, so a seed of 0 would be shown too.
  if (request.settings.seed) line += " seed=" + std::to_string(*request.settings.seed);
  return line;
}

// What one command line led to: the request as describe puts it, and everything written to the
// error stream.
struct parsed {
  std::string request;
  std::string messages;
};

parsed readLine(const std::vector<std::string>& arguments) {
  // The program's name is deliberately unlike "lextumbler". The expected messages still begin with
  // "lextumbler:", which shows that they do not take the name from argv[0].
  std::vector<std::string> owned{"any-name-at-all"};
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers are taken only after the vector has its final size; adding a string later could
  // move the others and leave them dangling. &argument[0] is valid for an empty argument as well
  // and points at its terminating zero.
  for (std::string& argument : owned) argv.push_back(&argument[0]);
  // argv ends with a null pointer, as it does for main, and the count passed below leaves it out.
  // readLine runs many times in one process, so parsing must start afresh at each call, whatever
  // state getopt keeps between calls.
  argv.push_back(nullptr);
  std::ostringstream err;
  const commandLineRequest request =
      readCommandLine(static_cast<int>(owned.size()), argv.data(), err);
  return {describe(request), err.str()};
}

// The arguments are quoted so that an empty one, or one with a blank, can be seen in a failure's
// trace. Quotes inside an argument are not escaped; the line is for reading, not for a shell.
std::string shown(const std::vector<std::string>& arguments) {
  std::string line = "lextumbler";
  for (const std::string& argument : arguments) line += " '" + argument + "'";
  return line;
}

// The second line of the error output for a rejected command line. The tables leave it out of
// their messages and it is added when they are compared.
const std::string tryHelp = "Try 'lextumbler --help' for more information.\n";

TEST(commandLineParsing, OptionsInEveryPositionGiveTheSameRequest) {
  // Some rows pin down less obvious rules. A count too large for the number type is cut to
  // 2147483647 instead of being refused. After "--" words such as "--bag" and "-1" are operands,
  // yet the first of them can still be the command. Help requests are compared whole too, so
  // settings read along the way show up, as in "help lines" and "help bag=b.txt".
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
      // The layouts: bounds only after "=", N for N-N; paragraphs imply
      // sentences; a layout option given again takes its last value.
      {{"draw", "5", "-o", "out.txt"}, "draw 5 output=out.txt"},
      {{"--keep", "draw", "5", "--stdout"}, "draw 5 stdout keep"},
      {{"-oout.txt", "draw", "5"}, "draw 5 output=out.txt"},
      {{"draw", "5", "--output=sub/out.txt"}, "draw 5 output=sub/out.txt"},
      {{"draw", "5", "-o", "-"}, "draw 5 stdout"},
      {{"draw", "5", "-o", "./-"}, "draw 5 output=./-"},
      // Only lextumbler's own marked names are refused.
      {{"draw", "5", "-o", ".thing3.txt.lextumbler-temp"},
       "draw 5 output=.thing3.txt.lextumbler-temp"},
      {{"draw", "5", "-o", "x.lextumbler-commit"}, "draw 5 output=x.lextumbler-commit"},
      {{"draw", "5", "--per-line=3"}, "draw 5 per-line=3"},
      {{"draw", "5", "--per-line", "3"}, "draw 5 per-line=3"},
      {{"--stanza=2", "draw", "5", "--per-line=1000000"}, "draw 5 per-line=1000000 stanza=2"},
      {{"draw", "5", "--per-line=3", "--per-line=4"}, "draw 5 per-line=4"},
      {{"draw", "5", "--sentences"}, "draw 5 sentences=4-12"},
      {{"draw", "5", "--sentences=2-3"}, "draw 5 sentences=2-3"},
      {{"draw", "5", "--sentences=7"}, "draw 5 sentences=7-7"},
      {{"draw", "5", "--sentences=1-1000000"}, "draw 5 sentences=1-1000000"},
      {{"draw", "5", "--paragraphs"}, "draw 5 sentences=4-12 paragraphs=3-7"},
      {{"draw", "--paragraphs=2", "5", "--sentences=3-5"}, "draw 5 sentences=3-5 paragraphs=2-2"},
      {{"draw", "5", "--sentences", "--paragraphs=1-4", "--stdout"},
       "draw 5 sentences=4-12 paragraphs=1-4 stdout"},
      {{"count", "--bag", "b.txt"}, "count bag=b.txt"},
      {{"--bag", "b.txt", "count"}, "count bag=b.txt"},
      {{"undo"}, "undo"},
      {{"undo", "--bag", "b.txt"}, "undo bag=b.txt"},
      {{"--bag=b.txt", "undo"}, "undo bag=b.txt"},
      {{"undo", "-h"}, "help undo"},
      {{"--help", "undo", "extra", "--bag", ""}, "help undo"},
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
    // An accepted line must also be silent, so a warning added to the parser would fail here even
    // if the request were right.
    EXPECT_EQ(outcome.messages, "");
  }
}

// Rows differ in when the error can be known: some are wrong by themselves, such as an unknown
// option, others only once the command is known, such as "--lines" without draw. A seed of
// 4294967296 is one more than 32 bits can hold and is refused, whereas a count that is too large
// is cut.
TEST(commandLineParsing, EachUsageErrorIsSaidOnceWithTheHint) {
  struct usageError {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Not const, because the loops below add the rows for values out of range.
  std::vector<usageError> lines = {
      {{"--x"}, "lextumbler: unrecognized option '--x'"},
      {{"draw", "5", "-x"}, "lextumbler: invalid option -- 'x'"},
      {{"count", "--bag"}, "lextumbler: option '--bag' requires an argument"},
      {{"--s", "1"},
       "lextumbler: option '--s' is ambiguous; possibilities: '--seed' '--stdout' '--stanza' "
       "'--sentences'"},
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
      // undo takes no operand, and none of the options of draw or add.
      {{"undo", "1"}, "lextumbler: extra operand '1'"},
      {{"undo", "--stdout"}, "lextumbler: option '--stdout' goes with draw only"},
      {{"--keep", "undo"}, "lextumbler: option '--keep' goes with draw only"},
      {{"undo", "-o", "a"}, "lextumbler: option '--output' goes with draw only"},
      {{"undo", "--lines"}, "lextumbler: option '--lines' goes with draw only"},
      {{"undo", "--text"}, "lextumbler: option '--text' goes with add only"},
      {{"draw"}, "lextumbler: missing count operand"},
      {{"draw", "3", "4"}, "lextumbler: extra operand '4'"},
      {{"draw", "-1"}, "lextumbler: invalid count '-1'"},
      {{"draw", "--", "-1"}, "lextumbler: invalid count '-1'"},
      {{"draw", "+1"}, "lextumbler: invalid count '+1'"},
      {{"draw", "1.5"}, "lextumbler: invalid count '1.5'"},
      {{"draw", "-"}, "lextumbler: invalid count '-'"},
      // The layouts: one group at most, each value in its range.
      {{"draw", "5", "--lines", "--per-line=3"},
       "lextumbler: options '--lines' and '--per-line' cannot be used together"},
      {{"draw", "5", "--sentences", "--lines"},
       "lextumbler: options '--sentences' and '--lines' cannot be used together"},
      {{"draw", "5", "--paragraphs", "--stanza=2", "--per-line=3"},
       "lextumbler: options '--paragraphs' and '--stanza' cannot be used together"},
      {{"draw", "5", "--stanza=2"}, "lextumbler: option '--stanza' needs '--per-line'"},
      {{"draw", "5", "--per-line"}, "lextumbler: option '--per-line' requires an argument"},
      {{"--sentences", "count"}, "lextumbler: option '--sentences' goes with draw only"},
      {{"--paragraphs=2", "add", "x"}, "lextumbler: option '--paragraphs' goes with draw only"},
      {{"draw", "5", "--sentences", "3-5"}, "lextumbler: extra operand '3-5'"},
      // An output's name: once, not with --stdout, never a marked name.
      {{"draw", "5", "-o", "a", "--output=b"}, "lextumbler: option '--output' (-o) given twice"},
      {{"draw", "5", "-o", "-", "-o", "-"}, "lextumbler: option '--output' (-o) given twice"},
      {{"--stdout", "draw", "5", "-o", "a"},
       "lextumbler: options '--output' (-o) and '--stdout' cannot be used together"},
      {{"draw", "5", "-o", "-", "--stdout"},
       "lextumbler: options '--output' (-o) and '--stdout' cannot be used together"},
      {{"draw", "5", "-o", ""}, "lextumbler: empty output file name"},
      {{"draw", "5", "-o"}, "lextumbler: option requires an argument -- 'o'"},
      {{"count", "-o", "a"}, "lextumbler: option '--output' goes with draw only"},
      {{"--keep", "add", "a"}, "lextumbler: option '--keep' goes with draw only"},
      {{"draw", "5", "-o", ".thing3.txt.lextumbler-commit"},
       "lextumbler: output file name '.thing3.txt.lextumbler-commit' is of the kind lextumbler "
       "keeps for its own files"},
      {{"draw", "5", "-o", "sub/.b.lextumbler-prepared"},
       "lextumbler: output file name 'sub/.b.lextumbler-prepared' is of the kind lextumbler keeps "
       "for its own files"},
      {{"draw", "5", "-o", ".x.lextumbler-temp-a1B2c3"},
       "lextumbler: output file name '.x.lextumbler-temp-a1B2c3' is of the kind lextumbler keeps "
       "for its own files"},
  };
  // The text begins with the quote that closes the option's name. Put together, a row reads:
  // lextumbler: option '--stanza' takes a whole number from 1 to 1000000, not '0'.
  const std::string wholeNumber = "' takes a whole number from 1 to 1000000, not ";
  for (const char* option : {"--per-line", "--stanza"}) {
    for (const char* value : {"0", "-1", "+1", "x", "", "1000001", "99999999999999999999999"}) {
      const std::string given = std::string(option) + "=" + value;
      // "--per-line=2" goes first so that --stanza has the option it needs and its own value is
      // what gets reported. For --per-line itself the row shows that a bad second value is refused
      // although the first was good.
      lines.push_back(
          {{"draw", "5", "--per-line=2", given},
           std::string("lextumbler: option '") + option + wholeNumber + "'" + value + "'"});
    }
  }
  const std::string bounds = "' takes MIN-MAX or N, with 1 <= MIN <= MAX <= 1000000, not ";
  for (const char* option : {"--sentences", "--paragraphs"}) {
    // Each value breaks the form or the range in its own way: 9-3 is the wrong way round, 0-2
    // starts below 1, 1-1000001 ends one too high, "3-" and "-3" lack an end, "1 -2" has a blank
    // inside, and the last would overflow any usual integer type.
    for (const char* value : {"9-3", "0-2", "0", "1-1000001", "", "-", "3-", "-3", "1-2-3", "a-b",
                              "+1-2", "1 -2", "99999999999999999999-99999999999999999999"}) {
      // The "=" is needed, as the value of these options may be left out: a separate "3-5" would
      // be taken for an operand and give a different message.
      const std::string given = std::string(option) + "=" + value;
      lines.push_back({{"draw", "5", given},
                       std::string("lextumbler: option '") + option + bounds + "'" + value + "'"});
    }
  }
  for (const auto& line : lines) {
    SCOPED_TRACE(shown(line.arguments));
    const parsed outcome = readLine(line.arguments);
    // Only the beginning is compared, because describe goes on to append settings that were read
    // before the error was met.
    EXPECT_EQ(outcome.request.rfind("usage error", 0), 0u) << outcome.request;
    // Comparing the whole text shows that the message comes once and that nothing follows the
    // hint.
    EXPECT_EQ(outcome.messages, line.message + "\n" + tryHelp);
  }
}

}  // namespace
