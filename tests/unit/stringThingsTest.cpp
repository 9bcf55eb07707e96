/*
 * Holds the string editing methods of stringThings to tables of inputs and exact results, with
 * empty strings, embedded NULs and non-ASCII bytes among them. Replacement gets a second,
 * exhaustive test against a slow stepwise edit, which can serve as the reference only where
 * inserted text cannot match again. The table tests call the methods on copies of their entries
 * and compare those copies afterwards, so a call that changes its argument is noticed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stringThings.h"
#include "wordLists.h"

using namespace std::string_literals;

namespace {

// The edit done one step at a time on the text itself: replace the one
// character at the match, search again from that same place. Only safe to
// run when replaceWithThis does not contain findThis[0].
std::string stepwiseReplace(std::string text, const std::string& findThis,
                            const std::string& replaceWithThis) {
  std::string::size_type position = text.find(findThis, 0);
  while (position != std::string::npos) {
    // One character goes, however long findThis is: "abab" with "ab" and "X" becomes "Xbab", then
    // "XbXb".
    text.replace(position, 1, replaceWithThis);
    // The search resumes at the same place, not one further on, because an empty replacement moves
    // the next character there: removing for "aa" turns "aaa" into "aa" and then "a", where a
    // later start would stop at "aa".
    position = text.find(findThis, position);
  }
  return text;
}

TEST(stringThingsReplaceInString, ReplacesFirstCharacterOfEachMatchAndAlwaysEnds) {
  struct testCase {
    std::string text, findThis, replaceWithThis, expected;
  };
  // Inserted text is not searched again: with "ab" for "ab", "abab" becomes "abbab", the search
  // goes on behind the insertion, and the second match gives "abbabb".
  const std::vector<testCase> cases = {
      {"abab", "ab", "X", "XbXb"},
      // The removal makes a new "ab" that starts left of the search.
      {"aab", "ab", "", "ab"},
      {"aaa", "aa", "X", "XXa"},
      {"a.b.c", ".", "--", "a--b--c"},
      {" lead trail ", " ", "", "leadtrail"},
      {"hello", "z", "Q", "hello"},
      {"", "a", "b", ""},
      {"ABab", "a", "x", "ABxb"},
      // Only the first byte of a two-byte character is replaced.
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9", "e", "e\xA9te\xA9"},
      {"a\0b\0"s, "\0"s, "-", "a-b-"},
      // Would never end if the search resumed at the replaced character.
      {"hello", "", "Q", "hello"},
      {"aaa", "a", "aa", "aaaaaa"},
      {"abab", "ab", "ab", "abbabb"},
      {"xax", "a", "ba", "xbax"},
  };
  stringThings things;
  for (const testCase& c : cases) {
    SCOPED_TRACE(printable(c.text) + " / " + printable(c.findThis) + " -> " +
                 printable(c.replaceWithThis));
    std::string text = c.text;
    std::string findThis = c.findThis;
    std::string replaceWithThis = c.replaceWithThis;
    EXPECT_EQ(printable(things.replaceInString(text, findThis, replaceWithThis)),
              printable(c.expected));
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(findThis, c.findThis);
    EXPECT_EQ(replaceWithThis, c.replaceWithThis);
  }
}

// Every short text over a small alphabet, every short search text, and
// replacements that leave out the search text's first character: the result
// must equal the edit done step by step on the text.
TEST(stringThingsReplaceInString, AgreesWithStepwiseEditWhenInsertedTextCannotMatch) {
  const std::string alphabet = "ab\xE9";
  std::vector<std::string> texts = {""};
  // The loop walks the list it extends, by index because push_back may move the elements. Each
  // text shorter than 6 adds three longer ones, which ends at 1 + 3 + 9 + 27 + 81 + 243 + 729 =
  // 1093 texts.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].size() < 6) {
      for (char c : alphabet) {
        texts.push_back(texts[i] + c);
      }
    }
  }
  // The last literal is split in two because a hex escape takes every hex digit that follows, so
  // the "a" would otherwise become part of the escape.
  const std::vector<std::string> replacements = {"",
                                                 "a",
                                                 "b",
                                                 "\xE9",
                                                 "bb",
                                                 "ab",
                                                 "b\xE9"
                                                 "a"};
  stringThings things;
  for (const std::string& findThis : texts) {
    // An empty findThis matches at any position, so stepwiseReplace would never return.
    if (findThis.empty() || findThis.size() > 3) {
      continue;
    }
    for (const std::string& replaceWithThis : replacements) {
      // Replacing "a" by "a" would find the same place for ever in stepwiseReplace. For a findThis
      // that starts with "a", the replacements left are "", "b", "\xE9" and "bb".
      if (replaceWithThis.find(findThis[0]) != std::string::npos) {
        continue;
      }
      for (const std::string& text : texts) {
        ASSERT_EQ(printable(things.replaceInString(text, findThis, replaceWithThis)),
                  printable(stepwiseReplace(text, findThis, replaceWithThis)))
            << printable(text) << " / " << printable(findThis) << " -> "
            << printable(replaceWithThis);
      }
    }
  }
}

TEST(stringThingsRidOffWSpace, RemovesEveryBlankAndNoOtherWhiteSpace) {
  struct testCase {
    std::string text, expected;
  };
  // Only the byte 0x20 goes. Tabs, line ends, NULs and the two bytes of a UTF-8 no-break space
  // stay.
  const std::vector<testCase> cases = {
      {"", ""},
      {"    ", ""},
      {"  one two   three  ", "onetwothree"},
      {"one\ttwo\nthree\r\nfour\vfive\f", "one\ttwo\nthree\r\nfour\vfive\f"},
      {"a \t b", "a\tb"},
      {"\xC2\xA0 x\0 "s, "\xC2\xA0x\0"s},
  };
  stringThings things;
  for (const testCase& c : cases) {
    SCOPED_TRACE(printable(c.text));
    std::string text = c.text;
    EXPECT_EQ(printable(things.ridOffWSpace(text)), printable(c.expected));
    EXPECT_EQ(text, c.text);
  }
}

TEST(stringThingsRemoveCharsFromString, RemovesEveryListedCharacter) {
  struct testCase {
    std::string text;
    const char* charsToRemove;
    std::string expected;
  };
  // charsToRemove works as a set: "lo" and "ol" give the same result, and "lll" does no more than
  // "l" would. Its terminating NUL is not a member, so NULs within the text stay.
  const std::vector<testCase> cases = {
      {"hello world", "lo", "he wrd"},
      {"hello world", "ol", "he wrd"},
      {"hello", "", "hello"},
      {"hello", "lll", "heo"},
      {"aaa", "a", ""},
      {"", "abc", ""},
      {"AaBb", "a", "ABb"},
      {"caf\xC3\xA9", "\xA9", "caf\xC3"},
      {"a\0b\0"s, "b", "a\0\0"s},
  };
  stringThings things;
  for (const testCase& c : cases) {
    SCOPED_TRACE(printable(c.text) + " / " + printable(c.charsToRemove));
    std::string text = c.text;
    EXPECT_EQ(printable(things.removeCharsFromString(text, c.charsToRemove)),
              printable(c.expected));
    EXPECT_EQ(text, c.text);
  }
}

TEST(stringThingsRemoveChars, RemovesOnlyTheFirstCharacterOfFindThis) {
  struct testCase {
    const char* inString;
    const char* findThis;
    std::string expected;
  };
  // "an" gives the same "bnn" as "a", since the "n" is ignored. An empty findThis removes nothing.
  const std::vector<testCase> cases = {
      {"banana", "a", "bnn"}, {"banana", "an", "bnn"}, {"banana", "", "banana"},   {"", "a", ""},
      {"aaa", "a", ""},       {"Aa", "a", "A"},        {"\xFFx\xFF", "\xFF", "x"},
  };
  stringThings things;
  for (const testCase& c : cases) {
    SCOPED_TRACE(printable(c.inString) + " / " + printable(c.findThis));
    std::string inString = c.inString;
    std::string findThis = c.findThis;
    EXPECT_EQ(printable(things.removeChars(inString.c_str(), findThis.c_str())),
              printable(c.expected));
    EXPECT_EQ(inString, c.inString);
    EXPECT_EQ(findThis, c.findThis);
  }
}

}  // namespace
