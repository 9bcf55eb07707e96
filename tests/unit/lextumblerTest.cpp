// The bag of words as its class shows it: the words in memory and the
// random draw, the files it reads, writes and keeps, the write-back that
// knows the file it wrote, and the trace of long draws.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "capturedBag.h"
#include "drawModel.h"
#include "lextumbler.h"
#include "programRun.h"
#include "scratchFolder.h"
#include "wordLists.h"

// Runs a bag of words through its operations and compares the words left, the trace text, the
// messages and the bytes on disk with values worked out separately. Draws depend on the
// process-wide rand() sequence, so comparing two runs of draws means seeding it alike before each.
// File tests enter a scratch folder of their own first, because they use relative names. Tests
// that need a failing write or an ordinary user's permissions run the bag in a child process,
// which hands its findings back as one string for the parent to check.
TEST(lextumblerWordBag, NewBagIsEmptyAndErasingItChangesNothing) {
  capturedBag fresh;
  EXPECT_EQ(fresh.bag.wordBagSize(), 0);
  EXPECT_FALSE(fresh.bag.hasWords());
  fresh.bag.eraseWords();
  EXPECT_EQ(fresh.bag.wordBagSize(), 0);
  EXPECT_EQ(fresh.trace.str() + fresh.messages.str(), "");
}

// An empty string and a string with blanks are words here like others, which holds only in memory:
// writing to a file and splitting again would change both.
TEST(lextumblerWordBag, AddedWordsAreStoredAsUnchangedCopiesAtTheEnd) {
  capturedBag filled({"one", "two"});
  std::string caller = "three";
  filled.bag.addOneWord(caller);
  // Changing the caller's string after the add shows that the bag holds its own copy: index 2
  // still reads "three".
  caller = "changed";
  filled.bag.addOneWord("");
  filled.bag.addOneWord(" with blanks ");
  EXPECT_EQ(filled.bag.wordBagSize(), 5);
  EXPECT_EQ(filled.bag.giveUsAWord(2), "three");
  EXPECT_EQ(filled.bag.giveUsAWord(3), "");
  EXPECT_EQ(filled.bag.giveUsAWord(4), " with blanks ");
  EXPECT_EQ(filled.trace.str(), "");
}

TEST(lextumblerWordBag, GivingAWordOutsideTheBagThrowsAndChangesNothing) {
  capturedBag filled({"one", "two"});
  // With two words the valid indexes are 0 and 1, so -1 and 2 are the nearest values outside on
  // either side.
  for (int index : {-1, 2, 1000}) {
    EXPECT_THROW(filled.bag.giveUsAWord(index), std::out_of_range) << index;
  }
  EXPECT_EQ(joined(filled.bag.words), "one|two");
}

TEST(lextumblerWordBag, ErasedBagCanBeFilledAgain) {
  capturedBag filled({"a", "b", "c"});
  filled.bag.eraseWords();
  EXPECT_FALSE(filled.bag.hasWords());
  filled.bag.addOneWord("d");
  EXPECT_EQ(joined(filled.bag.words), "d");
}

TEST(lextumblerRandomDraw, EmptyBagSaysSoAndLeavesTheGeneratorAlone) {
  std::srand(7);
  // The first value after seed 7 is noted, then the seed is set again; a draw from the empty bag
  // that called rand() would make the last check see the second value.
  const int firstValue = std::rand();
  std::srand(7);
  capturedBag empty;
  EXPECT_EQ(empty.bag.takeRandomWordFromBag(), "");
  EXPECT_EQ(empty.trace.str(), " there are no more words in the bag! \n");
  EXPECT_EQ(empty.messages.str(), "");
  EXPECT_FALSE(empty.bag.hasWords());
  EXPECT_EQ(std::rand(), firstValue);
}

TEST(lextumblerRandomDraw, OneWordBagGivesItUpAndIsEmpty) {
  capturedBag single({"only"});
  EXPECT_EQ(single.bag.takeRandomWordFromBag(), "only");
  EXPECT_EQ(single.trace.str(), "number of available words = 1\nindex = 0\n");
  EXPECT_FALSE(single.bag.hasWords());
}

