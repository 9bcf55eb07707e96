#include "commandLine.h"

#include <getopt.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "bagAction.h"
#include "blockWriter.h"
#include "heldBackOutput.h"
#include "lextumbler.h"
#include "outputFile.h"

#ifndef LEXTUMBLER_VERSION
#error "LEXTUMBLER_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace {

using action = commandLineRequest::action;

constexpr const char* programName = "lextumbler";

const char* const usageText =
    R"(Usage: lextumbler [--bag FILE] [--seed N]
  or:  lextumbler [--bag FILE] add FILE...
  or:  lextumbler [--bag FILE] [--seed N] draw N [--lines] [--stdout]
  or:  lextumbler [--bag FILE] count
  or:  lextumbler --help | --version
Make nonsense text out of words drawn at random from a bag of words.
Without a command, run the interactive dialogue.

Commands:
  add FILE...    add the words of each FILE at the end of the bag
  draw N         take up to N words out of the bag at random, write them to
                   a new output file named after the current time, and print
                   that file's name
  count          print the number of words in the bag

Options:
  --bag FILE     keep the bag in FILE instead of thing3.txt
  --seed N       seed the draws with N (0 to 4294967295) instead of the
                   current second
  -h, --help     print this help and exit
  -V, --version  print the version and exit

Options of draw:
  --lines        write ten words to a line
  --stdout       write the words to standard output, then a line end,
                   instead of to a file

Exit status: 0 on success, 1 when a file could not be read or written or
the bag had no word to draw, 2 when the command line is wrong.
)";

// ---- reading the arguments ----

