/*
 * Composes each message as one complete string in messageLine, which tell and showLockWait both
 * use, so the two share one layout; they differ in the way out, a flushed stream or a direct write
 * to the descriptor.
 */
#include "programMessages.h"

#include <unistd.h>

#include <utility>

#include "nameQuoting.h"

messageSubject messageSubject::file(const std::string& name) {
  // The name is quoted once, here, so messageLine can append shown() unchanged; named skips this
  // step.
  return messageSubject(quotedNameInMessage(name));
}

messageSubject messageSubject::named(const std::string& words) { return messageSubject(words); }

std::string messageLine(const messageSubject& about, const std::string& text, messageKind kind) {
  std::string line = std::string(programName) + ": ";
  if (kind == messageKind::warning) line += "warning: ";
  // An empty subject adds nothing: the text "no memory" gives "lextumbler: no memory", where an
  // unconditional append would leave a second ": ".
  if (!about.shown().empty()) line += about.shown() + ": ";
  return line + text + "\n";
}

void tell(std::ostream& err, const messageSubject& about, const std::string& text,
          messageKind kind) {
  err << messageLine(about, text, kind) << std::flush;
}

void showLockWait(const std::string& bagName, const lockHolder& holder) {
  // The program's name is any the holder gave itself (prctl), so it is
  // quoted as a file's name is.
  const std::string holderShown = holder.processId.empty() ? "another process"
                                  : holder.program.empty() ? "process " + holder.processId
                                                           : "process " + holder.processId + " (" +
                                                                 quotedName(holder.program) + ")";
  const std::string line = messageLine(messageSubject::file(bagName),
                                       "waiting for the lock on the bag, held by " + holderShown);
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}
