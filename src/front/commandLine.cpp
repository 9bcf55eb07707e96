#include "commandLine.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <sstream>

#include "bagAction.h"
#include "blockWriter.h"
#include "heldBackOutput.h"
#include "inputCopy.h"
#include "lextumbler.h"
#include "nameQuoting.h"
#include "outputFile.h"
#include "pathNames.h"
#include "programMessages.h"
#include "standardStreams.h"
#include "streamedAppend.h"
#include "streamedDraw.h"

#ifndef LEXTUMBLER_VERSION
#error "LEXTUMBLER_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace {

using action = commandLineRequest::action;

// ---- what --help and --version print ----

const char* const bagOptionLine = "  --bag FILE     keep the bag in FILE instead of thing3.txt\n";
const char* const seedOptionLine =
    "  --seed N       seed the draws with N (0 to 4294967295) instead of the\n"
    "                   current second\n";
// The layouts of draw: one group at most.
const char* const linesOptionLine =
    "  --lines        write ten words to a line\n"
    "  --per-line=N   write N words to a line, every line ended\n"
    "  --stanza=M     with --per-line, an empty line after every M lines\n"
    "  --sentences[=MIN-MAX]\n"
    "                 write sentences of MIN to MAX words (4-12), each begun with\n"
    "                   a capital and ended with a full stop\n"
    "  --paragraphs[=MIN-MAX]\n"
    "                 write the sentences in paragraphs of MIN to MAX sentences\n"
    "                   (3-7), one to a line, an empty line between two\n";
const char* const textOptionLine =
    "  --text         add files that hold a NUL byte, which are refused as binary\n"
    "                   otherwise\n";
const char* const stdoutOptionLine =
    "  -o, --output=FILE\n"
    "                 write the words to FILE, a new file, instead of one named\n"
    "                   after the current time; FILE - is standard output\n"
    "  --stdout       write the words to standard output, then a line end,\n"
    "                   instead of to a file\n"
    "  --keep         take no word: write a copy of the words drawn, and leave the\n"
    "                   bag as it is\n";
// The exit statuses: each usage lists only the reasons for 1 that its own
// command can meet.
const char* const wholeExitStatus =
    "\n"
    "Exit status: 0 on success, 1 when a file could not be read or written, a\n"
    "file to add was the bag itself, binary or too large for the free space,\n"
    "the bag had no word to draw, or there was no draw to undo, 2 when the\n"
    "command line is wrong.\n";
const char* const addExitStatus =
    "\n"
    "Exit status: 0 on success, 1 when a file could not be read or written, was\n"
    "the bag itself, binary or too large for the free space, 2 when the command\n"
    "line is wrong.\n";
const char* const drawExitStatus =
    "\n"
    "Exit status: 0 on success, 1 when a file could not be read or written or\n"
    "the bag had no word to draw, 2 when the command line is wrong.\n";
const char* const undoExitStatus =
    "\n"
    "Exit status: 0 on success, 1 when there was no draw to undo, the bag or the\n"
    "output changed since the draw, or a file could not be read or written, 2\n"
    "when the command line is wrong.\n";
const char* const countExitStatus =
    "\n"
    "Exit status: 0 on success, 1 when a file could not be read or written, 2\n"
    "when the command line is wrong.\n";

const std::string wholeUsage =
    std::string(
        R"(Usage: lextumbler [--bag FILE] [--seed N]
  or:  lextumbler [--bag FILE] add [--text] FILE...
  or:  lextumbler [--bag FILE] [--seed N] draw N [LAYOUT] [-o FILE | --stdout]
  or:  lextumbler [--bag FILE] count
  or:  lextumbler [--bag FILE] undo
  or:  lextumbler [COMMAND] --help
  or:  lextumbler --version
Make nonsense text out of words drawn at random from a bag of words.
Without a command, run the interactive dialogue. Options may stand before or
after the command.

Commands:
  add FILE...    add the words of each FILE at the end of the bag; FILE -
                   is standard input
  draw N         take up to N words out of the bag at random, write them to
                   a new output file named after the current time, and print
                   that file's name
  count          print the number of words in the bag
  undo           put the words of the last draw back in the bag, each at its
                   place, and remove its output file

Options:
)") +
    bagOptionLine + seedOptionLine +
    "  -h, --help     print this help (with COMMAND, the command's own) and exit\n"
    "  -V, --version  print the version and exit\n"
    "\n"
    "Options of add:\n" +
    textOptionLine +
    "\n"
    "Options of draw (LAYOUT is one of --lines, --per-line with --stanza, and\n"
    "--sentences with --paragraphs; without one, the words stand on one line):\n" +
    linesOptionLine + stdoutOptionLine + wholeExitStatus;

// A command's own usage: its synopsis, what it does, and the options that
// go with it.
std::string usageOfCommand(const std::string& synopsis, const std::string& purpose,
                           const std::string& optionLines, const char* exitStatus) {
  return "Usage: lextumbler " + synopsis + "\n" + purpose + "\nOptions:\n" + optionLines +
         "  -h, --help     print this help and exit\n" + exitStatus;
}

