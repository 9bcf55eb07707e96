// lextumbler: makes nonsense text out of words drawn at random from a bag of
// words kept in "thing3.txt" in the working folder.
#include <ctime>
#include <iostream>

#include "dialogue.h"

int main() {
  console theConsole{std::cin, std::cout, std::cerr, [] { return std::time(nullptr); }};
  return runDialogue(theConsole);
}
