// lextumbler: makes nonsense text out of words drawn at random from a bag of
// words kept in "thing3.txt" in the working folder.
#include <ctime>
#include <iostream>

#include "dialogue.h"

int main() {
  // The draw trace can run to millions of lines; the console streams need not
  // wait on the C library's after every one.
  std::ios::sync_with_stdio(false);
  console theConsole{std::cin, std::cout, std::cerr, [] { return std::time(nullptr); }};
  return runDialogue(theConsole);
}