std::string usageOf(action command) {
  switch (command) {
    case action::add:
      return usageOfCommand(
          "[--bag FILE] add [--text] FILE...",
          "Add the words of each FILE at the end of the bag, in the order given,\n"
          "each file whole or not at all. With FILE -, read standard input.\n"
          "A FILE that is the bag itself, or that holds a NUL byte, is left out.\n",
          std::string(bagOptionLine) + textOptionLine, addExitStatus);
    case action::draw:
      return usageOfCommand(
          "[--bag FILE] [--seed N] draw N [LAYOUT] [-o FILE | --stdout]",
          "Take up to N words out of the bag at random, write them to a new output\n"
          "file named after the current time, and print that file's name. LAYOUT is\n"
          "one of --lines, --per-line with --stanza, and --sentences with\n"
          "--paragraphs; without one, the words stand on one line. With a seed, every\n"
          "layout has the same words in the same order.\n",
          std::string(bagOptionLine) + seedOptionLine + linesOptionLine + stdoutOptionLine,
          drawExitStatus);
    case action::count:
      return usageOfCommand("[--bag FILE] count", "Print the number of words in the bag.\n",
                            bagOptionLine, countExitStatus);
    case action::undo:
      return usageOfCommand(
          "[--bag FILE] undo",
          "Put the words of the last draw back in the bag, each at its place, and\n"
          "remove its output file. Only the last draw that took words can be undone,\n"
          "once, and only while neither the bag nor the output changed since.\n",
          bagOptionLine, undoExitStatus);
    default:
      return wholeUsage;
  }
}

// As GNU programs say it: the name and version, the copyright and the licence.
std::string versionText() {
  return std::string(programName) + " " + LEXTUMBLER_VERSION +
         "\n"
         "Copyright (C) 2026 the lextumbler developers.\n"
         "License MIT: MIT License <https://opensource.org/licenses/MIT>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

// ---- reading the arguments ----

// Says what is wrong with the command line; always false, for the caller to
// return.
bool refuse(std::ostream& err, const std::string& problem) {
  tell(err, messageSubject(), problem);
  return false;
}

// A whole number in decimal digits alone: no sign, no blank. One too large
// for value gives the largest value.
bool readWholeNumber(const char* text, unsigned long long& value) {
  if (*text == '\0') return false;
  value = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
    const unsigned digit = static_cast<unsigned>(*text - '0');
    value = value > (ULLONG_MAX - digit) / 10 ? ULLONG_MAX : value * 10 + digit;
  }
  return true;
}

// Gathers what the C library prints on its standard error while it lives,
// getopt's messages, for the caller to pass on where it reports; glibc lets
// a program set stderr. Where no stream in memory can be made, the messages
// go to the standard error as ever.
class gatheredStandardError {
 public:
  gatheredStandardError() : previous(stderr) {
    if (FILE* const gathering = ::open_memstream(&text, &length)) stderr = gathering;
  }
  gatheredStandardError(const gatheredStandardError&) = delete;
  gatheredStandardError& operator=(const gatheredStandardError&) = delete;
  ~gatheredStandardError() {
    giveBack();
    std::free(text);
  }

  // What was printed; stderr is the standard error again from here on.
  std::string taken() {
    giveBack();
    return text != nullptr ? std::string(text, length) : std::string();
  }

 private:
  void giveBack() {
    if (stderr == previous) return;
    std::fclose(stderr);
    stderr = previous;
  }

  FILE* const previous;
  char* text = nullptr;
  std::size_t length = 0;
};

// getopt's messages with the argument that each echoes shown as
// quotedArgument shows it: glibc writes the bytes of an unknown option, an
// ambiguous one, or an unknown option letter as they are, escape codes
// included. The other messages name lextumbler's own options only.
std::string withArgumentsQuoted(const std::string& messages) {
  const std::string unknownOption = std::string(programName) + ": unrecognized option '";
  const std::string unknownLetter = std::string(programName) + ": invalid option -- '";
  const std::string someOption = std::string(programName) + ": option '";
  const std::string ambiguous = "' is ambiguous";
  const auto startsWith = [](const std::string& line, const std::string& start) {
    return line.compare(0, start.size(), start) == 0;
  };
  std::string shown;
  std::string::size_type lineStart = 0;
  while (lineStart < messages.size()) {
    const std::string::size_type lineEnd = messages.find('\n', lineStart);
    const std::string line = messages.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd == std::string::npos ? messages.size() : lineEnd + 1;
    const bool endsInQuote = !line.empty() && line.back() == '\'';
    const std::string::size_type ambiguousAt = line.rfind(ambiguous);
    if (endsInQuote && line.size() > unknownOption.size() && startsWith(line, unknownOption)) {
      shown +=
          unknownOption.substr(0, unknownOption.size() - 1) +
          quotedArgument(line.substr(unknownOption.size(), line.size() - unknownOption.size() - 1));
    } else if (endsInQuote && line.size() > unknownLetter.size() &&
               startsWith(line, unknownLetter)) {
      shown +=
          unknownLetter.substr(0, unknownLetter.size() - 1) +
          quotedArgument(line.substr(unknownLetter.size(), line.size() - unknownLetter.size() - 1));
    } else if (startsWith(line, someOption) && ambiguousAt != std::string::npos &&
               ambiguousAt >= someOption.size()) {
      shown += someOption.substr(0, someOption.size() - 1) +
               quotedArgument(line.substr(someOption.size(), ambiguousAt - someOption.size())) +
               line.substr(ambiguousAt + 1);
    } else {
      shown += line;
    }
    if (lineEnd != std::string::npos) shown += '\n';
  }
  return shown;
}