// Drawing a whole bag after a fixed seed: draw i takes position
// rand() % (n - i) of the bag as it stands, and the rest keep their order.
TEST(lextumblerRandomDraw, SeededDrawsTakeTheRemainderPositionAndKeepTheOrder) {
  // "the" stands at 0, 2 and 8, so taking out a word by its text instead of its position would
  // upset the order and show in the comparison after that draw.
  const std::vector<std::string> start = {"the", "cat", "the", "hat", "sat",
                                          "on",  "a",   "mat", "the", "end"};
  drawModel model(start, 2013);
  capturedBag drawn(start);
  for (std::size_t draw = 0; draw < start.size(); ++draw) {
    ASSERT_EQ(drawn.bag.takeRandomWordFromBag(), model.takeRandomWord()) << "draw " << draw;
    ASSERT_EQ(wordsOf(drawn.bag), model.words) << "draw " << draw;
  }
  EXPECT_EQ(drawn.trace.str(), model.trace);
  EXPECT_FALSE(drawn.bag.hasWords());
}

// Draws, adds, counts, put-backs and erasing in one seeded sequence: the bag
// gives the same words, trace and order as the literal list at every step.
TEST(lextumblerRandomDraw, BagWithInterleavedOperationsMatchesTheLiteralList) {
  // Steps are chosen by a generator of their own, so choosing never uses up a value of rand(), and
  // the fixed seed repeats the same sequence in each run.
  std::mt19937 choices(7);
  capturedBag bag;
  drawModel model;
  // The list as it was when it last changed other than by a draw.
  std::vector<std::string> beforeDraws;
  int nextWord = 0;
  for (unsigned step = 0; step < 4000; ++step) {
    const unsigned choice = choices() % 20;
    if (choice < 8) {
      // The fifty names come round again, so the bag can hold equal words: the 51st add is "w0"
      // once more.
      const std::string word = "w" + std::to_string(nextWord++ % 50);
      bag.bag.addOneWord(word);
      model.words.push_back(word);
      // An add makes earlier draws final. From a, b, c, drawing b and adding d gives a, c, d, and
      // putting back after that must not return b.
      beforeDraws = model.words;
    } else if (choice < 17) {
      if (model.words.empty()) continue;
      // The bag takes the generator's next value; the model takes it too.
      std::srand(step);
      const int value = std::rand();
      std::srand(step);
      ASSERT_EQ(bag.bag.takeRandomWordFromBag(), model.takeWordWithValue(value)) << "step " << step;
    } else if (choice < 18) {
      bag.bag.putBackDrawnWords();
      // Putting back restores the old positions as well as the words, so the model can take the
      // saved list as it is.
      model.words = beforeDraws;
    } else if (choice < 19) {
      ASSERT_EQ(wordsOf(bag.bag), model.words) << "step " << step;
    } else {
      bag.bag.eraseWords();
      model.words.clear();
      // Erasing counts as a change too: putting back after it must leave the bag empty.
      beforeDraws.clear();
    }
    ASSERT_EQ(bag.bag.wordBagSize(), static_cast<int>(model.words.size())) << "step " << step;
    ASSERT_EQ(bag.bag.hasWords(), !model.words.empty());
  }
  EXPECT_EQ(wordsOf(bag.bag), model.words);
}

// Zero, negative and too large requests are among the cases: 100 wanted from 40 words must act
// like 40 draws that stop once the bag is empty.
TEST(lextumblerRandomDraw, ManyDrawsAtOnceMatchDrawsOneAtATime) {
  const struct {
    int bagSize;
    int wanted;
  } cases[] = {{0, 0}, {0, 3}, {5, 0}, {5, -2}, {40, 33}, {40, 40}, {40, 100}, {1000, 100}};
  for (const auto& test : cases) {
    std::vector<std::string> start;
    for (int word = 0; word < test.bagSize; ++word) {
      // Long words keep their letters apart from the list; short ones inside it.
      start.push_back(word % 3 == 0 ? "a-rather-long-word-number-" + std::to_string(word)
                                    : "w" + std::to_string(word));
    }
    capturedBag oneByOne(start);
    capturedBag selectedOneByOne;
    std::srand(11);
    for (int draw = 0; draw < test.wanted; ++draw) {
      // For 3 wanted from an empty bag, the first draw gives "" and a trace line, the "" is added
      // to the selection, and the loop then stops. The call that draws many must leave the same
      // single empty word.
      selectedOneByOne.bag.addOneWord(oneByOne.bag.takeRandomWordFromBag());
      if (!oneByOne.bag.hasWords()) break;
    }
    capturedBag together(start);
    capturedBag selectedTogether;
    std::srand(11);
    together.bag.takeRandomWordsFromBag(test.wanted, selectedTogether.bag);

    const std::string which = std::to_string(test.wanted) + " of " + std::to_string(test.bagSize);
    EXPECT_EQ(together.trace.str(), oneByOne.trace.str()) << which;
    EXPECT_EQ(wordsOf(selectedTogether.bag), wordsOf(selectedOneByOne.bag)) << which;
    EXPECT_EQ(wordsOf(together.bag), wordsOf(oneByOne.bag)) << which;
    // Draws made in one call can still be undone together, which must give the starting list in
    // its first order.
    together.bag.putBackDrawnWords();
    EXPECT_EQ(wordsOf(together.bag), start) << which;
  }
}

