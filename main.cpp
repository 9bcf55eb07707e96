// lextumbler: makes nonsense text out of words drawn at random from a bag of
// words kept in "thing3.txt" in the working folder.
#include <ctime>
#include <iostream>

#include "dialogue.h"
#include "terminalInput.h"

int main() {
  // The draw trace can run to millions of lines; the console streams need not
  // wait on the C library's after every one.
  std::ios::sync_with_stdio(false);
  const auto clock = [] { return std::time(nullptr); };
  // A person at a terminal types with line editing and is told where each
  // draw's words went; piped runs read and print exactly as ever.
  if (const auto typed = terminalInput::openIfBothEndsAreTerminals()) {
    console atTerminal{typed->answers(), std::cout, std::cerr, clock, true};
    return runDialogue(atTerminal);
  }
  console theConsole{std::cin, std::cout, std::cerr, clock};
  return runDialogue(theConsole);
}