// "-1" and the like: a number with a sign, not a cluster of digit options.
bool looksNegative(const char* argument) {
  return argument[0] == '-' && std::isdigit(static_cast<unsigned char>(argument[1]));
}

// Hands each option in arguments (arguments[0] being the program's name),
// wherever it stands, to takeOption, which returns false for a value it
// refuses, having said why. The other arguments go to operands in their
// order, negative numbers among them, and all after "--". Returns false on a
// usage error, reported by getopt or by takeOption. Unless toTheEnd, the
// scan stops at the first one; toTheEnd goes on to the last argument, every
// option a usage error leaves whole still taken, and getopt says nothing.
bool scanArguments(std::vector<char*> arguments, const std::string& shortOptions,
                   const option* longOptions,
                   const std::function<bool(int, const char*)>& takeOption,
                   std::vector<std::string>& operands, bool toTheEnd = false) {
  // "-" returns every operand in place, whatever POSIXLY_CORRECT says.
  const std::string optionLetters = "-" + shortOptions;
  const int count = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  // getopt starts afresh on a list without a single option, so that from
  // here on optind is the next argument to look at, the first one included.
  optind = 0;
  getopt_long(1, arguments.data(), optionLetters.c_str(), longOptions, nullptr);
  opterr = toTheEnd ? 0 : 1;
  bool understood = true;
  for (;;) {
    // Between two arguments (a cluster of options never starts with a digit).
    if (optind < count && looksNegative(arguments[optind])) {
      operands.emplace_back(arguments[optind++]);
      continue;
    }
    const int found =
        getopt_long(count, arguments.data(), optionLetters.c_str(), longOptions, nullptr);
    if (found == -1) break;
    if (found == 1) {
      operands.emplace_back(optarg);
    } else if (found == '?' || !takeOption(found, optarg)) {
      understood = false;
      if (!toTheEnd) break;
    }
  }
  opterr = 1;
  if (!understood && !toTheEnd) return false;
  for (int rest = optind; rest < count; ++rest) operands.emplace_back(arguments[rest]);
  return understood;
}

// The command named by the first operand, with the rest as its operands.
// drawOption is the first option given that only draw takes ("" for none),
// addOption the one that only add takes. When help or version is asked for,
// only the command's name must be right.
bool readCommand(const std::vector<std::string>& operands, const std::string& drawOption,
                 const std::string& addOption, bool helpOrVersionAsked, commandLineRequest& request,
                 std::ostream& err) {
  const std::string command = operands.empty() ? "" : operands.front();
  const std::vector<std::string> given(operands.begin() + (operands.empty() ? 0 : 1),
                                       operands.end());
  if (operands.empty()) {
    request.asked = action::dialogue;
  } else if (command == "add") {
    request.asked = action::add;
  } else if (command == "draw") {
    request.asked = action::draw;
  } else if (command == "count") {
    request.asked = action::count;
  } else if (command == "undo") {
    request.asked = action::undo;
  } else {
    return refuse(err, "unknown command " + quotedArgument(command));
  }
  if (helpOrVersionAsked) return true;
  if (!drawOption.empty() && request.asked != action::draw) {
    return refuse(err, "option '" + drawOption + "' goes with draw only");
  }
  if (!addOption.empty() && request.asked != action::add) {
    return refuse(err, "option '" + addOption + "' goes with add only");
  }
  switch (request.asked) {
    case action::add:
      if (given.empty()) return refuse(err, "missing file operand");
      request.files = given;
      return true;
    case action::draw: {
      if (given.empty()) return refuse(err, "missing count operand");
      if (given.size() > 1) return refuse(err, "extra operand " + quotedArgument(given[1]));
      unsigned long long count = 0;
      if (!readWholeNumber(given.front().c_str(), count)) {
        return refuse(err, "invalid count " + quotedArgument(given.front()));
      }
      // No bag holds more words than an int counts.
      request.wordsWanted = count > INT_MAX ? INT_MAX : static_cast<int>(count);
      return true;
    }
    default:  // count, undo and the dialogue take no operand
      return given.empty() || refuse(err, "extra operand " + quotedArgument(given.front()));
  }
}

// The layout options of draw, gathered as the scan meets them: each value
// checked at once, the groups (ten to a line; words to a line and stanzas;
// sentences and paragraphs) once the scan is done.
class layoutOptions {
 public:
  // Takes one layout option; false, said, when its value is wrong.
  bool take(int found, const char* value, std::ostream& said) {
    switch (found) {
      case 'l':
        joinGroup(group::tenToALine, "--lines");
        return true;
      case 'p':
        joinGroup(group::wordsToALine, "--per-line");
        return readOptionCount("--per-line", value, layout.wordsPerLine, said);
      case 'z':
        stanzaGiven = true;
        joinGroup(group::wordsToALine, "--stanza");
        return readOptionCount("--stanza", value, layout.linesPerStanza, said);
      case 'S':
        joinGroup(group::sentences, "--sentences");
        return value == nullptr || readBounds("--sentences", value, layout.wordsPerSentence, said);
      default:  // 'P'
        joinGroup(group::sentences, "--paragraphs");
        layout.sentencesPerParagraph = usualSentencesPerParagraph;
        return value == nullptr ||
               readBounds("--paragraphs", value, layout.sentencesPerParagraph, said);
    }
  }

