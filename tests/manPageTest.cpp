// The manual page as man renders it: without a single warning from the
// formatter, and naming every option and command that `lextumbler --help`
// lists; and the README's command line, which must agree with both.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lextumblerRun.h"
#include "programRun.h"
#include "scratchFolder.h"
#include "wordLists.h"

namespace {

// The page as a reader sees it, in plain text. No hyphenation, so that every
// name stands whole on its line.
runOutcome renderManPage(const std::vector<std::string>& environment,
                         const std::vector<std::string>& manOptions) {
  scratchFolder folder;
  runRequest request;
  request.command = {"man"};
  request.command.insert(request.command.end(), manOptions.begin(), manOptions.end());
  request.command.insert(request.command.end(), {"-l", LEXTUMBLER_MAN_PAGE});
  request.workingFolder = folder.path();
  request.environmentToSet = environment;
  request.environmentToSet.push_back("MAN_KEEP_FORMATTING=");
  request.timeLimit = std::chrono::seconds(60);
  return runCommand(request);
}

struct rendering {
  const char* name;
  std::vector<std::string> environment;
};

void PrintTo(const rendering& each, std::ostream* out) { *out << each.name; }

class manPageWarnings : public testing::TestWithParam<rendering> {};

TEST_P(manPageWarnings, noneAtAll) {
  const runOutcome outcome = renderManPage(GetParam().environment, {"--warnings"});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.standardError, "");
  EXPECT_NE(outcome.standardOutput.find("thing3.txt"), std::string::npos);
}

// The width of a pipe (80) and of a narrow terminal; ASCII and UTF-8 output.
INSTANTIATE_TEST_SUITE_P(widthsAndCharsets, manPageWarnings,
                         testing::Values(rendering{"asciiAt80", {"MANWIDTH=80", "LC_ALL=C"}},
                                         rendering{"utf8At80", {"MANWIDTH=80", "LC_ALL=C.UTF-8"}},
                                         rendering{"utf8At60", {"MANWIDTH=60", "LC_ALL=C.UTF-8"}}),
                         [](const testing::TestParamInfo<rendering>& info) {
                           return info.param.name;
                         });

// Whether name stands in text as a word of its own: not inside a longer
// option or word ("-h" is not found in "--help", "add" not in "added").
bool standsAlone(const std::string& text, const std::string& name) {
  const auto partOfName = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  };
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const bool startsFree = at == 0 || !partOfName(text[at - 1]);
    const bool endsFree = at + name.size() == text.size() || !partOfName(text[at + name.size()]);
    if (startsFree && endsFree) return true;
  }
  return false;
}

// Every option in the usage (-x, --name), and every command: the lower-case
// words of a synopsis line ("lextumbler [--bag FILE] count") before the two or
// more blanks that may part it from its explanation.
std::set<std::string> namesInUsage(const std::string& usage) {
  std::set<std::string> names;
  const std::regex option("(^|[^A-Za-z0-9-])(--?[A-Za-z][A-Za-z0-9-]*)");
  for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option);
       it != std::sregex_iterator(); ++it)
    names.insert((*it)[2]);
  std::istringstream lines(usage);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t start = line.find("lextumbler ");
    if (start == std::string::npos) continue;
    std::string synopsis = line.substr(start + 11);
    synopsis = synopsis.substr(0, synopsis.find("  "));
    const std::regex command("(^|[ \\[(|])([a-z]+)(?=$|[ \\])|])");
    for (auto it = std::sregex_iterator(synopsis.begin(), synopsis.end(), command);
         it != std::sregex_iterator(); ++it)
      names.insert((*it)[2]);
  }
  return names;
}

runOutcome askForHelp() {
  scratchFolder folder;
  runRequest request;
  request.command = {LEXTUMBLER_PROGRAM, "--help"};
  request.workingFolder = folder.path();
  request.timeLimit = std::chrono::seconds(60);
  return runCommand(request);
}

TEST(manPage, namesEveryOptionAndCommandOfTheUsage) {
  const runOutcome help = askForHelp();
  // A build that knows no options runs the dialogue instead, which ends at
  // once on the empty input.
  if (help.exitCode != 0 || help.standardOutput.find("--help") == std::string::npos)
    GTEST_SKIP() << "lextumbler has no --help yet; nothing to compare the page with";

  const std::set<std::string> names = namesInUsage(help.standardOutput);
  ASSERT_TRUE(names.count("--help")) << help.standardOutput;
  const std::string page =
      renderManPage({"MANWIDTH=80", "LC_ALL=C"}, {"--nh", "--nj"}).standardOutput;
  for (const std::string& name : names)
    EXPECT_TRUE(standsAlone(page, name)) << name << " is in --help but not in the manual page";
}

// mandoc's checks, its matters of style included (a source line over 80
// bytes, a sentence that does not start a line), find nothing.
TEST(manPage, passesMandocsLint) {
  scratchFolder folder;
  runRequest request;
  request.command = {"mandoc", "-T", "lint", "-W", "all", LEXTUMBLER_MAN_PAGE};
  request.workingFolder = folder.path();
  request.timeLimit = std::chrono::seconds(60);
  const runOutcome outcome = runCommand(request);
  EXPECT_EQ(outcome.standardOutput + outcome.standardError, "");
  EXPECT_EQ(outcome.exitCode, 0);
}

