// The built lextumbler at a pseudo-terminal, typed at as a person types:
// line editing, this run's history, Tab completion, Ctrl-D and Ctrl-C, and
// the line naming each draw's output file. Also runs where only one end, or
// neither, is a terminal: those read and print exactly as ever.
//
// Every run has a frozen clock (faketime, TZ=UTC), TERM=xterm, a UTF-8
// character set, and a home of its own without ~/.editrc, so that nothing of
// the machine's user changes what the keys do. Keys are typed only once the
// program shows its question and waits for a line in the editor's mode.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <string>
#include <vector>

#include "dialogueTexts.h"
#include "lextumblerRun.h"
#include "programRun.h"
#include "scratchFolder.h"
#include "terminalSession.h"
#include "wordLists.h"

namespace {

using terminalRun::sessionEnd;
using terminalRun::sessionRequest;
using terminalRun::terminalSession;

const std::string menuQuestion = "resource file press N ";
const std::string fileQuestion = "appended to resource? ";
const std::string continueAsked = "press Y to continue or any key to exit. ";
const std::string goodbyeOnScreen = "Goodbye :-)\r\n\r\n\r\n\r\n";

// A line as the terminal shows it: "\n" becomes "\r\n".
std::string onScreen(const std::string& text) {
  std::string shown;
  for (char c : text) shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return shown;
}

class atTerminal : public ::testing::Test {
 protected:
  sessionRequest request() const {
    sessionRequest settings;
    settings.command = {"faketime", "-f", defaultClock, programPath};
    settings.workingFolder = folder.path().string();
    settings.environmentToSet = {"TZ=UTC", "TERM=xterm", "LC_ALL=C.UTF-8",
                                 "HOME=" + home.path().string(),
                                 "EDITRC=" + (home / ".editrc").string()};
    return settings;
  }

  // Menu A, the file-name question answered with keys, then the end.
  sessionEnd appendTyping(const std::string& keys, std::string* screen = nullptr) {
    terminalSession session(request());
    EXPECT_TRUE(session.waitForPrompt(menuQuestion));
    session.type("A\r");
    EXPECT_TRUE(session.waitForPrompt(fileQuestion));
    session.type(keys);
    EXPECT_TRUE(session.waitForPrompt(continueAsked)) << printable(session.screen());
    session.type("n\r");
    const sessionEnd end = session.waitForEnd();
    if (screen != nullptr) *screen = session.screen();
    return end;
  }

  scratchFolder folder;  // the working folder
  scratchFolder home;
};

}  // namespace

TEST_F(atTerminal, TabCompletesFileAndFolderNames) {
  const struct {
    std::string keys;
    std::string appended;  // the words that reached the bag
    std::string shown;     // on the screen on the way, if anything
  } cases[] = {
      {"sam\t\r", "alpha beta ", ""},
      {"fo\tw\t\r", "gamma ", ""},
      {"w\t\r", "delta ", ""},
      // The names agree as far as "twin"; the next Tab lists both.
      {"tw\t\t2\t\r", "epsilon ", "twin1.txt  twin2.txt"},
      // Listed as ls lists them, whose escape codes would set the window's
      // title and clear the screen; Ctrl-U then clears the line.
      {"ev\t\t\x15twin2.txt\r", "epsilon ",
       "'evil'$'\\033''[2J.txt'              'evil'$'\\033'']2;PWNED'$'\\a''.txt'"},
  };
  for (const auto& test : cases) {
    folder.write(resourceName, "");
    folder.write("sampleWords.txt", "alpha beta");
    std::filesystem::create_directories(folder / "folder");
    folder.write("folder/words.txt", "gamma");
    folder.write("w\xc3\xb6rter.txt", "delta");
    folder.write("twin1.txt", "zeta");
    folder.write("twin2.txt", "epsilon");
    folder.write("evil\x1b]2;PWNED\a.txt", "");
    folder.write("evil\x1b[2J.txt", "");
    std::string screen;
    const sessionEnd end = appendTyping(test.keys, &screen);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(readFile(folder / resourceName), test.appended) << printable(screen);
    EXPECT_NE(screen.find(test.shown), std::string::npos) << printable(screen);
    EXPECT_EQ(screen.find("\x1b]2;PWNED"), std::string::npos) << printable(screen);
    EXPECT_EQ(screen.find("\x1b[2J"), std::string::npos) << printable(screen);
  }
}