  // Once every option is taken: false, said, for two groups together or a
  // stanza without its words to a line. Else puts the layout asked for into
  // request.
  bool putLayoutInto(commandLineRequest& request, std::ostream& said) const {
    if (groupsGiven.size() > 1) {
      return refuse(said, "options '" + groupsGiven[0].second + "' and '" + groupsGiven[1].second +
                              "' cannot be used together");
    }
    if (stanzaGiven && layout.wordsPerLine == 0) {
      return refuse(said, "option '--stanza' needs '--per-line'");
    }
    if (groupsGiven.empty()) return true;
    request.layout = layout;
    switch (groupsGiven.front().first) {
      case group::tenToALine:
        request.layout.kind = wordLayout::shape::formatted;
        break;
      case group::wordsToALine:
        request.layout.kind = wordLayout::shape::lines;
        break;
      default:
        request.layout.kind = wordLayout::shape::sentences;
        break;
    }
    return true;
  }

 private:
  enum class group { tenToALine, wordsToALine, sentences };

  void joinGroup(group joined, const std::string& option) {
    for (const auto& given : groupsGiven) {
      if (given.first == joined) return;
    }
    groupsGiven.emplace_back(joined, option);
  }

  static bool readOptionCount(const std::string& option, const char* value, int& count,
                              std::ostream& said) {
    unsigned long long read = 0;
    if (!readWholeNumber(value, read) || read < 1 || read > largestLayoutValue) {
      return refuse(said, "option '" + option + "' takes a whole number from 1 to " +
                              std::to_string(largestLayoutValue) + ", not " +
                              quotedArgument(value));
    }
    count = static_cast<int>(read);
    return true;
  }

  // MIN-MAX, or N for N-N.
  static bool readBounds(const std::string& option, const char* value, lengthBounds& bounds,
                         std::ostream& said) {
    const std::string text = value;
    const std::string::size_type dash = text.find('-');
    const std::string least = text.substr(0, dash);
    const std::string most = dash == std::string::npos ? least : text.substr(dash + 1);
    unsigned long long leastRead = 0;
    unsigned long long mostRead = 0;
    if (!readWholeNumber(least.c_str(), leastRead) || !readWholeNumber(most.c_str(), mostRead) ||
        leastRead < 1 || leastRead > mostRead || mostRead > largestLayoutValue) {
      return refuse(said, "option '" + option + "' takes MIN-MAX or N, with 1 <= MIN <= MAX <= " +
                              std::to_string(largestLayoutValue) + ", not " +
                              quotedArgument(value));
    }
    bounds = lengthBounds{static_cast<int>(leastRead), static_cast<int>(mostRead)};
    return true;
  }

  wordLayout layout;
  bool stanzaGiven = false;
  // The first option given of each group, in the order given.
  std::vector<std::pair<group, std::string>> groupsGiven;
};

// ---- carrying out the commands ----

// "lextumbler: <what>: <cause>" (programMessages.h).
void reportFailure(console& io, const messageSubject& what, int errorNumber) {
  tell(io.err, what, std::strerror(errorNumber));
}

// Writes text to standard output, straight to its descriptor so that a
// failure comes with its cause. False, reported, when not all was written.
bool print(console& io, const std::string& text) {
  blockWriter writer(STDOUT_FILENO);
  writer.write(text);
  const stepOutcome written = writer.finish();
  if (written) return true;
  reportFailure(io, messageSubject::named("standard output"), written.error());
  return false;
}

// A command's words for what its action meets: each failure once, as
// "lextumbler: FILE: cause", and the exit status it makes.
class commandReport {
 public:
  explicit commandReport(console& io) : io(io) {}
  // What a step that ended early (memory ran out) met is still said, ahead
  // of why it ended.
  ~commandReport() { tellWhatWasMet(); }
  commandReport(const commandReport&) = delete;
  commandReport& operator=(const commandReport&) = delete;

  // What the action met so far, which tellWhatWasMet words.
  actionNotices met;

  // Words what the action met since last asked, in order, and forgets it.
  void tellWhatWasMet() {
    for (const actionNotice& notice : met) tellOne(notice);
    met.clear();
  }

  // The wait for the lock, shown at once while the action waits.
  static lockWaitShown lockWaitToShow(const std::string& bagName) {
    return [&bagName](const lockHolder& holder) { showLockWait(bagName, holder); };
  }

  void tellOne(const actionNotice& notice) {
    using kind = actionNotice::kind;
    switch (notice.what) {
      case kind::bagNotRead:
        tellNotRead(notice.outcome);
        break;
      case kind::fileNotAdded:
        tellNotAdded(notice.outcome);
        break;
      case kind::inputLeftOut:
        tellLeftOut(notice.leftOut);
        break;
      case kind::drawDelivered:
        tellDelivered(notice.delivery);
        break;
      case kind::writeBackFailed:
        tellWriteBackFailed(notice.writeBack);
        break;
      case kind::commitUnsettled:
        tellUnsettled(notice.unsettled, notice.use);
        break;
    }
  }

