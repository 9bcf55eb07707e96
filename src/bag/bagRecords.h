// The records that lextumbler keeps beside a bag (a draw's commit, what undo
// needs of a draw, an undo's commit): how one is written, and its fields:
// numbers, and names written with their length first, so that any byte a
// name may hold, a line end among them, reads back as it was.
#ifndef LEXTUMBLER_BAG_RECORDS_H
#define LEXTUMBLER_BAG_RECORDS_H

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <type_traits>

#include "bagPath.h"
#include "fileDescriptor.h"
#include "stepOutcome.h"

// Writes text whole to a new file beside the bag, with the bag's own
// access, synced, and links it under a new marked name of this kind
// (markedFiles.h), which markedName receives; the bag's folder is left for
// the caller to sync. Where keepOpen is given it receives the open file,
// else the file is closed, since a write that the file system delays may
// fail as late as the close. Fails with the cause of the step that failed;
// nothing of it is then left.
stepOutcome writeRecordBeside(const bagPath& bag, const char* kind, const std::string& text,
                              std::string& markedName, fileDescriptor* keepOpen = nullptr);

// A record's text: its head (the lines before the checksum, each ended),
// the checksum of its body (hashOfText), and the body.
std::string recordText(const std::string& head, const std::string& body);
// The body of text, a record's text that starts with head, when it holds
// the checksum of its body: false for a record cut short, torn or not whole.
bool bodyOfRecord(const std::string& text, const std::string& head, std::string& body);

// Writes name as a field: its length, a blank, its bytes, a line end.
inline void putName(std::ostringstream& text, const std::string& name) {
  text << name.size() << " " << name << "\n";
}

// Reads a record's fields, in the order written; each reader is false when
// the text does not hold what it reads.
class fieldReader {
 public:
  explicit fieldReader(const std::string& text) : text(text) {}

  bool word(const char* expected) {
    const std::string::size_type end = text.find_first_of(" \n", at);
    if (end == std::string::npos || text.compare(at, end - at, expected) != 0) return false;
    at = end + 1;
    return true;
  }
  template <typename number>
  bool value(number& into) {
    // A time before 1970 is negative.
    const bool negative = std::is_signed<number>::value && at < text.size() && text[at] == '-';
    const std::string::size_type digits = at + (negative ? 1 : 0);
    std::string::size_type end = digits;
    while (end < text.size() && '0' <= text[end] && text[end] <= '9') ++end;
    if (end == digits || end - digits > 20 || end >= text.size()) return false;
    errno = 0;
    const unsigned long long magnitude =
        std::strtoull(text.substr(digits, end - digits).c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    into = negative ? static_cast<number>(-static_cast<long long>(magnitude))
                    : static_cast<number>(magnitude);
    at = end + 1;
    return text[end] == ' ' || text[end] == '\n';
  }
  bool name(std::string& into) {
    std::size_t length = 0;
    if (!value(length) || length > text.size() - at || at + length >= text.size()) return false;
    into = text.substr(at, length);
    at += length;
    return text[at++] == '\n';
  }
  bool atEnd() const { return at == text.size(); }

 private:
  const std::string& text;
  std::string::size_type at = 0;
};

// The whole content of the open file fd, from where it stands; what a read
// that fails leaves out is missing, and shows as a record that is not whole.
inline std::string wholeTextOf(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

#endif
