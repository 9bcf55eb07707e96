// Tables of whole dialogue runs, each from its input to everything it leaves,
// for both runners of the dialogue: in-process through runDialogue with
// string streams, and the built program under faketime. Both run at the
// default clock (see dialogueTexts.h) with local time UTC, in a scratch
// folder that holds the case's files before, and must leave exactly what the
// case says.
#ifndef LEXTUMBLER_TEST_DIALOGUE_CASES_H
#define LEXTUMBLER_TEST_DIALOGUE_CASES_H

#include <string>
#include <vector>

#include "scratchFolder.h"

struct dialogueCase {
  std::string input;
  folderEntries filesBefore;  // name to bytes, files only
  std::string standardOutput;
  std::string standardError;
  folderEntries entriesAfter;  // everything in the folder afterwards (see snapshot)
};

// Writes the case's files into the folder.
void prepareFolder(const scratchFolder& folder, const dialogueCase& run);

// Answers are taken as formatted reads take them: one letter, one word or
// one count at a time, white space and empty lines skipped, whatever follows
// on a line answering the next question; a count line that does not start
// with a number is refused and asked again; counts out of range, signed,
// zero, negative or with leading zeros. The bag holds twelve words.
std::vector<dialogueCase> answerCases();

// The input ends at each question, before or inside an answer: the dialogue
// says goodbye there and leaves the action asked about undone. The bag file
// is not in the layout the program writes, so any write-back shows in it.
std::vector<dialogueCase> endOfInputCases();

#endif