TEST(lextumblerWordFiles, ReadingSplitsOnExactlyTheSixWhiteSpaceBytes) {
  const std::string longWord(3 << 20, 'x');  // runs over several read blocks
  // Bytes such as 0x1c to 0x1f, 0x85 and 0xa0 stay inside words although some character sets count
  // them as separators. The word with a NUL is built with its length, 10 bytes, since a plain
  // literal would end at the NUL.
  struct {
    std::string content;
    std::vector<std::string> words;
  } const cases[] = {
      {"", {}},
      {" \t\n\v\f\r \r\n\n", {}},
      {"one", {"one"}},
      {"  one two\n", {"one", "two"}},
      {"a\tb\nc\vd\fe\rf g", {"a", "b", "c", "d", "e", "f", "g"}},
      {"line one\r\nline two\r\n\r\n\n  last", {"line", "one", "line", "two", "last"}},
      {"Hello, world! (yes) \"quoted\"", {"Hello,", "world!", "(yes)", "\"quoted\""}},
      {std::string("nul\0inside next", 15), {std::string("nul\0inside", 10), "next"}},
      {"caf\xc3\xa9 \xa0\x85", {"caf\xc3\xa9", "\xa0\x85"}},
      {"\x1c\x1d\x1e\x1f", {"\x1c\x1d\x1e\x1f"}},
      {"same same same", {"same", "same", "same"}},
      {"start " + longWord + " end", {"start", longWord, "end"}},
  };
  scratchFolder here(scratchFolder::entered);
  for (const auto& test : cases) {
    writeFile("words.txt", test.content);
    capturedBag bag({"kept"});
    bag.bag.appendWords("words.txt");
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), test.words.begin(), test.words.end());
    EXPECT_EQ(bag.bag.words, expected) << "content: " << test.content.substr(0, 40);
    EXPECT_EQ(bag.trace.str() + bag.messages.str(), "");
  }
}

TEST(lextumblerWordFiles, LoadingAndAppendingAddAtTheEnd) {
  scratchFolder here(scratchFolder::entered);
  writeFile("first.txt", "a b");
  writeFile("second.txt", "b c");
  capturedBag bag;
  bag.bag.loadWords("first.txt");
  bag.bag.appendWords("second.txt");
  bag.bag.appendWords("first.txt");
  EXPECT_EQ(joined(bag.bag.words), "a|b|b|c|a|b");
}

TEST(lextumblerWordFiles, UnopenableFilesAreReportedByNameAndAddNothing) {
  scratchFolder here(scratchFolder::entered);
  ::mkdir("folder", 0755);
  // Linux lets open() succeed on a folder for reading, so the folder cases need more than a failed
  // open() to give the same message as a missing file.
  struct {
    const char* name;
    bool append;
    const char* message;
  } const cases[] = {
      {"missing.txt", false,
       "for some reason the file missing.txt cannot be opened for loading \n"},
      {"missing.txt", true, "for some reason the file missing.txt cannot be opened to append \n"},
      {"folder", false, "for some reason the file folder cannot be opened for loading \n"},
      {"folder", true, "for some reason the file folder cannot be opened to append \n"},
      {"no/such/path", true, "for some reason the file no/such/path cannot be opened to append \n"},
  };
  for (const auto& test : cases) {
    capturedBag bag({"kept"});
    if (test.append) {
      bag.bag.appendWords(test.name);
    } else {
      bag.bag.loadWords(test.name);
    }
    EXPECT_EQ(bag.messages.str(), test.message);
    EXPECT_EQ(bag.trace.str(), "");
    EXPECT_EQ(joined(bag.bag.words), "kept");
  }
}

