// The dialogue's own texts, its file names and the clock the tests freeze,
// to build whole expected transcripts from. Shared by every runner of the
// dialogue: in-process, the built program, and the fuzz targets.
#ifndef LEXTUMBLER_TEST_DIALOGUE_TEXTS_H
#define LEXTUMBLER_TEST_DIALOGUE_TEXTS_H

#include <cstddef>
#include <ctime>
#include <string>

// ---- names and the clock ----

inline const std::string resourceName = "thing3.txt";

// The clock every run sees unless a test says otherwise: Tuesday 5 March
// 2013, 14:07:09 UTC, as a time and as faketime takes it. It seeds the draw
// and names the first output file of a run.
constexpr std::time_t defaultClockTime = 1362492429;
inline const std::string defaultClock = "2013-03-05 14:07:09";
inline const std::string defaultOutputName = "TueMar051407092013LT.txt";

// ---- what the dialogue prints ----

inline std::string banner() {
  const std::string stars = std::string(50, '*') + "\n";
  return stars + stars + stars + "*********************LEXTUMBLER*******************\n" + stars +
         stars + stars + stars;
}

inline std::string passHead(std::size_t bagSize) {
  return "the resource file is called thing3.txt\nthe bag of words contains: " +
         std::to_string(bagSize) +
         " words.\nto append text to the resource file press A \n"
         "to generate new contexts from the resource file press N \n";
}

inline std::string sizeLine(std::size_t bagSize) {
  return "The bag of words now contains: " + std::to_string(bagSize) + " words.\n";
}

inline const std::string appendQuestion =
    "menu A selected \nwhat is the name of the file you want appended to resource? \n";
inline const std::string countQuestion =
    "menu N selected \nPlease enter an integer specifying the number of words you want to "
    "generate \n";
inline const std::string badEntry = "Bad entry, enter a number!!! \n";
inline const std::string formatQuestion =
    "Do you want formatting? Enter Y for yes, and N for no. \n";
inline const std::string notAFormatChoice =
    "Sorry you did not enter a valid choice...\n\nProceeding without any formatting...\n\n";
inline const std::string noMenuOption = "no valid menu options were selected \n";
inline const std::string continueQuestion = "press Y to continue or any key to exit. \n";
inline const std::string goodbye = "Goodbye :-)\n\n\n\n";
inline const std::string bagRanEmpty = "Sorry the bag of words is now empty!!! \n";

// Menu A with the file name, then one more pass whose head shows the bag's
// size, then the end.
inline std::string appendThenLookInput(const std::string& name) {
  return "A\n" + name + "\ny\nx\nn\n";
}
inline std::string appendThenLookOutput(std::size_t sizeBefore, std::size_t sizeAfter) {
  return banner() + passHead(sizeBefore) + appendQuestion + continueQuestion + passHead(sizeAfter) +
         noMenuOption + continueQuestion + goodbye;
}

// ---- the messages about files, on standard error ----

inline std::string cannotLoad(const std::string& name) {
  return "for some reason the file " + name + " cannot be opened for loading \n";
}
inline std::string cannotAppend(const std::string& name) {
  return "for some reason the file " + name + " cannot be opened to append \n";
}
inline std::string cannotSave(const std::string& name) {
  return "for some reason the file " + name + " cannot be opened for saving ";
}
inline std::string cannotWrite(const std::string& name) {
  return "for some reason the file " + name + " cannot be written ";
}
inline const std::string resourceNotWritable =
    "for some reason the file thing3.txt cannot be opened ";
inline const std::string resourceNotReadBack =
    "for some reason the file thing3.txt cannot be opened \n";
inline const std::string resourceUntouchable = resourceNotWritable + resourceNotReadBack;

#endif
