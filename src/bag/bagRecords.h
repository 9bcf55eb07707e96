// The records that lextumbler keeps beside a bag (a draw's commit, what undo
// needs of a draw, an undo's commit): the bag's folder they lie in and which
// files in it are ours, how a record is written, and its fields: numbers,
// and names written with their length first, so that any byte a name may
// hold, a line end among them, reads back as it was.
#ifndef LEXTUMBLER_BAG_RECORDS_H
#define LEXTUMBLER_BAG_RECORDS_H

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "bagPath.h"
#include "fileDescriptor.h"
#include "fileIdentity.h"
#include "markedFiles.h"
#include "stepOutcome.h"

// The bag's folder, open, with the rule that tells which files in it are
// ours (markedFiles.h): what settling, undo and the kept draws look at the
// bag's records through. For a bag whose links are followed; file is not
// open where the folder cannot be opened.
class bagFolder {
 public:
  explicit bagFolder(const bagPath& bag);

  // A name in it as the user may find it.
  std::string shown(const std::string& name) const;
  // Whether the file at the bag's name looks as old, a look taken with
  // fileStateStamp::atName; the device is not compared, since a record
  // keeps none.
  bool bagLooksAsIn(const fileStateStamp& old) const;
  // Whether name, in the open folder folderFd, is the file of ours with that
  // inode (a record keeps no device); its status in status.
  bool holdsOurs(int folderFd, const std::string& name, unsigned long long inode,
                 struct stat& status) const;
  // The files of ours in it whose names isNamed accepts; where
  // removableOnly, only those that this user may remove. The folder is
  // listed once, at the first such question, and every later one asks that
  // listing: each name is looked at again when asked for, so a file
  // removed since is not given, but one named since is not seen either. A
  // bagFolder lives for one step of settling or of an action, which names
  // no file of the kinds it asks for after asking.
  std::vector<std::string> oursNamed(const std::function<bool(const std::string&)>& isNamed,
                                     bool removableOnly = false) const;
  // The marked files of ours of one kind (markedFiles.h) in it.
  std::vector<std::string> oursOfKind(const char* kind, bool removableOnly = false) const;
  stepOutcome sync() const;

  std::string target;
  std::string path;
  std::string baseName;
  fileDescriptor file;
  ownershipRule rule;

 private:
  // The names in it that begin with a dot, once listed.
  mutable std::vector<std::string> hiddenNames;
  mutable bool listed = false;
};

// Writes text whole to a new file beside the bag, with the bag's own
// access, synced, and links it under a new marked name of this kind
// (markedFiles.h), which markedName receives; the bag's folder is left for
// the caller to sync. Where keepOpen is given it receives the open file,
// else the file is closed, since a write that the file system delays may
// fail as late as the close. Fails with the cause of the step that failed;
// nothing of it is then left.
stepOutcome writeRecordBeside(const bagPath& bag, const char* kind, const std::string& text,
                              std::string& markedName, fileDescriptor* keepOpen = nullptr);

// Where a record's body goes, a run of bytes at a time.
using recordBodySink = std::function<void(const char* bytes, std::size_t count)>;

// As writeRecordBeside with a whole text, for a record whose body may be
// large (what undo keeps of a draw that took many words): writeBody hands
// the body to the sink it is given, the same bytes each time it is called,
// once for the body's checksum and once for the file, so that the body is
// never held whole. The file holds recordText(head, body)'s bytes.
stepOutcome writeRecordBeside(const bagPath& bag, const char* kind, const std::string& head,
                              const std::function<void(const recordBodySink&)>& writeBody,
                              std::string& markedName);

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