TEST(lextumblerWordFiles, PlainLayoutFollowsEveryWordWithOneBlank) {
  scratchFolder here(scratchFolder::entered);
  const struct {
    std::vector<std::string> words;
    std::string bytes;
  } cases[] = {
      {{}, ""},
      {{"one"}, "one "},
      {{"one", "two", "one"}, "one two one "},
      {numberedWords("w", 12), "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 "},
  };
  // The previous out.txt is removed in each round, because a save does not replace an existing
  // entry: it would go to out-2.txt and the check would read the old bytes.
  for (const auto& test : cases) {
    ::unlink("out.txt");
    capturedBag bag(test.words);
    EXPECT_TRUE(bag.bag.saveWords("out.txt"));
    EXPECT_EQ(readFile("out.txt"), test.bytes);
    EXPECT_EQ(bag.trace.str() + bag.messages.str(), "");
  }
}

TEST(lextumblerWordFiles, FormattedLayoutBreaksAfterEveryTenthWord) {
  scratchFolder here(scratchFolder::entered);
  // The line end takes the place of the blank after the tenth word, so 10 words end in a newline
  // and 11 add "w11 " behind it.
  const std::string ten = "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10\n";
  const std::string twenty = ten + "w11 w12 w13 w14 w15 w16 w17 w18 w19 w20\n";
  const struct {
    int count;
    std::string bytes;
  } cases[] = {
      {0, ""},
      {1, "w1 "},
      {9, "w1 w2 w3 w4 w5 w6 w7 w8 w9 "},
      {10, ten},
      {11, ten + "w11 "},
      {20, twenty},
      {25, twenty + "w21 w22 w23 w24 w25 "},
  };
  for (const auto& test : cases) {
    ::unlink("out.txt");
    capturedBag bag(numberedWords("w", test.count));
    EXPECT_TRUE(bag.bag.saveFormatWords("out.txt"));
    EXPECT_EQ(readFile("out.txt"), test.bytes) << test.count << " words";
  }
}

TEST(lextumblerWordFiles, OutputThatCannotBeOpenedIsReportedWithoutLineEnd) {
  scratchFolder here(scratchFolder::entered);
  capturedBag bag({"a"});
  EXPECT_FALSE(bag.bag.saveWords("no/such/folder.txt"));
  EXPECT_FALSE(bag.bag.saveFormatWords("missing/out.txt"));
  EXPECT_EQ(bag.messages.str(),
            "for some reason the file no/such/folder.txt cannot be opened for saving "
            "for some reason the file missing/out.txt cannot be opened for saving ");
}

TEST(lextumblerWordFiles, OutputNeverReplacesOrFollowsAnExistingEntryAndMovesOnToTheNextName) {
  scratchFolder here(scratchFolder::entered);
  // out.txt is a file, out-2.txt a folder, out-3.txt a link to a file and out-4.txt a link to
  // nothing; each takes up its name, so the first free one is out-5.txt.
  writeFile("out.txt", "older content that must stay");
  ::mkdir("out-2.txt", 0755);
  writeFile("elsewhere.txt", "not to be touched");
  ::symlink("elsewhere.txt", "out-3.txt");
  ::symlink("nowhere.txt", "out-4.txt");
  capturedBag bag({"a", "b"});
  std::string savedAs;
  EXPECT_TRUE(bag.bag.saveWords("out.txt", &savedAs));
  EXPECT_EQ(savedAs, "out-5.txt");
  EXPECT_EQ(readFile("out-5.txt"), "a b ");
  EXPECT_EQ(readFile("out.txt"), "older content that must stay");
  EXPECT_EQ(readFile("elsewhere.txt"), "not to be touched");
  // access() follows links, so -1 here means that writing through out-4.txt did not create its
  // target.
  EXPECT_EQ(::access("nowhere.txt", F_OK), -1);
  EXPECT_EQ(bag.messages.str(), "");
}

TEST(lextumblerWordFiles, OutputThatFailsHalfWayIsReportedAndRemoved) {
  scratchFolder here(scratchFolder::entered);
  // The layout needs 500 bytes, 100 times "word" with its blank, and the write breaks off before
  // that. The -1 comes from access() in the child and shows that no partial file is left.
  const std::string result = inChildProcess({false, 100}, [] {
    std::vector<std::string> words(100, "word");
    capturedBag bag(words);
    const bool saved = bag.bag.saveWords("out.txt");
    return std::string(saved ? "saved" : "failed") + "|" + bag.messages.str() + "|" +
           std::to_string(::access("out.txt", F_OK));
  });
  EXPECT_EQ(result, "failed|for some reason the file out.txt cannot be written |-1");
}

