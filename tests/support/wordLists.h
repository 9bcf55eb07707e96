// Word lists as the tests write and read them: numbered words to fill a bag,
// the two layouts of the bag's files, the reading rule done the plain way,
// and short readable forms of lists and bytes for expectations and failure
// messages.
#ifndef LEXTUMBLER_TEST_WORD_LISTS_H
#define LEXTUMBLER_TEST_WORD_LISTS_H

#include <cstddef>
#include <string>
#include <vector>

using wordList = std::vector<std::string>;

// prefix + "1", prefix + "2", ... up to prefix + count.
wordList numberedWords(const std::string& prefix, int count);

// The plain layout: every word followed by one blank. The bag's own file and
// the plain output file are written so.
std::string plain(const wordList& words);

// The formatted layout: ten words to a line, a line end after every tenth
// word and a blank after every other.
std::string formatted(const wordList& words);

// The words of bytes by the reading rule, written as plainly as it can be,
// to check the real reader against: a word is a maximal run of bytes that
// are none of the six white-space bytes blank, \t, \n, \v, \f and \r.
wordList splitAtWhiteSpace(const std::string& bytes);

// What a command's draw leaves of the bag file bag, whose words left are
// kept (in order; every word of bag once): bag without each other word and
// the white space right after it, every other byte as it was.
std::string bagWithoutDrawnWords(const std::string& bag, const wordList& kept);

// Words of 1 to maxLength bytes between runs of 1 to 3 white space bytes,
// both drawn from bytes next to the edges of white space (8, 14, 31, 33...)
// as well as from the six themselves; now and then the bytes start inside a
// word. The same seed gives the same bytes.
std::string mixedBytes(std::size_t size, std::size_t maxLength, unsigned seed);

// The words joined by '|', for short readable expectations: "one|two".
std::string joined(const wordList& words);

// Bytes in double quotes, with line ends, tabs and the other white space as
// \n, \t, \r, \v and \f, a backslash as \\ and every other byte that does not
// print as \xNN. Two texts look the same only when they are the same, so
// that comparing the shown forms compares the texts.
std::string printable(const std::string& bytes);

#endif
