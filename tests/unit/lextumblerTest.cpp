#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "capturedBag.h"
#include "lextumbler.h"
#include "programRun.h"
#include "scratchFolder.h"
#include "wordLists.h"

TEST(WordFiles, ReadingSplitsOnExactlyTheSixWhiteSpaceBytes) {
  const std::string longWord(3 << 20, 'x');  // runs over several read blocks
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

TEST(WordFiles, LoadingAndAppendingAddAtTheEnd) {
  scratchFolder here(scratchFolder::entered);
  writeFile("first.txt", "a b");
  writeFile("second.txt", "b c");
  capturedBag bag;
  bag.bag.loadWords("first.txt");
  bag.bag.appendWords("second.txt");
  bag.bag.appendWords("first.txt");
  EXPECT_EQ(joined(bag.bag.words), "a|b|b|c|a|b");
}

TEST(WordFiles, UnopenableFilesAreReportedByNameAndAddNothing) {
  scratchFolder here(scratchFolder::entered);
  ::mkdir("folder", 0755);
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

TEST(WordFiles, PlainLayoutFollowsEveryWordWithOneBlank) {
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
  for (const auto& test : cases) {
    ::unlink("out.txt");
    capturedBag bag(test.words);
    EXPECT_TRUE(bag.bag.saveWords("out.txt"));
    EXPECT_EQ(readFile("out.txt"), test.bytes);
    EXPECT_EQ(bag.trace.str() + bag.messages.str(), "");
  }
}

TEST(WordFiles, FormattedLayoutBreaksAfterEveryTenthWord) {
  scratchFolder here(scratchFolder::entered);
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

TEST(WordFiles, OutputThatCannotBeOpenedIsReportedWithoutLineEnd) {
  scratchFolder here(scratchFolder::entered);
  capturedBag bag({"a"});
  EXPECT_FALSE(bag.bag.saveWords("no/such/folder.txt"));
  EXPECT_FALSE(bag.bag.saveFormatWords("missing/out.txt"));
  EXPECT_EQ(bag.messages.str(),
            "for some reason the file no/such/folder.txt cannot be opened for saving "
            "for some reason the file missing/out.txt cannot be opened for saving ");
}

TEST(WordFiles, OutputNeverReplacesOrFollowsAnExistingEntryAndMovesOnToTheNextName) {
  scratchFolder here(scratchFolder::entered);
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
  EXPECT_EQ(::access("nowhere.txt", F_OK), -1);
  EXPECT_EQ(bag.messages.str(), "");
}

TEST(WordFiles, OutputThatFailsHalfWayIsReportedAndRemoved) {
  scratchFolder here(scratchFolder::entered);
  const std::string result = inChildProcess({false, 100}, [] {
    std::vector<std::string> words(100, "word");
    capturedBag bag(words);
    const bool saved = bag.bag.saveWords("out.txt");
    return std::string(saved ? "saved" : "failed") + "|" + bag.messages.str() + "|" +
           std::to_string(::access("out.txt", F_OK));
  });
  EXPECT_EQ(result, "failed|for some reason the file out.txt cannot be written |-1");
}

TEST(ResourceSync, WrittenAndReadBackBagKeepsItsWordsAndOrder) {
  scratchFolder here(scratchFolder::entered);
  const std::vector<std::string> words = {"b", "a", "b", "Z,", "caf\xc3\xa9"};
  capturedBag bag(words);
  bag.bag.syncResource("thing3.txt");
  EXPECT_EQ(bag.bag.words, words);
  EXPECT_EQ(readFile("thing3.txt"), "b a b Z, caf\xc3\xa9 ");
  EXPECT_EQ(bag.trace.str() + bag.messages.str(), "");
  EXPECT_EQ(here.names(), std::vector<std::string>{"thing3.txt"});

  bag.bag.eraseWords();
  bag.bag.syncResource("thing3.txt");
  EXPECT_EQ(readFile("thing3.txt"), "");
  EXPECT_FALSE(bag.bag.hasWords());
}

TEST(ResourceSync, FileWithoutWriteBitsIsKeptAndItsWordsComeBack) {
  scratchFolder here(scratchFolder::entered);
  writeFile("thing3.txt", "old words ", 0444);
  capturedBag bag({"old", "words", "appended"});
  bag.bag.syncResource("thing3.txt");
  EXPECT_EQ(bag.messages.str(), "for some reason the file thing3.txt cannot be opened ");
  EXPECT_EQ(readFile("thing3.txt"), "old words ");
  EXPECT_EQ(permissionBits("thing3.txt"), 0444u);
  EXPECT_EQ(joined(bag.bag.words), "old|words");
}

TEST(ResourceSync, UnreachableFileIsReportedTwiceAndTheBagKept) {
  scratchFolder here(scratchFolder::entered);
  capturedBag bag({"kept", "words"});
  bag.bag.syncResource("no/such/thing3.txt");
  EXPECT_EQ(bag.messages.str(),
            "for some reason the file no/such/thing3.txt cannot be opened "
            "for some reason the file no/such/thing3.txt cannot be opened \n");
  EXPECT_EQ(joined(bag.bag.words), "kept|words");
}

TEST(ResourceSync, WriteThatFailsHalfWayKeepsTheOldFile) {
  scratchFolder here(scratchFolder::entered);
  writeFile("thing3.txt", "old words ");
  const std::string result = inChildProcess({false, 1000}, [] {
    capturedBag bag(std::vector<std::string>(500, "new"));
    bag.bag.syncResource("thing3.txt");
    return bag.messages.str() + "|" + joined(bag.bag.words);
  });
  EXPECT_EQ(result, "for some reason the file thing3.txt cannot be written |old|words");
  EXPECT_EQ(readFile("thing3.txt"), "old words ");
  EXPECT_EQ(here.names(), std::vector<std::string>{"thing3.txt"});
}

TEST(ResourceSync, WriteOnlyFileIsWrittenAndTheBagKeptWhenItCannotBeReadBack) {
  if (auto reason = whyNobodyCannotRun()) GTEST_SKIP() << *reason;
  scratchFolder here(scratchFolder::entered);
  writeFile("thing3.txt", "old ", 0200);
  ::chown("thing3.txt", nobody, nobody);
  const std::string result = inChildProcess({true, 0}, [] {
    capturedBag bag({"new", "words"});
    bag.bag.syncResource("thing3.txt");
    return bag.messages.str() + "|" + joined(bag.bag.words);
  });
  EXPECT_EQ(result, "for some reason the file thing3.txt cannot be opened \n|new|words");
  EXPECT_EQ(readFile("thing3.txt"), "new words ");
  EXPECT_EQ(permissionBits("thing3.txt"), 0200u);
}

TEST(ResourceSync, UnreadableFileAtLoadIsNeverWrittenOver) {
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
    bag.bag.syncResource("thing3.txt");
    return bag.messages.str() + "|" + joined(bag.bag.words);
  });
  const std::string bothPhases =
      "for some reason the file thing3.txt cannot be opened "
      "for some reason the file thing3.txt cannot be opened \n";
  EXPECT_EQ(result, "for some reason the file thing3.txt cannot be opened for loading \n" +
                        bothPhases + bothPhases + "|appended");
  EXPECT_EQ(readFile("thing3.txt"), "precious words ");
}

TEST(ResourceSync, FolderThatRefusesNewFilesGetsAppendedWordsAfterTheOldEndAndNothingElse) {
  if (auto reason = whyNobodyCannotRun()) GTEST_SKIP() << *reason;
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
