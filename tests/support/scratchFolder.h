// Scratch folders and whole files, for the tests and the fuzz targets alike:
// a folder of its own for each test or fuzz run, removed with everything in
// it at the end, and the reads and writes of whole files that prepare a
// folder and look at what a run left in it.
#ifndef LEXTUMBLER_TEST_SCRATCH_FOLDER_H
#define LEXTUMBLER_TEST_SCRATCH_FOLDER_H

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Makes a folder the working folder for as long as it lives, and then the
// folder that was the working folder before (held open, so it is found again
// even where its name no longer leads to it). Nests like scopes do.
// Throws std::runtime_error when the folder cannot be entered. Ends the
// process when the earlier folder cannot be entered again: whatever ran next
// would work in the wrong folder.
class enteredFolder {
 public:
  explicit enteredFolder(const std::filesystem::path& folder);
  ~enteredFolder();
  enteredFolder(const enteredFolder&) = delete;
  enteredFolder& operator=(const enteredFolder&) = delete;

 private:
  int previous;
};

// A fresh, empty folder named lextumblerScratch.XXXXXX, readable by its
// maker only: in base when one is given, else in TMPDIR when it is set, else
// in /tmp. Made `entered`, it is also the working folder for as long as it
// lives (see enteredFolder). At the end of its scope it is removed with
// everything in it, also what a test left without permission bits; links in
// it are removed, never followed. Throws std::runtime_error when it cannot
// be made.
class scratchFolder {
 public:
  enum entry { leftAlone, entered };
  explicit scratchFolder(entry how = leftAlone, const std::string& base = "");
  ~scratchFolder();
  scratchFolder(const scratchFolder&) = delete;
  scratchFolder& operator=(const scratchFolder&) = delete;

  const std::filesystem::path& path() const { return folder; }
  // A scratch folder stands for its path wherever one is taken.
  operator const std::filesystem::path&() const { return folder; }
  std::filesystem::path operator/(const std::string& name) const { return folder / name; }

  // Writes bytes as the whole of the file name inside the folder (see
  // writeFile).
  void write(const std::string& name, const std::string& bytes) const;

  // The names of the entries in the folder itself, sorted.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path folder;
  std::unique_ptr<enteredFolder> inside;
};

// Writes bytes as the whole content of the file at path, made or cut to
// nothing. A new file gets 0666 less the umask; mode, when given, is set
// afterwards. Throws std::runtime_error when the file cannot be written.
void writeFile(const std::filesystem::path& path, const std::string& bytes,
               std::optional<mode_t> mode = std::nullopt);

// The whole content of the file at path; "" when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// The permission bits of the entry at path, a link not followed; 0 when
// there is no such entry.
mode_t permissionBits(const std::filesystem::path& path);

// Whether name is that of what a draw keeps for undo beside the bag: left
// out of snapshot and scratchFolder::names, since every draw leaves one, and
// looked at by undo's own tests.
bool isKeptForUndo(const std::string& name);

// Every entry below a folder, by path relative to it: a file maps to its
// bytes, a folder to "<folder>", a symbolic link to "<link to TARGET>" (not
// followed). Lets a test compare everything a run left behind at once.
using folderEntries = std::map<std::string, std::string>;
folderEntries snapshot(const std::filesystem::path& folder);

#endif
