#ifndef LEXTUMBLER_STRINGTHINGS_H
#define LEXTUMBLER_STRINGTHINGS_H

#include <string>

// A stringThings is a small toolbox of text edits: replacing a search text,
// removing blanks, removing chosen characters. It holds no state, so every
// instance serves equally; no operation changes the object or the caller's
// text, and each hands back its result as a new std::string.
//
// Texts are bytes. Characters are compared byte for byte with no regard to
// case, locale or encoding; bytes above 127 and NULs inside a std::string
// are ordinary characters.
class stringThings {
 public:
  stringThings() = default;
  virtual ~stringThings() = default;

  // Returns a copy of aString in which the first character of every
  // occurrence of findThis is replaced by the whole of replaceWithThis.
  // Only that one character goes; the rest of the match stays, so "abab"
  // with "ab" replaced by "X" gives "XbXb". After each replacement the
  // search goes on at the character that followed the replaced one, so an
  // occurrence that the edit itself creates further left is not looked at
  // again: "aab" with "ab" replaced by "" gives "ab".
  //
  // It is not an error if findThis does not occur; the result is an equal
  // copy. It is not an error if findThis is empty; nothing matches and the
  // result is an equal copy. It is not an error if replaceWithThis contains
  // findThis: inserted text is never searched again, so "aaa" with "a"
  // replaced by "aa" gives "aaaaaa".
  std::string replaceInString(std::string aString, std::string findThis,
                              std::string replaceWithThis);

  // Returns a copy of theString with every blank (character code 32)
  // removed, runs of blanks included. Tabs, line ends and other white
  // space stay.
  //
  // It is not an error if theString is empty or holds only blanks; the
  // result is empty.
  std::string ridOffWSpace(std::string theString);

  // Returns a copy of str without any character that occurs in the
  // NUL-terminated charsToRemove; the remaining characters keep their order.
  // A NUL inside str is never removed, since charsToRemove cannot hold one.
  //
  // It is not an error if charsToRemove is empty; the result equals str. It
  // is not an error if a character is listed more than once in
  // charsToRemove; that is the same as listing it once.
  //
  // REQUIRES: charsToRemove is not null.
  std::string removeCharsFromString(const std::string& str, const char* charsToRemove);

  // Returns the NUL-terminated inString, up to its terminator, without every
  // character equal to the first character of findThis; all other
  // characters keep their order. Only that first character counts.
  //
  // It is not an error if findThis is empty; its first character is then
  // the terminator, so nothing is dropped. It is not an error if inString
  // is empty; the result is empty.
  //
  // REQUIRES: inString and findThis are not null.
  std::string removeChars(const char* inString, const char* findThis);
};

#endif  // LEXTUMBLER_STRINGTHINGS_H
