// The dialogue's own texts, to build whole expected transcripts from. Shared
// by the in-process dialogue tests and the end-to-end tests.
#ifndef LEXTUMBLER_DIALOGUE_TEXTS_H
#define LEXTUMBLER_DIALOGUE_TEXTS_H

#include <cstddef>
#include <string>

// Three rows of fifty stars stand above the title row and four below it.
inline std::string banner() {
  const std::string stars = std::string(50, '*') + "\n";
  return stars + stars + stars + "*********************LEXTUMBLER*******************\n" + stars +
         stars + stars + stars;
}

// Opens each pass through the menu; the plural "words" stays even for a bag of 1.
inline std::string passHead(std::size_t bagSize) {
  return "the resource file is called thing3.txt\nthe bag of words contains: " +
         std::to_string(bagSize) +
         " words.\nto append text to the resource file press A \n"
         "to generate new contexts from the resource file press N \n";
}

inline std::string sizeLine(std::size_t bagSize) {
  return "The bag of words now contains: " + std::to_string(bagSize) + " words.\n";
}

// These constants have internal linkage, so each source file that includes the header gets its own
// copies and no duplicate definitions clash at link time.
const std::string appendQuestion =
    "menu A selected \nwhat is the name of the file you want appended to resource? \n";
const std::string countQuestion =
    "menu N selected \nPlease enter an integer specifying the number of words you want to "
    "generate \n";
// Comes once for each refused entry, and countQuestion is not repeated before the next try.
const std::string badEntry = "Bad entry, enter a number!!! \n";
const std::string formatQuestion = "Do you want formatting? Enter Y for yes, and N for no. \n";
const std::string notAFormatChoice =
    "Sorry you did not enter a valid choice...\n\nProceeding without any formatting...\n\n";
const std::string noMenuOption = "no valid menu options were selected \n";
const std::string continueQuestion = "press Y to continue or any key to exit. \n";
const std::string goodbye = "Goodbye :-)\n\n\n\n";
// Follows the trace of the draw that takes the last word, before the size line.
const std::string bagRanEmpty = "Sorry the bag of words is now empty!!! \n";

#endif
