// lextumbler: makes nonsense text out of words drawn at random from a bag of
// words kept in "thing3.txt" in the working folder.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <iostream>

#include "commandLine.h"
#include "dialogue.h"
#include "heldBackOutput.h"
#include "heldSignals.h"
#include "programMessages.h"
#include "standardStreams.h"
#include "terminalInput.h"

int main(int argc, char* argv[]) {
  // Before any file is opened, so that none takes a closed stream's place.
  const stepOutcome streamsReserved = reserveStandardStreams();
  if (!streamsReserved) {
    tell(std::cerr, messageSubject::file("/dev/null"), std::strerror(streamsReserved.error()));
    return 1;
  }
  // The draw trace can run to millions of lines; the console streams need not
  // wait on the C library's after every one.
  std::ios::sync_with_stdio(false);
  const auto clock = [] { return std::time(nullptr); };
  console theConsole{std::cin, std::cout, std::cerr, clock};
  theConsole.outputMayWait =
      !(writesNeverWaitOnAReader(STDOUT_FILENO) && writesNeverWaitOnAReader(STDERR_FILENO));
  // Without arguments, or with only options for it, the dialogue runs.
  const commandLineRequest request = readCommandLine(argc, argv, theConsole.err);
  // What a reader of standard output that goes away (SIGPIPE) does to this
  // run, set here once for the whole process. The dialogue notes it, and
  // ends at its next question, as at the end of its input; draw --stdout
  // sees a failed write, reported, and its words stay in the bag. Any other
  // command ends, as programs do in a pipeline.
  if (request.asked == commandLineRequest::action::dialogue) {
    outliveClosedOutput();
  } else if (request.asked == commandLineRequest::action::draw && request.toStandardOutput) {
    ::signal(SIGPIPE, SIG_IGN);
  }
  if (request.asked != commandLineRequest::action::dialogue) return runCommand(request, theConsole);
  // A person at a terminal types with line editing and is told where each
  // draw's words went; piped runs read and print exactly as ever.
  if (const auto typed = terminalInput::openIfBothEndsAreTerminals()) {
    console atTerminal{typed->answers(), typed->screen(), std::cerr, clock, true};
    atTerminal.outputMayWait = theConsole.outputMayWait;
    return runDialogue(atTerminal, request.settings);
  }
  return runDialogue(theConsole, request.settings);
}