TEST_F(atTerminal, KeysEditTheLineBeforeItIsAnswered) {
  const std::string left = "\x1b[D";
  const std::string right = "\x1b[C";
  const struct {
    std::string what;
    std::string keys;  // each gives the name sampleWords.txt
  } cases[] = {
      {"Ctrl-A, then the missing first letter", "ampleWords.txt\x01s\r"},
      {"Ctrl-E", "ampleWords.tx\x01s\x05t\r"},
      {"Home and End, xterm", "ampleWords.tx\x1b[Hs\x1b[Ft\r"},
      {"Home and End, vt220", "ampleWords.tx\x1b[1~s\x1b[4~t\r"},
      {"left and right", "sampleWords.tt" + left + left + right + "x\r"},
      {"Backspace", "sampleWordsX\x7f.txt\r"},
      {"Delete", "sampleWords.txtX" + left + "\x1b[3~\r"},
      {"Ctrl-K", "sampleWords.txtjunk" + left + left + left + left + "\x0b\r"},
      {"Ctrl-U", "junk\x15sampleWords.txt\r"},
      {"Ctrl-W", "sampleWords.txt junk\x17\r"},
  };
  for (const auto& test : cases) {
    folder.write(resourceName, "");
    folder.write("sampleWords.txt", "alpha beta");
    const sessionEnd end = appendTyping(test.keys);
    EXPECT_EQ(end.exitCode, 0) << test.what;
    EXPECT_EQ(readFile(folder / resourceName), "alpha beta ") << test.what;
  }
}

TEST_F(atTerminal, TheUsersEditrcHasTheLastWord) {
  folder.write(resourceName, "");
  folder.write("sampleWords.txt", "alpha beta");
  // Ctrl-W, which the program binds itself, moved to the line's start.
  home.write(".editrc", "bind ^W ed-move-to-beg\n");
  EXPECT_EQ(appendTyping("ampleWords.txt\x17s\r").exitCode, 0);
  EXPECT_EQ(readFile(folder / resourceName), "alpha beta ");
}

TEST_F(atTerminal, UpRecallsAnEarlierLineOfTheRun) {
  folder.write(resourceName, "");
  folder.write("sampleWords.txt", "alpha beta");
  terminalSession session(request());
  ASSERT_TRUE(session.waitForPrompt(menuQuestion));
  session.type("A sampleWords.txt\r");
  ASSERT_TRUE(session.waitForPrompt(continueAsked));
  session.type("y\r");
  ASSERT_TRUE(session.waitForPrompt(menuQuestion));
  // Up once gives "y", twice the whole first line.
  session.type("\x1b[A\x1b[A\r");
  ASSERT_TRUE(session.waitForPrompt(continueAsked));
  session.type("n\r");
  EXPECT_EQ(session.waitForEnd().exitCode, 0);
  EXPECT_EQ(readFile(folder / resourceName), "alpha beta alpha beta ");
}

TEST_F(atTerminal, CtrlDOnAnEmptyLineEndsTheInputWithTheGoodbye) {
  const struct {
    std::string keysBefore;  // to reach the question after the menu's
    std::string question;
  } cases[] = {
      {"", ""},
      {"A\r", fileQuestion},
      {"N\r", "number of words you want to generate "},
      {"N 2\r", "Enter Y for yes, and N for no. "},
      {"x\r", continueAsked},
  };
  for (const auto& test : cases) {
    folder.write(resourceName, "one two three ");
    terminalSession session(request());
    ASSERT_TRUE(session.waitForPrompt(menuQuestion));
    if (!test.keysBefore.empty()) {
      session.type(test.keysBefore);
      ASSERT_TRUE(session.waitForPrompt(test.question));
    }
    session.type("\x04");
    const sessionEnd end = session.waitForEnd();
    EXPECT_EQ(end.exitCode, 0) << test.question;
    const std::string& screen = session.screen();
    // On a line of its own, not behind the "^D" that the editor shows.
    ASSERT_GT(screen.size(), goodbyeOnScreen.size());
    EXPECT_EQ(screen.substr(screen.size() - goodbyeOnScreen.size() - 1), "\n" + goodbyeOnScreen)
        << printable(screen);
    EXPECT_EQ(readFile(folder / resourceName), "one two three ");
  }
}