TEST(lextumblerResourceSync, WrittenAndReadBackBagKeepsItsWordsAndOrder) {
  scratchFolder here(scratchFolder::entered);
  const std::vector<std::string> words = {"b", "a", "b", "Z,", "caf\xc3\xa9"};
  capturedBag bag(words);
  // The file is written in the plain layout, so these words, which hold no white space and are not
  // empty, come back unchanged.
  bag.bag.syncResource("thing3.txt");
  EXPECT_EQ(bag.bag.words, words);
  EXPECT_EQ(readFile("thing3.txt"), "b a b Z, caf\xc3\xa9 ");
  EXPECT_EQ(bag.trace.str() + bag.messages.str(), "");
  EXPECT_EQ(here.names(), std::vector<std::string>{"thing3.txt"});

  bag.bag.eraseWords();
  // An empty bag must empty the file too, not skip the write and leave the old words.
  bag.bag.syncResource("thing3.txt");
  EXPECT_EQ(readFile("thing3.txt"), "");
  EXPECT_FALSE(bag.bag.hasWords());
}

// The 0444 mode must be enough for the refusal, because for root open() would succeed on such a
// file.
TEST(lextumblerResourceSync, FileWithoutWriteBitsIsKeptAndItsWordsComeBack) {
  scratchFolder here(scratchFolder::entered);
  writeFile("thing3.txt", "old words ", 0444);
  capturedBag bag({"old", "words", "appended"});
  bag.bag.syncResource("thing3.txt");
  EXPECT_EQ(bag.messages.str(), "for some reason the file thing3.txt cannot be opened ");
  EXPECT_EQ(readFile("thing3.txt"), "old words ");
  EXPECT_EQ(permissionBits("thing3.txt"), 0444u);
  EXPECT_EQ(joined(bag.bag.words), "old|words");
}

TEST(lextumblerResourceSync, UnreachableFileIsReportedTwiceAndTheBagKept) {
  scratchFolder here(scratchFolder::entered);
  capturedBag bag({"kept", "words"});
  bag.bag.syncResource("no/such/thing3.txt");
  // The message ending in a blank belongs to the write and the one ending in a line end to the
  // read. With neither possible, the words in memory are all there is, so they stay.
  EXPECT_EQ(bag.messages.str(),
            "for some reason the file no/such/thing3.txt cannot be opened "
            "for some reason the file no/such/thing3.txt cannot be opened \n");
  EXPECT_EQ(joined(bag.bag.words), "kept|words");
}

TEST(lextumblerResourceSync, WriteThatFailsHalfWayKeepsTheOldFile) {
  scratchFolder here(scratchFolder::entered);
  writeFile("thing3.txt", "old words ");
  // 500 times "new " is 2000 bytes, and the write fails before the end. The bag then gives up its
  // new words for those of the old file, which must still be whole.
  const std::string result = inChildProcess({false, 1000}, [] {
    capturedBag bag(std::vector<std::string>(500, "new"));
    bag.bag.syncResource("thing3.txt");
    return bag.messages.str() + "|" + joined(bag.bag.words);
  });
  EXPECT_EQ(result, "for some reason the file thing3.txt cannot be written |old|words");
  EXPECT_EQ(readFile("thing3.txt"), "old words ");
  EXPECT_EQ(here.names(), std::vector<std::string>{"thing3.txt"});
}

TEST(lextumblerResourceSync, WriteOnlyFileIsWrittenAndTheBagKeptWhenItCannotBeReadBack) {
  // Root could read a 0200 file, so this needs the ordinary user the file is handed to.
  if (auto reason = whyNobodyCannotRun()) GTEST_SKIP() << *reason;
  scratchFolder here(scratchFolder::entered);
  writeFile("thing3.txt", "old ", 0200);
  ::chown("thing3.txt", nobody, nobody);
  const std::string result = inChildProcess({true, 0}, [] {
    capturedBag bag({"new", "words"});
    bag.bag.syncResource("thing3.txt");
    return bag.messages.str() + "|" + joined(bag.bag.words);
  });
  // Only the read's message appears: the write went through, and the bag keeps its words because
  // they cannot be read again.
  EXPECT_EQ(result, "for some reason the file thing3.txt cannot be opened \n|new|words");
  EXPECT_EQ(readFile("thing3.txt"), "new words ");
  EXPECT_EQ(permissionBits("thing3.txt"), 0200u);
}