  void tellNotRead(const fileOutcome& outcome) { tellFailed(outcome); }
  void tellNotAdded(const fileOutcome& outcome) { tellFailed(outcome); }
  void tellDelivered(const drawDelivery& delivery) {
    if (delivery.outputTried && !delivery.output.succeeded()) {
      tellFailed(delivery.output, !delivery.toStandardOutput);
    }
    savedAs = delivery.savedAs;
  }
  // The first phase that failed tells why. Once the new bag is in place the
  // action is done: what failed after is only a warning.
  void tellWriteBackFailed(const writeBackOutcome& outcome) {
    const fileOutcome& first =
        outcome.writePhase.succeeded() ? outcome.readPhase : outcome.writePhase;
    if (outcome.writePhase.changeIsMade()) {
      tell(io.err, messageSubject::file(first.fileName),
           std::string(std::strerror(first.error)) +
               "; the change is made, but may not survive a power cut",
           messageKind::warning);
    } else if (first.failure == fileFailure::recordedToFinish) {
      tell(io.err, messageSubject::file(first.fileName),
           std::string(std::strerror(first.error)) +
               "; the draw is recorded and the next lextumbler finishes it");
      status = 1;
    } else if (first.failure == fileFailure::changedMeanwhile) {
      tell(io.err, messageSubject::file(first.fileName),
           "changed by another program during the action; nothing changed");
      status = 1;
    } else {
      tellFailed(first);
    }
  }

  void tellUnsettled(const unsettledCommit& unsettled, bagUse) {
    using reason = unsettledCommit::reason;
    const std::string action = unsettled.ofAnAdd ? "add" : "draw";
    // What to look at, besides the record: an add's words went only to the
    // bag's end.
    const std::string toCheck =
        unsettled.ofAnAdd ? "check the end of the bag" : "check the bag and its latest output";
    std::string text;
    switch (unsettled.why) {
      case reason::unreadable:
        text = std::string(std::strerror(unsettled.error)) + "; this record of an interrupted " +
               action +
               " must be read before the bag is used: run lextumbler as a user who may read it";
        break;
      case reason::torn:
        text = "not a whole record of an interrupted " + action + "; " + toCheck +
               ", then remove this file";
        break;
      case reason::twoRecords:
        text = "a second record of an interrupted " + action + " of this bag; " + toCheck +
               (unsettled.ofAnAdd ? "" : "s") + ", then remove the record that is wrong";
        break;
      case reason::leftByOtherUser:
        text = "left by " + unsettled.user + "'s interrupted " + action + "; " + unsettled.user +
               " must run lextumbler to finish it";
        break;
      default:
        text = std::string(std::strerror(unsettled.error)) +
               (unsettled.ofAnAdd ? "; an interrupted add is recorded, and the next lextumbler "
                                    "that may write the bag takes it back"
                                  : "; the draw is recorded and the next lextumbler finishes it");
        break;
    }
    tell(io.err, messageSubject::file(unsettled.file), text);
    status = 1;
  }

  // namesAFile: false where the outcome names a descriptor ("standard
  // output"), which is shown as it is.
  void tellFailed(const fileOutcome& outcome, bool namesAFile = true) {
    reportFailure(io,
                  namesAFile ? messageSubject::file(outcome.fileName)
                             : messageSubject::named(outcome.fileName),
                  outcome.error);
    status = 1;
  }

  void tellLeftOut(const leftOutInput& input) {
    std::string why;
    switch (input.why) {
      case inputRefusal::binary:
        why = "binary file; use --text to add it anyway";
        break;
      case inputRefusal::tooLarge:
        why = "input too large for the free space beside the bag";
        break;
      case inputRefusal::copyFailed:
        why = "cannot copy into " + messageSubject::file(input.copyFolder).shown() + ": " +
              std::strerror(input.error);
        break;
      default:
        why = "input file is the bag";
        break;
    }
    tell(io.err, messageSubject::file(input.fileName), why);
    status = 1;
  }

  int status = 0;
  // The name the draw's output file was made under.
  std::string savedAs;

 private:
  console& io;
};

// The commands leave the bag's words in its file and stream it, so that a
// bag as large as the disk allows can be counted, added to and drawn from
// in memory that does not grow with it. What each prints to io while it
// holds the bag's lock shows once it has let go of it (heldBackOutput.h).

// Where an add's inputs that are not regular files are copied: beside the
// bag, leaving room for the bag's write-back (inputCopy.h).
copyPlace copyPlaceFor(const commandLineRequest& request, const bagPath& bagFilePath) {
  copyPlace place;
  place.folder = folderOf(bagFilePath.target);
  place.bagBaseName = baseNameOf(bagFilePath.target);
  struct stat bag {};
  if (::stat(bagFilePath.target.c_str(), &bag) == 0 && S_ISREG(bag.st_mode)) {
    place.roomToLeave += static_cast<std::uint64_t>(bag.st_size);
  }
  place.stopsAtNul = !request.binaryFilesAdded;
  return place;
}

// The files to add, "-" being standard input, taken once: named again, it
// is at its end, as for `cat - -`.
std::vector<addedInput> inputsToAdd(const std::vector<std::string>& files, const copyPlace& place) {
  std::vector<addedInput> inputs;
  bool standardInputTaken = false;
  for (const std::string& file : files) {
    if (file != "-") {
      inputs.emplace_back(file, place);
    } else {
      inputs.emplace_back(
          file, standardInputTaken ? inputCopy::atItsEnd() : inputCopy::ofStandardInput(place),
          place);
      standardInputTaken = true;
    }
  }
  return inputs;
}