// Ctrl-Z, then fg in a shell with job control: the question and the part of
// the answer typed so far are shown again, and the answer goes on.
TEST_F(atTerminal, AfterCtrlZAndFgThePendingQuestionAndTheTypedPartAreShownAgain) {
  folder.write(resourceName, "");
  folder.write("sampleWords.txt", "alpha beta");
  sessionRequest inAShell = request();
  inAShell.command = {"bash", "--norc", "--noprofile", "-i"};
  inAShell.environmentToSet.push_back("PS1=shell$ ");
  terminalSession session(inAShell);
  ASSERT_TRUE(session.waitForPrompt("shell$ "));
  session.type(programPath + "\r");
  ASSERT_TRUE(session.waitForPrompt(menuQuestion));
  session.type("A\r");
  ASSERT_TRUE(session.waitForPrompt(fileQuestion));
  session.type("sample");
  ASSERT_TRUE(session.waitFor("sample"));
  session.type("\x1a");
  ASSERT_TRUE(session.waitForPrompt("shell$ ")) << printable(session.screen());
  session.type("fg\r");

  EXPECT_TRUE(session.waitFor(fileQuestion)) << printable(session.screen());
  EXPECT_TRUE(session.waitFor("sample")) << printable(session.screen());
  session.type("Words.txt\r");
  ASSERT_TRUE(session.waitForPrompt(continueAsked)) << printable(session.screen());
  session.type("n\r");
  ASSERT_TRUE(session.waitForPrompt("shell$ ")) << printable(session.screen());
  session.type("exit\r");
  EXPECT_EQ(session.waitForEnd().exitCode, 0);
  EXPECT_EQ(readFile(folder / resourceName), "alpha beta ");
}

TEST_F(atTerminal, EachDrawNamesItsOutputFile) {
  folder.write(resourceName, "one two three ");
  terminalSession session(request());
  ASSERT_TRUE(session.waitForPrompt(menuQuestion));
  session.type("N 2 n\r");
  ASSERT_TRUE(session.waitForPrompt(continueAsked));
  session.type("n\r");
  EXPECT_EQ(session.waitForEnd().exitCode, 0);
  EXPECT_NE(session.screen().find(onScreen(sizeLine(1) + "the words are in " + defaultOutputName +
                                           "\n" + continueQuestion)),
            std::string::npos)
      << printable(session.screen());
  EXPECT_TRUE(std::filesystem::exists(folder / defaultOutputName));
}

TEST_F(atTerminal, CtrlCEndsTheProgramAndGivesTheTerminalBack) {
  folder.write(resourceName, "one two three ");
  terminalSession session(request());
  ASSERT_TRUE(session.waitForPrompt(menuQuestion));
  session.type("N 2");
  session.type("\x03");
  const sessionEnd end = session.waitForEnd();
  EXPECT_EQ(end.killedBySignal, SIGINT);
  struct termios mode {};
  ASSERT_EQ(tcgetattr(session.terminalDescriptor(), &mode), 0);
  EXPECT_NE(mode.c_lflag & ICANON, 0u);
  EXPECT_NE(mode.c_lflag & ECHO, 0u);
  EXPECT_EQ(readFile(folder / resourceName), "one two three ");
}

TEST(awayFromATerminal, RunsReadAndPrintExactlyAsEver) {
  const std::string answers = "N 1 n\nn\n";
  const std::string transcript = banner() + passHead(1) + countQuestion + formatQuestion +
                                 "number of available words = 1\nindex = 0\n" + bagRanEmpty +
                                 sizeLine(0) + continueQuestion + goodbye;
  const struct {
    std::string what;
    bool inputTyped;   // else piped
    bool outputShown;  // else piped
  } cases[] = {
      {"both piped", false, false},
      {"typed answers, piped output", true, false},
      {"piped answers, output on the terminal", false, true},
  };
  for (const auto& test : cases) {
    scratchFolder folder;
    folder.write(resourceName, "solo ");
    sessionRequest request;
    request.command = {"faketime", "-f", defaultClock, programPath};
    request.workingFolder = folder.path().string();
    request.environmentToSet = {"TZ=UTC", "TERM=xterm"};
    if (!test.inputTyped) request.pipedInput = answers;
    request.outputToPipe = !test.outputShown;
    terminalSession session(request);
    if (test.inputTyped) session.type(answers);
    const sessionEnd end = session.waitForEnd();
    EXPECT_EQ(end.exitCode, 0) << test.what;
    if (test.outputShown) {
      EXPECT_EQ(session.screen(), onScreen(transcript)) << test.what;
    } else {
      EXPECT_EQ(session.pipedOutput(), transcript) << test.what;
    }
    EXPECT_EQ(readFile(folder / defaultOutputName), "solo ") << test.what;
  }
}

// ---- how far long work has come ----

