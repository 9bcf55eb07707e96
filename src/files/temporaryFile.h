// New files that nobody sees until they are whole: the next content of the
// bag, and every output file.
#ifndef LEXTUMBLER_TEMPORARY_FILE_H
#define LEXTUMBLER_TEMPORARY_FILE_H

#include <string>
#include <utility>

#include "fileDescriptor.h"

// A new, empty file in a folder, private to its user (0600) until the owner
// gives it other permission bits, and locked (flock) by this process for as
// long as it is open.
//
// Where the system allows, it has no name while it is written, so that a
// kill leaves nothing behind. Where it does not (an old file system, no
// /proc to name it by later), it is named "." + the base name, shortened to
// fit the system's limit, + ".lextumbler-temp-" + six random letters and
// digits: a name that no other program makes. A named one that is
// neither put in place nor linked is removed when its owner goes, on every
// path; one that a killed run left behind is removed by the next
// removeUnheldLeftovers in its folder.
class temporaryFile {
 public:
  // Check isOpen(): when the file cannot be made, whyNotOpen() tells why
  // (EACCES or EPERM where the folder refuses new files; ENOSPC, EDQUOT,
  // EMFILE...).
  temporaryFile(const std::string& folder, const std::string& baseName);
  temporaryFile(const temporaryFile&) = delete;
  temporaryFile& operator=(const temporaryFile&) = delete;
  ~temporaryFile();

  bool isOpen() const { return file.isOpen(); }
  stepOutcome whyNotOpen() const { return file.whyNotOpen(); }
  int get() const { return file.get(); }

  // Closes the file and renames it over target, which may exist. Fails with
  // the cause when either fails; the file is then still removed in the end.
  // Between the two the file is not held: the caller holds the bag's lock.
  stepOutcome putInPlaceOf(const std::string& target);

  // Closes the file now and tells how the close went. Its lock is let go
  // first: a file that takes the bag's place must hold up no later lock of
  // the bag, even where the close fails.
  stepOutcome close();

  // Hands the open file over to the caller, once it has a name of its own
  // (linkAs): the temporary file then holds nothing, and removes nothing.
  fileDescriptor keepDescriptor() { return std::move(file); }

  // Gives the file the further name name, which must not exist yet: an
  // existing file, folder or link (even one to nowhere) is never replaced or
  // followed; it fails with EEXIST then. The temporary name, if any, goes.
  stepOutcome linkAs(const std::string& name);

 private:
  stepOutcome giveRandomName();

  std::string folder;
  std::string baseName;
  fileDescriptor file;
  std::string path;  // empty while the file has no name
  bool placed = false;
};

// Removes from folder the temporary files for baseName that killed runs left
// behind: those named as temporaryFile names them that no process holds
// locked, and that are ours: regular files with one link, made by this user
// or by the owner of the file baseName. A run still writing keeps its own.
// Every other file stays, however like a leftover it looks
// (".thing3.txt.backup", another program's temporary file, another user's
// file planted under such a name), the commit's marked files among them: the
// commit's settling alone decides when those go (drawCommit.h). It is not
// an error if the folder cannot be read; nothing is removed.
void removeUnheldLeftovers(const std::string& folder, const std::string& baseName);

// The same for the temporary files of any name in folder that are this
// user's own: what a killed draw left beside its output, whose name was
// made from a clock long gone.
void removeUnheldLeftoversOfAnyName(const std::string& folder);

#endif