TEST(lextumblerResourceSync, UnreadableFileAtLoadIsNeverWrittenOver) {
  if (auto reason = whyNobodyCannotRun()) GTEST_SKIP() << *reason;
  scratchFolder here(scratchFolder::entered);
  // Writable but not readable: only the bag's memory of it keeps it safe.
  writeFile("thing3.txt", "precious words ", 0200);
  ::chown("thing3.txt", nobody, nobody);
  const std::string result = inChildProcess({true, 0}, [] {
    capturedBag bag;
    bag.bag.loadWords("thing3.txt");
    bag.bag.addOneWord("appended");
    bag.bag.syncResource("thing3.txt");
    // A second sync shows that the refusal lasts: the first one, though it failed, must not make
    // the bag forget that it never read the file.
    bag.bag.syncResource("thing3.txt");
    return bag.messages.str() + "|" + joined(bag.bag.words);
  });
  const std::string bothPhases =
      "for some reason the file thing3.txt cannot be opened "
      "for some reason the file thing3.txt cannot be opened \n";
  // One message from the load and two from each sync, five altogether; "appended" stays in memory.
  EXPECT_EQ(result, "for some reason the file thing3.txt cannot be opened for loading \n" +
                        bothPhases + bothPhases + "|appended");
  EXPECT_EQ(readFile("thing3.txt"), "precious words ");
}

TEST(lextumblerResourceSync,
     FolderThatRefusesNewFilesGetsAppendedWordsAfterTheOldEndAndNothingElse) {
  if (auto reason = whyNobodyCannotRun()) GTEST_SKIP() << *reason;
  // With no new file allowed beside it, the old one can grow at its end but not be replaced. "old
  // " already ends in a blank and gets "new words ", while "old\nbag" needs a blank first, giving
  // "old\nbag new words ".
  const struct {
    std::string oldBytes;
    bool drawsOne;  // an action that takes a word out, which may not be written there
    std::string result;
    std::string newBytes;
  } cases[] = {
      {"old ", false, "|old|new|words", "old new words "},
      {"old\nbag", false, "|old|bag|new|words", "old\nbag new words "},
      {"old bag ", true, "for some reason the file thing3.txt cannot be opened |old|bag",
       "old bag "},
  };
  for (const auto& test : cases) {
    // A new folder for each case, since the child takes the write bits off the one it works in.
    scratchFolder here(scratchFolder::entered);
    writeFile("thing3.txt", test.oldBytes, 0640);
    ::chown("thing3.txt", nobody, nobody);
    const std::string result = inChildProcess({true, 0}, [&] {
      ::chmod(".", 0555);
      capturedBag bag;
      bag.bag.loadWords("thing3.txt");
      if (test.drawsOne) {
        std::srand(1);
        bag.bag.takeRandomWordFromBag();
      } else {
        bag.bag.addOneWord("new");
        bag.bag.addOneWord("words");
      }
      bag.bag.syncResource("thing3.txt");
      return bag.messages.str() + "|" + joined(bag.bag.words);
    });
    EXPECT_EQ(result, test.result) << test.oldBytes;
    EXPECT_EQ(readFile("thing3.txt"), test.newBytes);
    EXPECT_EQ(permissionBits("thing3.txt"), 0640u);
    EXPECT_EQ(here.names(), std::vector<std::string>{"thing3.txt"});
  }
}

// The write-back knows the file it wrote: the bag is not read again, yet it
// is exactly what reading the file would give, and the next look at the
// file finds it unchanged.
TEST(lextumblerWriteBack, WordsThatDoNotSurviveASplitComeBackAsTheFileSplitsThem) {
  // The empty word in the first case leaves two blanks in a row in the file, and a split finds no
  // word between them, so it is gone from the bag too.
  const struct {
    std::vector<std::string> words;
    std::string file;
    std::string after;
  } cases[] = {
      {{"one", "", "two"}, "one  two ", "one|two"},
      {{" with blanks "}, " with blanks  ", "with|blanks"},
      {{"tab\tand\nline", "end"}, "tab\tand\nline end ", "tab|and|line|end"},
      {{""}, " ", ""},
      {{"clean", "words", "stay"}, "clean words stay ", "clean|words|stay"},
  };
  for (const auto& test : cases) {
    scratchFolder here(scratchFolder::entered);
    capturedBag bag(test.words);
    bag.bag.syncResource("thing3.txt");
    EXPECT_EQ(readFile("thing3.txt"), test.file);
    EXPECT_EQ(joined(bag.bag.words), test.after) << test.file;
    EXPECT_EQ(bag.trace.str() + bag.messages.str(), "");
  }
}