// Says what is wrong with the command line; always false, for the caller to
// return.
bool refuse(std::ostream& err, const std::string& problem) {
  err << programName << ": " << problem << std::endl;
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

// Hands each option in arguments (arguments[0] being the program's name) to
// takeOption, which returns false for a value it refuses, having said why.
// The other arguments go to operands: when optionsAnywhere, every one
// wherever it stands; otherwise the first and all after it, options or not.
// Returns false on a usage error, reported by getopt or by takeOption.
bool scanArguments(std::vector<char*> arguments, bool optionsAnywhere,
                   const std::string& shortOptions, const option* longOptions,
                   const std::function<bool(int, const char*)>& takeOption,
                   std::vector<std::string>& operands) {
  // "-" returns every operand in place, "+" stops at the first, whatever
  // POSIXLY_CORRECT says.
  const std::string optionLetters = (optionsAnywhere ? "-" : "+") + shortOptions;
  const int count = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  optind = 0;  // a new list: getopt starts afresh
  for (;;) {
    const int found =
        getopt_long(count, arguments.data(), optionLetters.c_str(), longOptions, nullptr);
    if (found == -1) break;
    if (found == 1) {
      operands.emplace_back(optarg);
    } else if (found == '?' || !takeOption(found, optarg)) {
      return false;
    }
  }
  for (int rest = optind; rest < count; ++rest) operands.emplace_back(arguments[rest]);
  return true;
}

const option noOptions[] = {{nullptr, 0, nullptr, 0}};

// The command's own options and operands, from the arguments after its name.
bool readCommand(const std::string& command, const std::vector<char*>& arguments,
                 commandLineRequest& request, std::ostream& err) {
  std::vector<std::string> operands;
  if (command == "add") {
    request.asked = action::add;
    if (!scanArguments(arguments, true, "", noOptions, nullptr, operands)) return false;
    if (operands.empty()) return refuse(err, "missing file operand");
    request.files = operands;
    return true;
  }
  if (command == "count") {
    request.asked = action::count;
    if (!scanArguments(arguments, true, "", noOptions, nullptr, operands)) return false;
    return operands.empty() || refuse(err, "extra operand '" + operands.front() + "'");
  }
  if (command == "draw") {
    request.asked = action::draw;
    // Unchecked, a negative count would pass for a cluster of digit options.
    for (auto argument = arguments.begin() + 1; argument != arguments.end(); ++argument) {
      if ((*argument)[0] == '-' && std::isdigit(static_cast<unsigned char>((*argument)[1]))) {
        return refuse(err, std::string("invalid count '") + *argument + "'");
      }
    }
    static const option drawOptions[] = {{"lines", no_argument, nullptr, 'l'},
                                         {"stdout", no_argument, nullptr, 'o'},
                                         {nullptr, 0, nullptr, 0}};
    const auto takeOption = [&request](int found, const char*) {
      (found == 'l' ? request.tenToALine : request.toStandardOutput) = true;
      return true;
    };
    if (!scanArguments(arguments, true, "", drawOptions, takeOption, operands)) return false;
    if (operands.empty()) return refuse(err, "missing count operand");
    if (operands.size() > 1) return refuse(err, "extra operand '" + operands[1] + "'");
    unsigned long long count = 0;
    if (!readWholeNumber(operands.front().c_str(), count)) {
      return refuse(err, "invalid count '" + operands.front() + "'");
    }
    // No bag holds more words than an int counts.
    request.wordsWanted = count > INT_MAX ? INT_MAX : static_cast<int>(count);
    return true;
  }
  return refuse(err, "unknown command '" + command + "'");
}

// ---- carrying out the commands ----

// "lextumbler: <what>: <cause>", GNU style; what is a file's name.
void reportFailure(console& io, const std::string& what, int errorNumber) {
  io.err << programName << ": " << what << ": " << std::strerror(errorNumber) << std::endl;
}

// Writes text to standard output, straight to its descriptor so that a
// failure comes with its cause. False, reported, when not all was written.
bool print(console& io, const std::string& text) {
  blockWriter writer(STDOUT_FILENO);
  writer.write(text);
  if (writer.finish()) return true;
  reportFailure(io, "standard output", errno);
  return false;
}

// A command's words for what its action meets: each failure once, as
// "lextumbler: FILE: cause", and the exit status it makes.
class commandReport : public actionReport {
 public:
  explicit commandReport(console& io) : io(io) {}

  void bagNotRead(const fileOutcome& outcome) override { failed(outcome); }
  void fileNotAdded(const fileOutcome& outcome) override { failed(outcome); }
  void drawDelivered(const drawCommit& commit) override {
    if (!commit.output.succeeded()) failed(commit.output);
    savedAs = commit.savedAs;
  }
  // The first phase that failed tells why.
  void bagNotSynced(const bagSyncOutcome& outcome) override {
    failed(outcome.writePhase.succeeded() ? outcome.readPhase : outcome.writePhase);
  }

  void failed(const fileOutcome& outcome) {
    reportFailure(io, outcome.fileName, outcome.error);
    status = 1;
  }

  int status = 0;
  // The name the draw's output file was made under.
  std::string savedAs;

 private:
  console& io;
};

// The commands print no trace and word their own messages.
struct commandBag {
  std::ostream nowhere{nullptr};
  lextumbler words{nowhere, nowhere};
};

// What each command prints to io while it holds the bag's lock shows once
// it has let go of it (heldBackOutput.h).
int addFiles(const commandLineRequest& request, console& io) {
  // Read before the lock: a pipe's writer holds up nobody else.
  std::vector<wordsToAdd> files;
  for (const std::string& file : request.files) files.push_back(readWordsToAdd(file));
  commandBag bag;
  const heldBackOutput heldBack(io.out, io.err);
  commandReport report(io);
  bagAction action(bag.words, request.settings.bagFileName, bringUpToDate::readAnew,
                   bagUse::changing, report);
  if (!action.bagIsRead()) return 1;
  bool anyAdded = false;
  for (wordsToAdd& file : files) anyAdded = action.addWords(file) || anyAdded;
  // When no file could be added the bag is as its file holds it, or as no
  // file at all: there is nothing to write back.
  if (anyAdded) action.writeBack();
  return report.status;
}

int countWords(const commandLineRequest& request, console& io) {
  int count = 0;
  {
    commandBag bag;
    const heldBackOutput heldBack(io.out, io.err);
    commandReport report(io);
    const bagAction action(bag.words, request.settings.bagFileName, bringUpToDate::readAnew,
                           bagUse::reading, report);
    if (!action.bagIsRead()) return 1;
    count = bag.words.wordBagSize();
  }
  return print(io, std::to_string(count) + "\n") ? 0 : 1;
}

// The draw, up to its commit: the exit status, and the output file's name.
int drawAndCommit(const commandLineRequest& request, console& io, std::string& savedAs) {
  const std::string& bagFileName = request.settings.bagFileName;
  commandBag bag;
  commandBag selected;
  const heldBackOutput heldBack(io.out, io.err);
  commandReport report(io);
  bagAction action(bag.words, bagFileName, bringUpToDate::readAnew, bagUse::changing, report);
  if (!action.bagIsRead()) return 1;
  if (!bag.words.hasWords()) {
    io.err << programName << ": " << bagFileName << ": the bag is empty" << std::endl;
    return 1;
  }
  const std::time_t now = io.clock();
  std::srand(request.settings.seedAt(now));
  if (!bag.words.takeRandomWordsFromBag(request.wordsWanted, selected.words)) {
    reportFailure(io, bagFileName, ENOMEM);
    return 1;
  }
  drawDestination destination;
  destination.toStandardOutput = request.toStandardOutput;
  destination.tenToALine = request.tenToALine;
  destination.firstName = outputFileNameFor(now);
  if (!action.commitDraw(selected.words, destination)) return 1;
  savedAs = report.savedAs;
  return 0;
}

int drawWords(const commandLineRequest& request, console& io) {
  // A draw that takes no word makes no file and touches nothing.
  if (request.wordsWanted == 0) return 0;
  std::string savedAs;
  if (drawAndCommit(request, io, savedAs) != 0) return 1;
  return request.toStandardOutput || print(io, savedAs + "\n") ? 0 : 1;
}

int runCommandAsked(const commandLineRequest& request, console& io) {
  switch (request.asked) {
    case action::add:
      return addFiles(request, io);
    case action::draw:
      return drawWords(request, io);
    case action::count:
      return countWords(request, io);
    case action::help:
      return print(io, usageText) ? 0 : 1;
    case action::version:
      return print(io, std::string(programName) + " " + LEXTUMBLER_VERSION + "\n") ? 0 : 1;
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
    reportFailure(io, "memory", ENOMEM);
    return 1;
  }
}


commandLineRequest readCommandLine(int argc, char* const argv[], std::ostream& err) {
  commandLineRequest request;
  std::vector<char*> arguments{const_cast<char*>(programName)};
  arguments.insert(arguments.end(), argv + 1, argv + argc);

  static const option programOptions[] = {{"bag", required_argument, nullptr, 'b'},
                                          {"seed", required_argument, nullptr, 's'},
                                          {"help", no_argument, nullptr, 'h'},
                                          {"version", no_argument, nullptr, 'V'},
                                          {nullptr, 0, nullptr, 0}};
  bool helpAsked = false;
  bool versionAsked = false;
  const auto takeOption = [&](int found, const char* value) {
    unsigned long long seed = 0;
    switch (found) {
      case 'b':
        request.settings.bagFileName = value;
        return !request.settings.bagFileName.empty() || refuse(err, "empty bag file name");
      case 's':
        if (!readWholeNumber(value, seed) || seed > UINT_MAX) {
          return refuse(err, std::string("invalid seed '") + value + "'");
        }
        request.settings.seed = static_cast<unsigned>(seed);
        return true;
      case 'h':
        helpAsked = true;
        return true;
      default:
        versionAsked = true;
        return true;
    }
  };
  std::vector<std::string> operands;
  bool understood = scanArguments(arguments, false, "hV", programOptions, takeOption, operands);
  if (understood && !operands.empty()) {
    // The command's own arguments, behind a stand-in for the program's name.
    std::vector<char*> commandArguments{const_cast<char*>(programName)};
    for (auto operand = operands.begin() + 1; operand != operands.end(); ++operand) {
      commandArguments.push_back(&(*operand)[0]);
    }
    understood = readCommand(operands.front(), commandArguments, request, err);
  }
  if (!understood) {
    request.asked = action::usageError;
    err << "Try '" << programName << " --help' for more information." << std::endl;
  } else if (helpAsked) {
    request.asked = action::help;
  } else if (versionAsked) {
    request.asked = action::version;
  }
  return request;
}
