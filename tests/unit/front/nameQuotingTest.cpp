// File names as a person is shown them: byte for byte what coreutils shows
// (ls --quoting-style=shell-escape, and cat's "cat: NAME: cause"), so that no
// byte of a name reaches the terminal as an escape code.
#include <gtest/gtest.h>
#include <locale.h>

#include <string>

#include "nameQuoting.h"

namespace {

// The character set of localeName for as long as it lives; null where this
// system has none of that name.
class characterSet {
 public:
  explicit characterSet(const char* localeName)
      : characters(::newlocale(LC_CTYPE_MASK, localeName, locale_t(0))) {}
  ~characterSet() {
    if (characters != locale_t(0)) ::freelocale(characters);
  }
  characterSet(const characterSet&) = delete;
  characterSet& operator=(const characterSet&) = delete;

  locale_t characters;
};

}  // namespace

TEST(nameQuotingQuotedName, ShowsNamesAsCoreutilsDoes) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"", "''"},
      {"@x,y+1%]_", "@x,y+1%]_"},
      {"a b", "'a b'"},
      {"a\\b", "'a\\b'"},
      {"a?", "'a?'"},
      {"a=b", "'a=b'"},
      {"#x", "'#x'"},
      {"x#", "x#"},
      {"~", "'~'"},
      {"x~", "x~"},
      {"{", "'{'"},
      {"{}", "{}"},
      {"it's", "\"it's\""},
      {"it's $x", "'it'\\''s $x'"},
      {"a\tb", "'a'$'\\t''b'"},
      {"x\n", "'x'$'\\n'"},
      {"x\x7f", "'x'$'\\177'"},
      {"\x1b]2;PWNED\a.txt", "''$'\\033'']2;PWNED'$'\\a''.txt'"},
      {"evil\x1b]2;PWNED\a.txt", "'evil'$'\\033'']2;PWNED'$'\\a''.txt'"},
      {"\x1b[2J", "''$'\\033''[2J'"},
      // A single quote and an escape: coreutils starts its second writing
      // in the state its first look at the name ended in.
      {"a'\tb", "'a'\\'''$'\\t''b'"},
      {"it's\t", "'''it'\\''s'$'\\t'"},
      {"\t'", "''$'\\t'\\'''"},
  };
  const characterSet plainC("C");
  ASSERT_NE(plainC.characters, locale_t(0));
  for (const auto& test : cases) {
    EXPECT_EQ(quotedName(test.name, plainC.characters, false), test.shown) << test.shown;
  }
}

TEST(nameQuotingQuotedName, ShowsOtherBytesByTheUsersCharacterSet) {
  const characterSet plainC("C");
  const characterSet utf8("C.UTF-8");
  if (utf8.characters == locale_t(0)) GTEST_SKIP() << "this system has no C.UTF-8";
  const struct {
    std::string name;
    std::string inPlainC;
    std::string inUtf8;
  } cases[] = {
      {"w\xc3\xb6rter.txt", "'w'$'\\303\\266''rter.txt'", "w\xc3\xb6rter.txt"},
      {"\xff.txt", "''$'\\377''.txt'", "''$'\\377''.txt'"},   // not UTF-8
      {"x\xc2\x85", "'x'$'\\302\\205'", "'x'$'\\302\\205'"},  // a control character
      {"it's \xe2\x82\xac", "'''it'\\''s '$'\\342\\202\\254'", "\"it's \xe2\x82\xac\""},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(quotedName(test.name, plainC.characters, false), test.inPlainC) << test.inPlainC;
    EXPECT_EQ(quotedName(test.name, utf8.characters, false), test.inUtf8) << test.inUtf8;
  }
}

TEST(nameQuotingQuotedName, InAMessageAlsoQuotesAColon) {
  const characterSet plainC("C");
  EXPECT_EQ(quotedName("a:b", plainC.characters, true), "'a:b'");
  EXPECT_EQ(quotedName("a:b", plainC.characters, false), "a:b");
  EXPECT_EQ(quotedName("it's:", plainC.characters, true), "\"it's:\"");
}

TEST(nameQuotingQuotedArgument, AlwaysQuotesAndEscapesAsANameIs) {
  const struct {
    std::string argument;
    std::string shown;
  } cases[] = {
      {"shuffle", "'shuffle'"},
      {"", "''"},
      {"a b", "'a b'"},
      {"it's", "\"it's\""},
      {"two\x1b[2J", "'two'$'\\033''[2J'"},
  };
  for (const auto& test : cases) EXPECT_EQ(quotedArgument(test.argument), test.shown) << test.shown;
}