namespace {

// A clock a thousand times fast: reading and writing a bag of some MiB then
// take the many seconds after which the progress line shows.
const std::string spedUpClock = "+0 x1000";

// About 24 MiB of words in the bag file's own layout, so that a bag made
// from it is the same bytes again.
std::string largeWordFile() {
  const std::string someWords = "alpha beta gamma delta epsilon ";
  std::string file;
  file.reserve(std::size_t{24} << 20);
  while (file.size() < (std::size_t{24} << 20)) file += someWords;
  return file;
}

// The screen with every drawn progress line and every clearing taken out,
// and whether each run of drawn lines ended in its clearing.
std::string withoutProgressLines(const std::string& screen, bool& everyLineCleared) {
  const std::string drawn = "\rlextumbler: ";
  std::string rest;
  everyLineCleared = true;
  std::size_t at = 0;
  for (std::size_t found; (found = screen.find(drawn, at)) != std::string::npos;) {
    rest.append(screen, at, found - at);
    at = found + 1;
    // The line's text, then another line or blanks back to its start.
    while (at < screen.size() && screen[at] != '\r') ++at;
    if (screen.compare(at, drawn.size(), drawn) == 0) continue;
    const std::size_t blanksEnd = screen.find_first_not_of(' ', at + 1);
    if (blanksEnd == std::string::npos || screen[blanksEnd] != '\r' || blanksEnd == at + 1) {
      everyLineCleared = false;
    } else {
      at = blanksEnd + 1;
    }
  }
  rest.append(screen, at, std::string::npos);
  return rest;
}

const std::string startAndQuit = "x\nn\n";

}  // namespace

TEST(longWork, ShowsItsProgressAtATerminalAndClearsIt) {
  const std::string words = largeWordFile();
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::optional<std::string> pipedAnswers;  // the dialogue's, with its output piped
    std::vector<std::string> linesSeen;
  } cases[] = {
      {"add",
       {"--bag", "bag.txt", "add", "large.txt"},
       std::nullopt,
       {"lextumbler: reading ", "lextumbler: writing "}},
      {"dialogue start-up", {}, startAndQuit, {"lextumbler: reading "}},
  };
  for (const auto& test : cases) {
    scratchFolder folder;
    folder.write("large.txt", words);
    if (test.pipedAnswers) folder.write(resourceName, words);
    sessionRequest request;
    request.command = {"faketime", "-f", spedUpClock, programPath};
    request.command.insert(request.command.end(), test.arguments.begin(), test.arguments.end());
    request.workingFolder = folder.path().string();
    request.environmentToSet = {"TZ=UTC", "TERM=xterm"};
    request.pipedInput = test.pipedAnswers;
    request.outputToPipe = test.pipedAnswers.has_value();
    terminalSession session(request);
    const sessionEnd end = session.waitForEnd();
    EXPECT_EQ(end.exitCode, 0) << test.what;
    for (const std::string& line : test.linesSeen) {
      EXPECT_NE(session.screen().find(line), std::string::npos) << test.what << ": " << line;
    }
    bool everyLineCleared = false;
    const std::string rest = withoutProgressLines(session.screen(), everyLineCleared);
    EXPECT_TRUE(everyLineCleared) << test.what << ": " << printable(session.screen());
    EXPECT_EQ(rest, "") << test.what;
    if (test.pipedAnswers) {
      // What goes to the pipe is what it always was.
      scratchFolder still;
      still.write(resourceName, words);
      EXPECT_EQ(session.pipedOutput(), runLextumbler(still, startAndQuit).standardOutput)
          << test.what;
    } else {
      EXPECT_EQ(readFile(folder / "bag.txt"), words) << test.what;
    }
  }
}

TEST(longWork, ShowsNoProgressWhereStandardErrorIsAPipe) {
  const std::string words = largeWordFile();
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::string answers;
  } cases[] = {
      {"add", {"--bag", "bag.txt", "add", "large.txt"}, ""},
      {"dialogue: start-up, append, write-back", {}, "A\nlarge.txt\nn\n"},
  };
  for (const auto& test : cases) {
    std::string printed[2];
    const std::string clocks[2] = {defaultClock, spedUpClock};
    for (int run = 0; run < 2; ++run) {
      scratchFolder folder;
      folder.write("large.txt", words);
      folder.write(resourceName, words);
      runSettings settings;
      settings.clock = clocks[run];
      runRequest request = lextumblerRequest(folder, test.answers, settings);
      request.command.insert(request.command.end(), test.arguments.begin(), test.arguments.end());
      const runOutcome outcome = runCommand(request);
      EXPECT_EQ(outcome.exitCode, 0) << test.what;
      EXPECT_EQ(outcome.standardError, "") << test.what;
      printed[run] = outcome.standardOutput;
    }
    EXPECT_EQ(printed[1], printed[0]) << test.what;
  }
}
