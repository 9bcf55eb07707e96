/*
 * Gives a test a temporary folder of its own, optionally as the working folder, and helpers to
 * write, read and compare files. A scratchFolder that is entered owns an enteredFolder, which must
 * go back to the earlier folder before the scratch one is removed. Listings and snapshots both
 * pass over the names that isKeptForUndo recognises.
 */
#include "scratchFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace {

// Reads errno, so it has to be called before anything else can change it.
std::runtime_error failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// An empty TMPDIR counts as unset.
std::string baseFolder(const std::string& base) {
  if (!base.empty()) return base;
  const char* temporary = std::getenv("TMPDIR");
  return temporary != nullptr && *temporary != '\0' ? temporary : "/tmp";
}

// Gives every folder below root (root included) its owner's full access
// back, so that a test's folder without permission bits can be emptied.
void openUpFolders(const std::filesystem::path& root) {
  std::error_code ignored;
  ::chmod(root.c_str(), 0700);
  // Each folder is opened up before the increment that descends into it.
  for (auto entry = std::filesystem::recursive_directory_iterator(root, ignored);
       entry != std::filesystem::recursive_directory_iterator(); entry.increment(ignored)) {
    if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) {
      ::chmod(entry->path().c_str(), 0700);
    }
  }
}

}  // namespace

// A descriptor rather than a path leads back even if the earlier folder is renamed meanwhile.
enteredFolder::enteredFolder(const std::filesystem::path& folder)
    : previous(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (previous < 0) throw failure("the working folder cannot be opened");
  if (::chdir(folder.c_str()) != 0) {
    // Built before close, which may overwrite errno.
    const std::runtime_error error = failure("cannot enter " + folder.string());
    ::close(previous);
    throw error;
  }
}

// A destructor should not throw, and going on in the wrong folder would misdirect every later
// relative path.
enteredFolder::~enteredFolder() {
  if (::fchdir(previous) != 0) {
    std::perror("the earlier working folder cannot be entered again");
    std::abort();
  }
  ::close(previous);
}

scratchFolder::scratchFolder(entry how, const std::string& base) {
  std::string pattern = baseFolder(base) + "/lextumblerScratch.XXXXXX";
  // mkdtemp fills in the X's in place, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw failure("cannot make " + pattern);
  folder = pattern;
  if (how == entered) inside = std::make_unique<enteredFolder>(folder);
}

scratchFolder::~scratchFolder() {
  inside.reset();
  openUpFolders(folder);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

void scratchFolder::write(const std::string& name, const std::string& bytes) const {
  writeFile(folder / name, bytes);
}

// Both the leading dot and the marker are needed, as in ".bag.lextumbler-undo-1".
bool isKeptForUndo(const std::string& name) {
  return !name.empty() && name[0] == '.' && name.find(".lextumbler-undo-") != std::string::npos;
}

std::vector<std::string> scratchFolder::names() const {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (isKeptForUndo(entry.path().filename().string())) continue;
    found.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting makes lists comparable.
  std::sort(found.begin(), found.end());
  return found;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes,
               std::optional<mode_t> mode) {
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
  }
  // The mode comes last, after the stream is closed, so a read-only mode cannot hinder the
  // writing.
  if (mode && ::chmod(path.c_str(), *mode) != 0) throw failure("cannot chmod " + path.string());
}

// A file that cannot be opened reads as empty.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Looks at a link itself, not its target; a failed lstat gives 0, just like a file without
// permission bits.
mode_t permissionBits(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

folderEntries snapshot(const std::filesystem::path& folder) {
  folderEntries entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (isKeptForUndo(entry.path().filename().string())) continue;
    // Links are tested first, since is_directory follows them and would show a link to a folder as
    // a folder.
    if (entry.is_symlink()) {
      entries[name] = "<link to " + std::filesystem::read_symlink(entry.path()).string() + ">";
    } else if (entry.is_directory()) {
      entries[name] = "<folder>";
    } else {
      entries[name] = readFile(entry.path());
    }
  }
  return entries;
}
