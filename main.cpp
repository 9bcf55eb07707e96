// lextumbler: makes nonsense text out of words drawn at random from a bag of
// words kept in "thing3.txt" in the working folder.
#include <ctime>
#include <iostream>

#include "commandLine.h"
#include "dialogue.h"

int main(int argc, char* argv[]) {
  // The draw trace can run to millions of lines; the console streams need not
  // wait on the C library's after every one.
  std::ios::sync_with_stdio(false);
  console theConsole{std::cin, std::cout, std::cerr, [] { return std::time(nullptr); }};
  // Without arguments, or with only options for it, the dialogue runs.
  const commandLineRequest request = readCommandLine(argc, argv, theConsole.err);
  if (request.asked == commandLineRequest::action::dialogue) {
    return runDialogue(theConsole, request.settings);
  }
  return runCommand(request, theConsole);
}