// LEXTUMBLER_ADD_BY_COPY, set to anything but the empty text, has add write
// the bag whole to a new file as the dialogue does, rather than append in
// place: a switch for tests of that way, and for a bag that some other
// program reads without the lock.
addWay addWayAsSet() {
  const char* const byCopy = std::getenv("LEXTUMBLER_ADD_BY_COPY");
  return byCopy != nullptr && *byCopy != '\0' ? addWay::wholeCopy : addWay::inPlaceWherePossible;
}

int addFiles(const commandLineRequest& request, const bagPath& bagFilePath, console& io) {
  // Taken before the lock: a pipe's writer, or a slow one, holds up nobody
  // else.
  std::vector<addedInput> inputs = inputsToAdd(request.files, copyPlaceFor(request, bagFilePath));
  const heldBackOutput heldBack(io.out, io.err, io.outputMayWait);
  commandReport report(io);
  bagAction action(bagFilePath, bagUse::changing, report.met,
                   commandReport::lockWaitToShow(bagFilePath.name));
  report.tellWhatWasMet();
  if (!action.bagIsRead()) return 1;
  action.addWordsOfInputs(inputs, addWayAsSet());
  report.tellWhatWasMet();
  return report.status;
}

int countWords(const bagPath& bagFilePath, console& io) {
  std::size_t count = 0;
  {
    const heldBackOutput heldBack(io.out, io.err, io.outputMayWait);
    commandReport report(io);
    bagAction action(bagFilePath, bagUse::reading, report.met,
                     commandReport::lockWaitToShow(bagFilePath.name));
    const bool counted = action.bagIsRead() && action.countWordsOfFile(count);
    report.tellWhatWasMet();
    if (!counted) return 1;
  }
  return print(io, std::to_string(count) + "\n") ? 0 : 1;
}

// Puts the words of the bag's last draw back and removes its output, or
// says why it cannot (commandLine.h).
int undoLastDraw(const bagPath& bagFilePath, console& io) {
  const heldBackOutput heldBack(io.out, io.err, io.outputMayWait);
  commandReport report(io);
  bagAction action(bagFilePath, bagUse::changing, report.met,
                   commandReport::lockWaitToShow(bagFilePath.name));
  if (!action.bagIsRead()) {
    report.tellWhatWasMet();
    return 1;
  }
  const undoOutcome undone = action.undoLastDraw();
  report.tellWhatWasMet();
  const messageSubject bag = messageSubject::file(bagFilePath.name);
  const messageSubject output = messageSubject::file(undone.output);
  // The name in the proposed command is shown as in the message's start:
  // none of its bytes reaches the terminal as an escape code.
  const std::string addBack = "; add its words back with 'lextumbler add " + output.shown() + "'";
  using result = undoOutcome::result;
  switch (undone.what) {
    case result::undone:
      return 0;
    case result::nothingToUndo:
      tell(io.err, bag, "nothing to undo");
      break;
    case result::bagChanged:
      tell(io.err, bag, "changed since the last draw; nothing undone");
      break;
    case result::drawOfOtherUser:
      tell(io.err, bag,
           "the last draw is " + undone.user + "'s; only " + undone.user + " can undo it");
      break;
    case result::outputChanged:
      tell(io.err, output, "changed since the draw" + addBack);
      break;
    case result::outputHasLinks:
      tell(io.err, output, "has more than one link; remove the others, or" + addBack.substr(1));
      break;
    case result::outputOfOtherUser:
      tell(io.err, output, "belongs to " + undone.user + "; nothing undone");
      break;
    case result::notDone:
      reportFailure(io, messageSubject::file(undone.failure.fileName), undone.failure.error);
      break;
    case result::recordedToFinish:
      tell(io.err, messageSubject::file(undone.failure.fileName),
           std::string(std::strerror(undone.failure.error)) +
               "; the undo is recorded and the next lextumbler finishes it");
      break;
  }
  return 1;
}

// The action made ready to act again on the bag file's new content; what
// that met said.
bool actsAgain(bagAction& action, commandReport& report) {
  const bool ready = action.readyToActAgain();
  report.tellWhatWasMet();
  return ready;
}