// The sample text and the copyright file are named where this build installs
// them, whatever its prefix.
TEST(manPage, namesTheInstalledFilesUnderTheConfiguredPrefix) {
  const std::string page =
      renderManPage({"MANWIDTH=80", "LC_ALL=C"}, {"--nh", "--nj"}).standardOutput;
  EXPECT_NE(page.find(LEXTUMBLER_DOC_FOLDER "/sample.txt"), std::string::npos) << page;
  EXPECT_NE(page.find(LEXTUMBLER_DOC_FOLDER "/copyright"), std::string::npos) << page;
}

// What follows a displayed example inside a list item stays in the item: at
// the item's indentation, not at the section's.
TEST(manPage, keepsTheTextAfterTheWarningExampleInTheItemOfStatusZero) {
  const std::string page =
      renderManPage({"MANWIDTH=80", "LC_ALL=C"}, {"--nh", "--nj"}).standardOutput;
  const auto columnOf = [&page](const std::string& text) {
    const std::size_t at = page.find(text);
    if (at == std::string::npos) return std::string::npos;
    return at - (page.rfind('\n', at) + 1);
  };
  const std::size_t item = columnOf("Success.");
  ASSERT_NE(item, std::string::npos) << page;
  EXPECT_EQ(columnOf("and still ends with 0;"), item) << page;
}

TEST(manPage, namesStandAloneOnlyAsWholeWords) {
  struct lookup {
    const char* text;
    const char* name;
    bool found;
  } lookups[] = {
      {"--help", "-h", false},  {"-h, --help", "-h", true},     {"added", "add", false},
      {"draw n", "draw", true}, {"--bag-file", "--bag", false},
  };
  for (const lookup& each : lookups)
    EXPECT_EQ(standsAlone(each.text, each.name), each.found) << each.text << " / " << each.name;
  EXPECT_EQ(namesInUsage("Usage:\n"
                         "  lextumbler [--bag FILE] [--seed N]    the dialogue, as now\n"
                         "  lextumbler [--bag FILE] add FILE...\n"
                         "  lextumbler --help | -h\n"),
            (std::set<std::string>{"--bag", "--seed", "add", "--help", "-h"}));
}

// A synopsis line as the three write it: in lower case ("FILE" in the usage
// and the README is "file" on the page), its blanks folded to one.
std::string comparable(const std::string& line) {
  std::string folded;
  std::istringstream words(line);
  for (std::string word; words >> word;) folded += (folded.empty() ? "" : " ") + word;
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

// The lines of text from the first line that starts with start up to the
// next that starts with end, both left out.
std::vector<std::string> linesBetween(const std::string& text, const std::string& start,
                                      const std::string& end) {
  std::vector<std::string> lines;
  std::istringstream reader(text);
  bool inside = false;
  for (std::string line; std::getline(reader, line);) {
    if (inside && line.rfind(end, 0) == 0) break;
    if (inside) lines.push_back(line);
    if (!inside && line.rfind(start, 0) == 0) inside = true;
  }
  return lines;
}

std::vector<std::string> synopsisOfUsage(const std::string& usage) {
  std::vector<std::string> synopsis;
  std::istringstream reader(usage);
  for (std::string line; std::getline(reader, line);) {
    if (line.rfind("Usage: ", 0) == 0 || line.rfind("  or:  ", 0) == 0) {
      synopsis.push_back(comparable(line.substr(line.find("lextumbler"))));
    }
  }
  return synopsis;
}

// The README's first block under "## Command line", less the explanations
// set off by two blanks.
std::vector<std::string> synopsisOfReadme(const std::string& readme) {
  const std::string section = readme.substr(readme.find("## Command line"));
  std::vector<std::string> synopsis;
  for (const std::string& line : linesBetween(section, "```", "```")) {
    synopsis.push_back(comparable(line.substr(0, line.find("  "))));
  }
  return synopsis;
}

std::vector<std::string> synopsisOfPage(const std::string& page) {
  std::vector<std::string> synopsis;
  for (const std::string& line : linesBetween(page, "SYNOPSIS", "DESCRIPTION")) {
    if (!comparable(line).empty()) synopsis.push_back(comparable(line));
  }
  return synopsis;
}

// --help, the manual page and the README give the same synopsis, and the
// README's command line names every option and command that --help does.
TEST(manPage, agreesWithTheUsageAndTheReadmeOnEveryOption) {
  const runOutcome help = askForHelp();
  ASSERT_EQ(help.exitCode, 0) << help.standardError;
  const std::string readme = readFile(LEXTUMBLER_README);
  ASSERT_NE(readme.find("## Command line"), std::string::npos);
  const std::string page =
      renderManPage({"MANWIDTH=80", "LC_ALL=C"}, {"--nh", "--nj"}).standardOutput;

  const std::vector<std::string> synopsis = synopsisOfUsage(help.standardOutput);
  ASSERT_GE(synopsis.size(), 4u) << help.standardOutput;
  EXPECT_EQ(synopsisOfReadme(readme), synopsis);
  EXPECT_EQ(synopsisOfPage(page), synopsis);

  const std::string commandLine = readme.substr(readme.find("## Command line"));
  const std::string readmesCommandLine = commandLine.substr(0, commandLine.find("\n## "));
  for (const std::string& name : namesInUsage(help.standardOutput)) {
    EXPECT_TRUE(standsAlone(readmesCommandLine, name))
        << name << " is in --help but not in the README's command line";
  }
}

}  // namespace