TEST(lextumblerWriteBack, TheFileWrittenCountsAsSeenSoPendingDrawsOutliveTheNextLook) {
  scratchFolder here(scratchFolder::entered);
  writeFile("thing3.txt", "a b c d e f ");
  capturedBag bag;
  bag.bag.loadWords("thing3.txt");
  bag.bag.addOneWord("g");
  for (int action = 0; action < 3; ++action) {
    bag.bag.syncResource("thing3.txt");
    std::srand(7);
    const std::string drawn = bag.bag.takeRandomWordFromBag();
    // A look that took the file for changed would read it anew and so put
    // the drawn word back.
    bag.bag.reloadIfChanged("thing3.txt");
    // Each round saves the last draw and makes one more: 6, 5 and 4 words. If the look had read
    // the file again, the first round would show 7.
    EXPECT_EQ(bag.bag.wordBagSize(), 6 - action) << "after action " << action;
  }
  EXPECT_EQ(bag.messages.str(), "");
}

TEST(lextumblerWriteBack, DrawnWordsLeaveTheFileAndTheListTogether) {
  const struct {
    int bagSize;
    int drawn;
  } cases[] = {{1, 1}, {70, 1}, {70, 69}, {1000, 5}, {1000, 300}};
  for (const auto& test : cases) {
    scratchFolder here(scratchFolder::entered);
    std::vector<std::string> model;
    for (int word = 0; word < test.bagSize; ++word) model.push_back("w" + std::to_string(word));
    capturedBag bag(model);
    capturedBag selected;
    std::srand(static_cast<unsigned>(test.drawn));
    // The model draws first, with one rand() value for each word and the rest closing up; the bag
    // must take the same values in the same order.
    for (int draw = 0; draw < test.drawn; ++draw) {
      model.erase(model.begin() + std::rand() % static_cast<int>(model.size()));
    }
    std::srand(static_cast<unsigned>(test.drawn));
    ASSERT_TRUE(bag.bag.takeRandomWordsFromBag(test.drawn, selected.bag));
    bag.bag.syncResource("thing3.txt");
    std::string file;
    for (const std::string& word : model) file += word + " ";
    const std::string which = std::to_string(test.drawn) + " of " + std::to_string(test.bagSize);
    EXPECT_EQ(readFile("thing3.txt"), file) << which;
    EXPECT_EQ(bag.bag.words, model) << which;
  }
}

TEST(lextumblerLongDraws, TraceOfThousandsOfDrawsShowsEachSizeAndIndexInFull) {
  const int bagSize = 10001;  // counts down past 10000, whose digits are fewer after
  const int wanted = 3000;    // more lines than are gathered before they go out
  std::vector<std::string> start;
  for (int word = 0; word < bagSize; ++word) start.push_back("w" + std::to_string(word));

  std::srand(2024);
  std::vector<std::string> model = start;
  std::string expectedTrace;
  std::vector<std::string> expectedSelection;
  for (int draw = 0; draw < wanted; ++draw) {
    // Taken before the erase, as the trace gives the size the draw started from: 10001 at first
    // and 7002 at the last of 3000 draws.
    const int size = static_cast<int>(model.size());
    const int index = std::rand() % size;
    expectedTrace += "number of available words = " + std::to_string(size) +
                     "\nindex = " + std::to_string(index) + "\n";
    expectedSelection.push_back(model[static_cast<std::size_t>(index)]);
    model.erase(model.begin() + index);
  }

  std::srand(2024);
  capturedBag bag(start);
  capturedBag selected;
  ASSERT_TRUE(bag.bag.takeRandomWordsFromBag(wanted, selected.bag));
  // Comparing the text as one string also catches a lost line, a doubled line or a number left
  // with a digit from a longer one, as when 10000 becomes 9999.
  EXPECT_EQ(bag.trace.str(), expectedTrace);
  EXPECT_EQ(wordsOf(selected.bag), expectedSelection);
  EXPECT_EQ(wordsOf(bag.bag), model);
}