// The draw, up to its commit: the exit status, and the output file's name.
int drawAndCommit(const commandLineRequest& request, const bagPath& bagFilePath, console& io,
                  std::string& savedAs) {
  const std::string& bagFileName = bagFilePath.name;
  const heldBackOutput heldBack(io.out, io.err, io.outputMayWait);
  commandReport report(io);
  // --keep only reads the bag, as count does: under the readers' lock, from
  // the settled bag, and never making a missing one.
  bagAction action(bagFilePath, request.keepsTheBag ? bagUse::reading : bagUse::changing,
                   report.met, commandReport::lockWaitToShow(bagFileName));
  report.tellWhatWasMet();
  if (!action.bagIsRead()) return 1;
  const std::time_t now = io.clock();
  drawDestination destination;
  destination.toStandardOutput = request.toStandardOutput;
  destination.layout = request.layout;
  // The sentences' lengths follow the same seed as the words.
  destination.layout.lengthSeed = request.settings.seedAt(now);
  destination.firstName = request.outputName.empty() ? outputFileNameFor(now) : request.outputName;
  destination.nameTakenWhole = !request.outputName.empty();
  // Drawn again, from the same seed, on the content that another program
  // gave the bag file meanwhile: the draw a run started now would make.
  do {
    std::size_t wordCount = 0;
    const bool counted = action.countWordsOfFile(wordCount);
    report.tellWhatWasMet();
    if (!counted) return 1;
    streamedDraw draw(action.openedBagFile(), wordCount);
    if (draw.bagSize() == 0) {
      tell(io.err, messageSubject::file(bagFileName), "the bag is empty");
      return 1;
    }
    std::srand(request.settings.seedAt(now));
    try {
      draw.draw(request.wordsWanted);
    } catch (const std::bad_alloc&) {
      // The index of the bag's words does not fit: nothing was drawn.
      reportFailure(io, messageSubject::file(bagFileName), ENOMEM);
      return 1;
    }
    if (request.keepsTheBag) {
      const bool copied = action.copyDraw(draw, destination);
      report.tellWhatWasMet();
      if (!copied) return 1;
      savedAs = report.savedAs;
      return 0;
    }
    const bool committed = action.commitDraw(draw, destination);
    report.tellWhatWasMet();
    if (committed) {
      savedAs = report.savedAs;
      // A count beyond the bag takes it whole, as shuf -n does; the user
      // learns that nothing is left rather than finding out at the next draw.
      if (draw.drawnCount() == draw.bagSize()) {
        tell(io.err, messageSubject::file(bagFileName),
             "drew all " + std::to_string(draw.drawnCount()) + " words; the bag is empty");
      }
      return 0;
    }
  } while (action.bagChangedMeanwhile() && actsAgain(action, report));
  return 1;
}

// A name the user gave the output is taken whole or not at all: refused
// before the lock, with nothing drawn, when an entry holds it already (an
// earlier output may be its words' only place), or when its folder is
// missing or takes no new file. False, reported, then.
bool outputNameIsFree(console& io, const std::string& name) {
  struct stat status {};
  int why = 0;
  if (::lstat(name.c_str(), &status) == 0) {
    why = EEXIST;
  } else if (errno != ENOENT) {
    why = errno;
  } else {
    const std::string folder = folderOf(name);
    why = ::stat(folder.c_str(), &status) != 0         ? errno
          : !S_ISDIR(status.st_mode)                   ? ENOTDIR
          : ::access(folder.c_str(), W_OK | X_OK) != 0 ? errno
                                                       : 0;
  }
  if (why != 0) reportFailure(io, messageSubject::file(name), why);
  return why == 0;
}

int drawWords(const commandLineRequest& request, const bagPath& bagFilePath, console& io) {
  // A draw that takes no word makes no file and touches nothing.
  if (request.wordsWanted == 0) return 0;
  if (!request.outputName.empty() && !outputNameIsFree(io, request.outputName)) return 1;
  std::string savedAs;
  if (drawAndCommit(request, bagFilePath, io, savedAs) != 0) return 1;
  return request.toStandardOutput || print(io, savedAs + "\n") ? 0 : 1;
}

// A bag whose folder is missing can be neither read nor made, so it is no
// empty bag: every command fails on it. False, reported, then. A link that
// was refused is left for the command to report.
bool bagFolderExists(console& io, const bagPath& bagFilePath) {
  if (!bagFilePath.linksFollowed()) return true;
  struct stat status {};
  const int why = ::stat(folderOf(bagFilePath.target).c_str(), &status) != 0 ? errno
                  : !S_ISDIR(status.st_mode)                                 ? ENOTDIR
                                                                             : 0;
  if (why != 0) reportFailure(io, messageSubject::file(bagFilePath.name), why);
  return why == 0;
}

// The commands that act on the bag, its links followed once for the whole
// command (bagPath.h).
int runBagCommand(const commandLineRequest& request, console& io) {
  // A result that cannot be printed must not be had: drawn words would
  // leave the bag for nowhere. Refused before the lock, so nothing is drawn.
  const bool printsItsResult =
      request.asked == action::count || (request.asked == action::draw && request.wordsWanted > 0);
  if (printsItsResult && !standardOutputTakesWrites()) {
    reportFailure(io, messageSubject::named("standard output"), EBADF);
    return 1;
  }
  const bagPath bagFilePath = resolveBagPath(request.settings.bagFileName);
  if (!bagFolderExists(io, bagFilePath)) return 1;
  switch (request.asked) {
    case action::add:
      return addFiles(request, bagFilePath, io);
    case action::draw:
      return drawWords(request, bagFilePath, io);
    case action::undo:
      return undoLastDraw(bagFilePath, io);
    default:
      return countWords(bagFilePath, io);
  }
}

int runCommandAsked(const commandLineRequest& request, console& io) {
  switch (request.asked) {
    case action::add:
    case action::draw:
    case action::count:
    case action::undo:
      return runBagCommand(request, io);
    case action::help:
      return print(io, usageOf(request.helpAbout)) ? 0 : 1;
    case action::version:
      return print(io, versionText()) ? 0 : 1;
    case action::usageError:
    case action::dialogue:  // not a command: runDialogue runs it
      break;
  }
  return 2;
}

}  // namespace

int runCommand(const commandLineRequest& request, console& io) {
  // Everything a command prints goes straight to the descriptor.
  io.out << std::flush;
  try {
    return runCommandAsked(request, io);
  } catch (const std::bad_alloc&) {
    // Whatever the command had begun is undone: the bag file is replaced
    // only whole, and an output appears only whole.
    reportFailure(io, messageSubject::named("memory"), ENOMEM);
    return 1;
  }
}

