/*
 * Turns two tables of short rows into whole dialogue cases. A row holds only what differs; the
 * loop under each table adds the banner, the first pass head and the folder's files before and
 * after. Answers that lead to a generation are replayed on a drawModel seeded with the frozen
 * clock, which gives the trace and both files. The end-of-input rows need no model, as none of
 * them gets as far as a draw.
 */
#include "dialogueCases.h"

#include <optional>

#include "dialogueTexts.h"
#include "drawModel.h"
#include "wordLists.h"

void prepareFolder(const scratchFolder& folder, const dialogueCase& run) {
  for (const auto& [name, bytes] : run.filesBefore) folder.write(name, bytes);
}

std::vector<dialogueCase> answerCases() {
  // The transcript is beforeDraw, then the generation's trace and size line if wanted is set, then
  // afterGeneration.
  struct answerRow {
    std::string input;
    std::string beforeDraw;           // printed after the first pass head
    std::optional<long long> wanted;  // the count of a generation, if one happens
    bool formattedOutput;
    std::string afterGeneration;  // printed after the size line (or after beforeDraw)
    std::string standardError;
  };
  const std::string toDraw = countQuestion + formatQuestion;
  const std::string ending = continueQuestion + goodbye;
  // Leftover characters answer later questions. In "N 12abc" the count takes 12, the format
  // question gets a, which is no choice, and the continue question gets b, which ends the run. In
  // "x\nyes\n" the y continues, e is the next menu choice and s exits. 2147483647 is accepted,
  // while 2147483648 and -2147483649, each one step outside a 32-bit int, are refused.
  const std::vector<answerRow> rows = {
      {"yes\n", noMenuOption + continueQuestion, {}, false, goodbye, ""},
      {"x\nyes\n",
       noMenuOption + continueQuestion + passHead(12) + noMenuOption + continueQuestion,
       {},
       false,
       goodbye,
       ""},
      {"\n \t\nx\n\n\n  \nn\n", noMenuOption + continueQuestion, {}, false, goodbye, ""},
      {"Nine\n3\nn\nn\n", countQuestion + badEntry + formatQuestion, 3, false, ending, ""},
      {"\n\n  n\nNine\n0\nn\n\nn\n", countQuestion + badEntry + formatQuestion, 0, false, ending,
       ""},
      {"N 5 y\nn\n", toDraw, 5, true, ending, ""},
      {"n\n12abc\n", toDraw + notAFormatChoice, 12, false, ending, ""},
      {"N 12abc\n", toDraw + notAFormatChoice, 12, false, ending, ""},
      {"N\n+7\nyes\n", toDraw, 7, true, ending, ""},
      {"N\n007\nno\n", toDraw, 7, false, ending, ""},
      {"n 001 no", toDraw, 1, false, ending, ""},
      {"N\nabc\nx\n7\nN\nn\n", countQuestion + badEntry + badEntry + formatQuestion, 7, false,
       ending, ""},
      {"N\nabc\nx\n99999999999\n-99999999999\n+1 n n\n",
       countQuestion + badEntry + badEntry + badEntry + badEntry + formatQuestion, 1, false, ending,
       ""},
      {"N\n2147483648\n-2147483649\n1\nn\nn\n",
       countQuestion + badEntry + badEntry + formatQuestion, 1, false, ending, ""},
      {"N\n2147483647\nn\nn\n", toDraw, 2147483647, false, ending, ""},
      {"N\n0\nn\nn\n", toDraw, 0, false, ending, ""},
      {"N\n-4\ny\nn\n", toDraw, -4, true, ending, ""},
      {"N -4 Y n", toDraw, -4, true, ending, ""},
      {"a my words.txt\n",
       appendQuestion + continueQuestion,
       {},
       false,
       goodbye,
       cannotAppend("my")},
      // A name holding a NUL byte is no file's name: cut at the NUL it would
      // name the bag, whose words would then stand twice.
      {"a " + resourceName + std::string("\0junk\n", 6),
       appendQuestion + continueQuestion,
       {},
       false,
       goodbye,
       cannotAppend(resourceName + std::string("\0junk", 5))},
  };
  // With twelve words, a count of 7 leaves five in the bag, while 12 and 2147483647 both empty it
  // after twelve draws and add the line saying so.
  const wordList bag = numberedWords("w", 12);
  std::vector<dialogueCase> cases;
  for (const answerRow& row : rows) {
    dialogueCase run{row.input, {{resourceName, plain(bag)}}, "", row.standardError, {}};
    // Rows without a generation expect the folder unchanged; a generation overwrites the bag's
    // entry and adds the output file below.
    run.entriesAfter = run.filesBefore;
    run.standardOutput = banner() + passHead(bag.size()) + row.beforeDraw;
    // Asks whether a count was given, not whether it is positive. For 0 or -4 nothing is drawn,
    // yet the size line and both files are still expected.
    if (row.wanted) {
      // A new model for each row, as each run starts from the full bag and the same seed.
      drawModel replay(bag, static_cast<unsigned>(defaultClockTime));
      const drawOutcome generation = replay.drawGeneration(*row.wanted);
      run.standardOutput += generation.trace + sizeLine(replay.words.size());
      // Must follow drawGeneration, which removes the drawn words from replay.words.
      run.entriesAfter[resourceName] = plain(replay.words);
      run.entriesAfter[defaultOutputName] =
          row.formattedOutput ? formatted(generation.drawn) : plain(generation.drawn);
    }
    run.standardOutput += row.afterGeneration;
    cases.push_back(run);
  }
  return cases;
}

