// The program's own messages on standard error, GNU style, every one worded
// here: "lextumbler: ", "warning: " for a warning, then the file or stream
// it is about and ": ", where it is about one, then the text, and a line
// end. A file's name is quoted as file names are shown (nameQuoting.h):
// anyone may give a file any name, and its bytes must not reach the
// terminal as escape codes. A stream ("standard output") and the program's
// own words are shown as they are. The dialogue's "for some reason the file
// ..." sentences are the word bag's own (bagMessages.h), not these.
#ifndef LEXTUMBLER_PROGRAM_MESSAGES_H
#define LEXTUMBLER_PROGRAM_MESSAGES_H

#include <ostream>
#include <string>
#include <utility>

#include "bagLock.h"

// The name every message starts with, as the user calls the program.
constexpr const char* programName = "lextumbler";

// What a message is about, as it is shown.
class messageSubject {
 public:
  // A message about nothing in particular (a command line that is wrong).
  messageSubject() = default;
  // A file, by the name the user gave it.
  static messageSubject file(const std::string& name);
  // A stream or a resource, by the program's own words for it
  // ("standard output", "memory").
  static messageSubject named(const std::string& words);

  const std::string& shown() const { return text; }

 private:
  explicit messageSubject(std::string shown) : text(std::move(shown)) {}
  std::string text;  // empty: about nothing
};

enum class messageKind { error, warning };

// The message as one line, line end included.
std::string messageLine(const messageSubject& about, const std::string& text,
                        messageKind kind = messageKind::error);

// Writes the message to err, and flushes it.
void tell(std::ostream& err, const messageSubject& about, const std::string& text,
          messageKind kind = messageKind::error);

// The message about the bag named bagName, whose lock has been waited for a
// while: "waiting for the lock on the bag, held by process <id>
// (<program>)", "held by process <id>" where the program has no name, or
// "held by another process" where the system does not tell. It goes
// straight to descriptor 2, past any output held back while the action
// holds the lock (heldBackOutput.h): it must show now.
void showLockWait(const std::string& bagName, const lockHolder& holder);

#endif