namespace {

// What one scan of the arguments found, besides the settings it took.
struct argumentsScanned {
  bool understood = false;  // no usage error among the options
  bool helpAsked = false;
  bool versionAsked = false;
  std::string drawOption;            // the first option given that only draw takes
  std::string addOption;             // likewise for add
  bool outputNamed = false;          // -o, --output
  bool standardOutputAsked = false;  // --stdout
  std::vector<std::string> operands;
};

// Scans the arguments once into request's settings (see scanArguments for
// toTheEnd); what is wrong with an option is said on said.
argumentsScanned scanOptions(const std::vector<char*>& arguments, bool toTheEnd,
                             commandLineRequest& request, std::ostream& said) {
  static const option everyOption[] = {{"bag", required_argument, nullptr, 'b'},
                                       {"seed", required_argument, nullptr, 's'},
                                       {"help", no_argument, nullptr, 'h'},
                                       {"version", no_argument, nullptr, 'V'},
                                       {"lines", no_argument, nullptr, 'l'},
                                       {"stdout", no_argument, nullptr, 'u'},
                                       {"output", required_argument, nullptr, 'o'},
                                       {"keep", no_argument, nullptr, 'k'},
                                       {"text", no_argument, nullptr, 't'},
                                       {"per-line", required_argument, nullptr, 'p'},
                                       {"stanza", required_argument, nullptr, 'z'},
                                       {"sentences", optional_argument, nullptr, 'S'},
                                       {"paragraphs", optional_argument, nullptr, 'P'},
                                       {nullptr, 0, nullptr, 0}};
  argumentsScanned scan;
  layoutOptions layout;
  const auto takeOption = [&](int found, const char* value) {
    unsigned long long seed = 0;
    switch (found) {
      case 'b':
        if (*value == '\0') return refuse(said, "empty bag file name");
        request.settings.bagFileName = value;
        return true;
      case 's':
        if (!readWholeNumber(value, seed) || seed > UINT_MAX) {
          return refuse(said, "invalid seed " + quotedArgument(value));
        }
        request.settings.seed = static_cast<unsigned>(seed);
        return true;
      case 'h':
        scan.helpAsked = true;
        return true;
      case 'V':
        scan.versionAsked = true;
        return true;
      case 't':
        request.binaryFilesAdded = true;
        scan.addOption = "--text";
        return true;
      case 'u':
        request.toStandardOutput = true;
        scan.standardOutputAsked = true;
        if (scan.drawOption.empty()) scan.drawOption = "--stdout";
        return true;
      case 'k':
        request.keepsTheBag = true;
        if (scan.drawOption.empty()) scan.drawOption = "--keep";
        return true;
      case 'o':
        if (scan.drawOption.empty()) scan.drawOption = "--output";
        if (scan.outputNamed) return refuse(said, "option '--output' (-o) given twice");
        scan.outputNamed = true;
        if (*value == '\0') return refuse(said, "empty output file name");
        if (std::string(value) == "-") {
          request.toStandardOutput = true;
        } else if (isMarkedName(value)) {
          return refuse(said, "output file name " + quotedArgument(value) +
                                  " is of the kind lextumbler keeps for its own files");
        } else {
          request.outputName = value;
        }
        return true;
      default:  // the layouts
        if (scan.drawOption.empty()) {
          for (const option* each = everyOption; each->name != nullptr; ++each) {
            if (each->val == found) scan.drawOption = std::string("--") + each->name;
          }
        }
        return layout.take(found, value, said);
    }
  };
  gatheredStandardError getoptMessages;
  scan.understood =
      scanArguments(arguments, "hVo:", everyOption, takeOption, scan.operands, toTheEnd);
  if (scan.understood) scan.understood = layout.putLayoutInto(request, said);
  if (scan.understood && scan.outputNamed && scan.standardOutputAsked) {
    scan.understood =
        refuse(said, "options '--output' (-o) and '--stdout' cannot be used together");
  }
  said << withArgumentsQuoted(getoptMessages.taken());
  return scan;
}

}  // namespace

commandLineRequest readCommandLine(int argc, char* const argv[], std::ostream& err) {
  std::vector<char*> arguments{const_cast<char*>(programName)};
  arguments.insert(arguments.end(), argv + 1, argv + argc);

  commandLineRequest request;
  // With help asked for anywhere, nothing else on the line is looked at but
  // the command's name: a first scan reads past every usage error to find
  // it. Without, the line is read again, and its first error is said.
  std::ostringstream unsaid;
  argumentsScanned scan = scanOptions(arguments, true, request, unsaid);
  if (!scan.helpAsked) {
    request = commandLineRequest();
    scan = scanOptions(arguments, false, request, err);
  }
  const bool understood = (scan.understood || scan.helpAsked) &&
                          readCommand(scan.operands, scan.drawOption, scan.addOption,
                                      scan.helpAsked || scan.versionAsked, request, err);
  if (!understood) {
    request.asked = action::usageError;
    err << "Try '" << programName << " --help' for more information." << std::endl;
  } else if (scan.helpAsked) {
    request.helpAbout = request.asked;
    request.asked = action::help;
  } else if (scan.versionAsked) {
    request.asked = action::version;
  }
  return request;
}