std::vector<dialogueCase> endOfInputCases() {
  // Six words parted by mixed white space, hence passHead(6) in the rows.
  const std::string resource = "ant\nbee  cat\n\tdog eel fox";
  struct endRow {
    std::string input;
    std::string afterHead;
    std::optional<std::string> rewrittenResource;
  };
  // A refused count is asked again only while input remains: "N\nabc" gives one badEntry and then
  // goodbye. The last row alone completes its action before the input ends, so 6 + 2 words give
  // passHead(8) and the bag is rewritten with a space after each word.
  const std::vector<endRow> rows = {
      {"", goodbye, {}},
      {" \n\n\t", goodbye, {}},
      {"  \n\n", goodbye, {}},
      {"A", appendQuestion + goodbye, {}},
      {"A\n", appendQuestion + goodbye, {}},
      {"N", countQuestion + goodbye, {}},
      {"N\nabc\n", countQuestion + badEntry + goodbye, {}},
      {"N\nabc", countQuestion + badEntry + goodbye, {}},
      {"N\nx", countQuestion + badEntry + goodbye, {}},
      {"N\n+", countQuestion + badEntry + goodbye, {}},
      {"N\n3\n", countQuestion + formatQuestion + goodbye, {}},
      {"N 2", countQuestion + formatQuestion + goodbye, {}},
      {"x", noMenuOption + continueQuestion + goodbye, {}},
      {"q", noMenuOption + continueQuestion + goodbye, {}},
      {"x\ny\n", noMenuOption + continueQuestion + passHead(6) + goodbye, {}},
      {"A words.txt y", appendQuestion + continueQuestion + passHead(8) + goodbye,
       "ant bee cat dog eel fox gnu hen "},
  };
  std::vector<dialogueCase> cases;
  for (const endRow& row : rows) {
    // words.txt lies in the folder for every row, though only the last one appends it.
    const folderEntries before{{resourceName, resource}, {"words.txt", "gnu hen"}};
    folderEntries after = before;
    // Without a rewrite, the bag file must keep its original bytes, tabs and newlines included.
    after[resourceName] = row.rewrittenResource.value_or(resource);
    cases.push_back({row.input, before, banner() + passHead(6) + row.afterHead, "", after});
  }
  return cases;
}
