/*
 * Replays a strace log against a model of one folder, lists the states a power cut could leave
 * there, and builds such a state as real files. lookAt gathers names and bytes in the form
 * statesOfRun needs from before the run. Each log line goes through readCall into
 * folderModel::follow, and when that reports a change, addStatesNow combines what is synced with
 * the choices for what is not. Names become durable by syncing the folder, bytes by syncing the
 * file, each without the other. Files go by an identifier, not by name, so hard links and renames
 * keep one content.
 */
#include "powerCut.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "scratchFolder.h"

namespace powerCut {

namespace {

// ---- reading strace's lines (-y -xx: every byte of a string as \xNN) ----

std::string unescaped(const std::string& text) {
  std::string bytes;
  for (std::size_t at = 0; at < text.size();) {
    // The length check keeps a cut-off escape at the end from reaching stoi; its characters are
    // then copied as they stand. For example, \x62\x61\x67 gives the three bytes "bag".
    if (text.compare(at, 2, "\\x") == 0 && at + 4 <= text.size()) {
      bytes += static_cast<char>(std::stoi(text.substr(at + 2, 2), nullptr, 16));
      at += 4;
    } else {
      bytes += text[at++];
    }
  }
  return bytes;
}

// One argument or result: its plain text, the string it quotes, or the
// descriptor it names with the path strace shows for it.
struct traced {
  std::string text;
  std::string quoted;  // the bytes of a "..." string
  std::string path;    // of a descriptor shown as N<path>
};

traced readTraced(const std::string& raw) {
  traced value;
  value.text = raw;
  if (!raw.empty() && raw.front() == '"') {
    // The last quote ends the string, so dots that strace puts after a shortened one are left out.
    // A lone quote gives end 0 and an empty string.
    const std::size_t end = raw.rfind('"');
    value.quoted = unescaped(raw.substr(1, end > 0 ? end - 1 : 0));
  }
  const std::size_t open = raw.find('<');
  const std::size_t close = raw.find('>', open == std::string::npos ? 0 : open);
  // A string argument is never taken for a descriptor. For 3</tmp/a/bag> the text becomes "3" and
  // the path /tmp/a/bag; AT_FDCWD</tmp/a> likewise keeps AT_FDCWD as its text.
  if (open != std::string::npos && close != std::string::npos && raw.front() != '"') {
    value.path = unescaped(raw.substr(open + 1, close - open - 1));
    // A name that no longer leads to the file (strace marks it after the path).
    if (raw.compare(close + 1, 9, "(deleted)") == 0) value.path += " (deleted)";
    value.text = raw.substr(0, open);
  }
  return value;
}

struct tracedCall {
  std::string name;
  std::vector<traced> arguments;
  long long result = -1;
  traced resultShown;
};

// The call as a reader wants it in a test's message: names and paths
// plain, written bytes cut short.
std::string described(const struct tracedCall& call);

// Takes one log line apart from both ends: the name from the left, after an optional process
// number, and the result from the last " = ". Gives nothing for a line that is no finished call,
// such as a signal, an exit or a call whose result is "?".
std::optional<tracedCall> readCall(const std::string& line) {
  const std::size_t start = line.find_first_not_of("0123456789 ");
  const std::size_t parenthesis = line.find('(', start);
  // The result follows the arguments' closing parenthesis after one or
  // more blanks (strace lines results up).
  const std::size_t result = line.rfind(" = ");
  const std::size_t equals =
      result == std::string::npos ? std::string::npos : line.find_last_not_of(' ', result);
  // In "fsync(3</tmp/a>)     = 0" the search back over the blanks must land on the closing
  // parenthesis; anything else there means the line is not a whole call.
  if (start == std::string::npos || parenthesis == std::string::npos ||
      equals == std::string::npos || equals < parenthesis || line[equals] != ')') {
    return std::nullopt;
  }
  tracedCall call;
  call.name = line.substr(start, parenthesis - start);
  const std::string arguments = line.substr(parenthesis + 1, equals - parenthesis - 1);
  // Only a comma outside brackets, braces and angle brackets parts two arguments. Since strings
  // come as \xNN, a comma, bracket or quote within their bytes cannot upset the count.
  int depth = 0;
  std::string current;
  for (const char c : arguments) {
    if (c == '[' || c == '{' || c == '<') ++depth;
    if (c == ']' || c == '}' || c == '>') --depth;
    if (c == ',' && depth == 0) {
      call.arguments.push_back(readTraced(current));
      current.clear();
      continue;
    }
    if (!(current.empty() && c == ' ')) current += c;
  }
  if (!current.empty()) call.arguments.push_back(readTraced(current));
  const std::string shown = line.substr(result + 3);
  // The result ends at the first blank, so "-1 ENOENT (...)" gives -1, and a returned descriptor
  // such as 3</tmp/a/bag> gives 3.
  call.resultShown = readTraced(shown.substr(0, shown.find(' ')));
  try {
    call.result = std::stoll(call.resultShown.text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return call;
}

std::string described(const tracedCall& call) {
  std::string text = call.name + "(";
  for (std::size_t i = 0; i < call.arguments.size(); ++i) {
    const traced& argument = call.arguments[i];
    if (i > 0) text += ", ";
    if (!argument.text.empty() && argument.text.front() == '"') {
      // The bytes here are already unescaped, so the limit of 40 counts real bytes, not \xNN
      // groups.
      text += "\"" + argument.quoted.substr(0, 40) + (argument.quoted.size() > 40 ? "\"..." : "\"");
    } else {
      text += argument.text;
      if (!argument.path.empty()) text += "<" + argument.path + ">";
    }
  }
  return text + ") = " + call.resultShown.text;
}

// ---- the model ----

// A change to the folder's entries: each name to a file, or to none.
using entryChange = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Holds the folder twice: as the run sees it (entries, bytes) and as the last syncs left it
// (durableEntries, durableBytes), with pending listing the entry changes between the two. At the
// start both views are the same. Calls must be followed in the order they were made, since
// descriptors' offsets and the meaning of names depend on the calls before.
class folderModel {
 public:
  folderModel(const std::filesystem::path& folder, const std::map<std::string, std::string>& fileOf,
              const std::map<std::string, std::string>& bytesOf)
      : folder(folder.string()),
        durableEntries(fileOf),
        entries(fileOf),
        bytes(bytesOf),
        durableBytes(bytesOf) {}

  // Follows one call; true when it changed the folder or a file in it.
  bool follow(const tracedCall& call) {
    // A failed call changed nothing, neither files nor offsets.
    if (call.result < 0) return false;
    const std::string& n = call.name;
    if (n == "openat") return opened(call);
    if (n == "write" || n == "pwrite64") return written(call);
    if (n == "copy_file_range") return copied(call);
    if (n == "ftruncate") return cut(call);
    if (n == "lseek") return moved(call);
    if (n == "fsync" || n == "fdatasync") return synced(call);
    if (n == "linkat") return linked(call);
    if (n == "rename" || n == "renameat" || n == "renameat2") return renamed(call);
    if (n == "unlink" || n == "unlinkat") return unlinked(call);
    // The number may be handed out again by a later openat, which sets its offset and its append
    // mark anew.
    if (n == "close") offsets.erase(descriptorOf(call.arguments.at(0)));
    return false;
  }

  // Every state a power cut could leave now (see statesOfRun).
  void addStatesNow(const std::string& moment, std::size_t exhaustiveUpTo, std::size_t samples,
                    std::mt19937& random, std::set<std::string>& seen,
                    std::vector<folderState>& states) const {
    // What may or may not have reached the disk: each entry change, and
    // each file whose bytes changed since its last sync (its choices: as
    // synced, whole, or half of what extends it).
    std::vector<std::string> unsyncedFiles;
    for (const auto& [file, now] : bytes) {
      // A file that was never synced has no durable bytes at all, so it counts as unsynced even
      // while empty.
      const auto synced = durableBytes.find(file);
      if (synced == durableBytes.end() || synced->second != now) unsyncedFiles.push_back(file);
    }
    // One choice for each pending entry change comes first, 0 for lost and 1 for kept; the choices
    // for the unsynced files follow in the order of unsyncedFiles. stateOf relies on this layout
    // to find a file's choice.
    std::vector<std::size_t> choices(pending.size(), 2);
    for (const std::string& file : unsyncedFiles) {
      const std::string was = durableBytes.count(file) ? durableBytes.at(file) : "";
      const std::string& now = bytes.at(file);
      // Half of an extension is worth its own state only when at least two bytes were added: with
      // one byte, half rounds down to nothing and equals the synced state. Bytes that were
      // overwritten or cut have just two outcomes, old or new.
      const bool extends = now.size() > was.size() + 1 && now.compare(0, was.size(), was) == 0;
      choices.push_back(extends ? 3 : 2);
    }
    // Counted as a double because the product doubles with every pending change and could overflow
    // an integer. Two entry changes and one extended file make 2 * 2 * 3 = 12.
    double combinations = 1;
    for (std::size_t c : choices) combinations *= static_cast<double>(c);
    const auto stateOf = [&](const std::vector<std::size_t>& picked) {
      folderState state;
      state.moment = moment;
      state.fileOf = durableEntries;
      // Each change is kept or lost by itself, so a later one may survive an earlier one that did
      // not. Those kept are applied in the order they were made, so the last one for a name wins.
      // The pairs within one change go together: a rename is never left half done.
      for (std::size_t i = 0; i < pending.size(); ++i) {
        if (picked[i] == 0) continue;
        for (const auto& [name, file] : pending[i]) {
          if (file) {
            state.fileOf[name] = *file;
          } else {
            state.fileOf.erase(name);
          }
        }
      }
      // Only files that still have a name in this state get bytes; one without a name could not be
      // found after the cut.
      for (const auto& [name, file] : state.fileOf) {
        const std::string was = durableBytes.count(file) ? durableBytes.at(file) : "";
        std::string kept = was;
        const auto unsynced = std::find(unsyncedFiles.begin(), unsyncedFiles.end(), file);
        if (unsynced != unsyncedFiles.end()) {
          const std::size_t choice =
              picked[pending.size() + static_cast<std::size_t>(unsynced - unsyncedFiles.begin())];
          const std::string& now = bytes.at(file);
          if (choice == 1) kept = now;
          // With 10 bytes synced and 15 now, half of the extension keeps 10 + 5 / 2 = 12 bytes.
          if (choice == 2) kept = now.substr(0, was.size() + (now.size() - was.size()) / 2);
        }
        state.bytesOf[file] = kept;
      }
      // The moment is left out of the key, so a state that comes up again later in the run is
      // listed once, under the first moment it was possible.
      std::ostringstream key;
      for (const auto& [name, file] : state.fileOf) {
        key << name << '\0' << file << '\0' << state.bytesOf.at(file) << '\0';
      }
      if (seen.insert(key.str()).second) states.push_back(state);
    };
    std::vector<std::size_t> picked(choices.size(), 0);
    if (combinations <= static_cast<double>(exhaustiveUpTo)) {
      // Counts through picked like an odometer whose first wheel turns fastest: with choices 2 and
      // 3 it goes 00, 10, 01, 11, 02, 12. When the carry runs past the last wheel, every
      // combination has been used. With nothing to choose, the one synced state is added and the
      // loop ends.
      for (;;) {
        stateOf(picked);
        std::size_t i = 0;
        while (i < picked.size() && ++picked[i] == choices[i]) picked[i++] = 0;
        if (i == picked.size()) break;
      }
      return;
    }
    // Too many combinations to list: first the state where nothing unsynced arrived, then the one
    // with the last choice everywhere (every entry change kept, extended files at half), then
    // random picks.
    stateOf(picked);
    for (std::size_t i = 0; i < picked.size(); ++i) picked[i] = choices[i] - 1;
    stateOf(picked);
    for (std::size_t sample = 0; sample < samples; ++sample) {
      for (std::size_t i = 0; i < picked.size(); ++i) {
        picked[i] = std::uniform_int_distribution<std::size_t>(0, choices[i] - 1)(random);
      }
      stateOf(picked);
    }
  }

 private:
  // The name a path has in the folder, or "" for a path elsewhere.
  std::string nameIn(const std::string& path, const std::string& relativeTo) const {
    std::string full = path;
    if (full.empty() || full.front() != '/') full = relativeTo + "/" + full;
    // The slash in the comparison keeps a neighbour such as /tmp/ab from passing for /tmp/a. A
    // path into a subfolder also gives "", as only direct entries are followed.
    if (full.compare(0, folder.size() + 1, folder + "/") != 0) return "";
    std::string name = full.substr(folder.size() + 1);
    while (name.compare(0, 2, "./") == 0) name = name.substr(2);
    return name.find('/') == std::string::npos ? name : "";
  }

  // The file a descriptor stands for, by the path strace shows for it: a
  // file without a name as "#INODE", else the file its name stands for.
  std::optional<std::string> fileOf(const traced& descriptor) const {
    const std::string name = nameIn(descriptor.path, folder);
    if (name.empty()) return std::nullopt;
    const std::size_t deleted = name.find(" (deleted)");
    const std::string plainName = name.substr(0, deleted);
    // The number behind # is the same identifier lookAt would give the file, so what is written
    // before it has a name stays with it once linkat names it. This must come before the test for
    // "(deleted)", which can mark such a file too.
    if (plainName.size() > 1 && plainName.front() == '#') return plainName.substr(1);
    if (deleted != std::string::npos) return std::nullopt;
    const auto found = entries.find(plainName);
    return found == entries.end() ? std::nullopt : std::optional<std::string>(found->second);
  }

  static int descriptorOf(const traced& argument) {
    try {
      return std::stoi(argument.text);
    } catch (const std::exception&) {
      // Not a number, such as AT_FDCWD.
      return -1;
    }
  }

  bool isFolder(const traced& descriptor) const { return descriptor.path == folder; }

  // Applies a change to the run's view at once and notes it as pending; durableEntries stays as it
  // is until the folder is synced.
  void change(const entryChange& changed) {
    pending.push_back(changed);
    for (const auto& [name, file] : changed) {
      if (file) {
        entries[name] = *file;
      } else {
        entries.erase(name);
      }
    }
  }

  bool opened(const tracedCall& call) {
    const std::string flags = call.arguments.at(2).text;
    offsets[static_cast<int>(call.result)] = 0;
    if (flags.find("O_APPEND") != std::string::npos) {
      appending.insert(static_cast<int>(call.result));
    } else {
      // The descriptor's number may have belonged to an appending file before.
      appending.erase(static_cast<int>(call.result));
    }
    const std::string name = nameIn(call.arguments.at(1).quoted, call.arguments.at(0).path);
    // A file without a name leaves the folder as it was; its bytes appear with its first write,
    // its name with linkat.
    if (flags.find("O_TMPFILE") != std::string::npos || name.empty()) return false;
    if (entries.count(name) == 0 && flags.find("O_CREAT") != std::string::npos) {
      // The "made:" prefix keeps these identifiers apart from inode numbers, which are digits
      // only.
      const std::string file = "made:" + std::to_string(++made);
      bytes[file] = "";
      change({{name, file}});
      return true;
    }
    if (flags.find("O_TRUNC") != std::string::npos && entries.count(name) != 0) {
      // Only the run's view is emptied; the synced bytes remain a possible outcome until the next
      // sync of the file.
      bytes[entries.at(name)].clear();
      return true;
    }
    return false;
  }

  void writeAt(const std::string& file, std::size_t at, const std::string& data) {
    std::string& content = bytes[file];
    // A write beyond the end fills the gap with zero bytes, as a file reads back there.
    if (content.size() < at + data.size()) content.resize(at + data.size());
    content.replace(at, data.size(), data);
  }

  bool written(const tracedCall& call) {
    const std::optional<std::string> file = fileOf(call.arguments.at(0));
    if (!file) return false;
    // A short write takes in only the bytes the result reports. This needs a log in which strace
    // shows the strings whole.
    const std::string data =
        call.arguments.at(1).quoted.substr(0, static_cast<std::size_t>(call.result));
    const int descriptor = descriptorOf(call.arguments.at(0));
    if (call.name == "pwrite64") {
      // pwrite64 brings its own position and leaves the descriptor's offset where it was.
      writeAt(*file, std::stoull(call.arguments.at(3).text), data);
    } else {
      // Opened to append: every write goes to the file's end at that moment.
      if (appending.count(descriptor) != 0) offsets[descriptor] = bytes[*file].size();
      writeAt(*file, offsets[descriptor], data);
      offsets[descriptor] += data.size();
    }
    return true;
  }

  bool copied(const tracedCall& call) {
    const std::optional<std::string> from = fileOf(call.arguments.at(0));
    const std::optional<std::string> to = fileOf(call.arguments.at(2));
    if (!to) return false;
    const auto offsetIn = [&](const traced& argument, int descriptor) -> std::size_t {
      // strace shows an offset given by pointer as [N]; stoull reads up to the bracket. For NULL
      // the descriptor's own offset counts.
      if (argument.text.front() == '[') return std::stoull(argument.text.substr(1));
      return offsets[descriptor];
    };
    const int toDescriptor = descriptorOf(call.arguments.at(2));
    const std::size_t fromAt = offsetIn(call.arguments.at(1), descriptorOf(call.arguments.at(0)));
    const std::size_t toAt = offsetIn(call.arguments.at(3), toDescriptor);
    const std::string source = from ? bytes[*from] : "";
    writeAt(*to, toAt,
            source.substr(std::min(fromAt, source.size()), static_cast<std::size_t>(call.result)));
    if (call.arguments.at(3).text.front() != '[')
      offsets[toDescriptor] += static_cast<std::size_t>(call.result);
    return true;
  }

  bool cut(const tracedCall& call) {
    const std::optional<std::string> file = fileOf(call.arguments.at(0));
    if (!file) return false;
    // Either shortens the file or lengthens it with zero bytes.
    bytes[*file].resize(std::stoull(call.arguments.at(1).text));
    return true;
  }

  bool moved(const tracedCall& call) {
    // The result is the new position from the file's start, whatever the call measured from.
    offsets[descriptorOf(call.arguments.at(0))] = static_cast<std::size_t>(call.result);
    return false;
  }

  bool synced(const tracedCall& call) {
    if (isFolder(call.arguments.at(0))) {
      // Makes the names durable but no file's bytes: a name can survive a cut while its file comes
      // back empty or half written.
      durableEntries = entries;
      pending.clear();
      return true;
    }
    const std::optional<std::string> file = fileOf(call.arguments.at(0));
    if (!file) return false;
    // Makes the bytes durable but not the name: a new file that is synced can still be missing
    // until its folder is synced. Returns true although the run's view is the same, because fewer
    // outcomes are now possible.
    durableBytes[*file] = bytes[*file];
    return true;
  }

  bool linked(const tracedCall& call) {
    // linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH), or by name.
    const std::string to = nameIn(call.arguments.at(3).quoted, call.arguments.at(2).path);
    if (to.empty()) return false;
    std::optional<std::string> file;
    if (call.arguments.at(1).quoted.empty()) {
      file = fileOf(call.arguments.at(0));
    } else {
      const std::string from = nameIn(call.arguments.at(1).quoted, call.arguments.at(0).path);
      if (entries.count(from) != 0) file = entries.at(from);
    }
    if (!file) return false;
    // The new name gets the same identifier, so both names share later writes and syncs.
    change({{to, file}});
    return true;
  }

  bool renamed(const tracedCall& call) {
    const bool at = call.name != "rename";
    const std::string from =
        nameIn(call.arguments.at(at ? 1 : 0).quoted, at ? call.arguments.at(0).path : folder);
    const std::string to =
        nameIn(call.arguments.at(at ? 3 : 1).quoted, at ? call.arguments.at(2).path : folder);
    if (from.empty() || to.empty() || entries.count(from) == 0) return false;
    // Both pairs are one change, so a cut leaves the old name or the new one. The old name is
    // removed first, so that renaming a file to its own name keeps it.
    change({{from, std::nullopt}, {to, entries.at(from)}});
    return true;
  }

  bool unlinked(const tracedCall& call) {
    const bool at = call.name == "unlinkat";
    const std::string name =
        nameIn(call.arguments.at(at ? 1 : 0).quoted, at ? call.arguments.at(0).path : folder);
    if (name.empty() || entries.count(name) == 0) return false;
    // Only the name goes; the bytes stay, as another name may still lead to them.
    change({{name, std::nullopt}});
    return true;
  }

  const std::string folder;
  std::map<std::string, std::string> durableEntries;  // as the last sync of the folder left them
  std::map<std::string, std::string> entries;         // as the run sees them
  std::vector<entryChange> pending;                   // since that sync, in order
  std::map<std::string, std::string> bytes;           // file -> bytes, as the run sees them
  std::map<std::string, std::string> durableBytes;    // as the file's last sync left them
  // Where the next write, or copy without an offset of its own, goes for each descriptor.
  std::map<int, std::size_t> offsets;
  std::set<int> appending;  // descriptors opened with O_APPEND
  int made = 0;
};

}  // namespace

// Adds the regular files directly in folder to both maps. The inode number is the identifier, so
// two hard links give two names with one entry in bytesOf. lstat does not follow links, so
// symbolic links are passed over, as are subfolders.
void lookAt(const std::filesystem::path& folder, std::map<std::string, std::string>& fileOf,
            std::map<std::string, std::string>& bytesOf) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    struct stat status {};
    if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    const std::string file = std::to_string(status.st_ino);
    fileOf[entry.path().filename().string()] = file;
    bytesOf[file] = readFile(entry.path());
  }
}

std::vector<folderState> statesOfRun(const std::filesystem::path& folder,
                                     const std::map<std::string, std::string>& filesBefore,
                                     const std::map<std::string, std::string>& bytesBefore,
                                     const std::string& straceLog, std::size_t exhaustiveUpTo,
                                     std::size_t samples) {
  // The model compares paths as text with those strace shows for descriptors, which have links
  // resolved, so the folder must be in that form too.
  const std::string canonical = std::filesystem::weakly_canonical(folder).string();
  folderModel model(canonical, filesBefore, bytesBefore);
  std::mt19937 random(20130305);  // the same samples on every run
  std::set<std::string> seen;
  std::vector<folderState> states;
  // Nothing is pending yet, so this is just the folder as it was given.
  model.addStatesNow("before the run", exhaustiveUpTo, samples, random, seen, states);
  std::istringstream lines(straceLog);
  for (std::string line; std::getline(lines, line);) {
    const std::optional<tracedCall> call = readCall(line);
    // Lines that are no finished call, and calls that leave the model as it was, add no states.
    if (!call || !model.follow(*call)) continue;
    model.addStatesNow("after " + described(*call), exhaustiveUpTo, samples, random, seen, states);
  }
  return states;
}

// Writes the state's files into the folder into, which must exist and must not yet hold names that
// are to be linked. Returns the new inode number for each identifier in the state, so the rebuilt
// files can be matched with those of the run.
std::map<std::string, unsigned long long> rebuild(const folderState& state,
                                                  const std::filesystem::path& into) {
  std::map<std::string, unsigned long long> inodeOf;
  std::map<std::string, std::string> firstName;
  for (const auto& [name, file] : state.fileOf) {
    const auto first = firstName.find(file);
    if (first != firstName.end()) {
      // A file's first name gets the bytes; its further names become hard links to it, so they
      // share one inode as in the state.
      std::filesystem::create_hard_link(into / first->second, into / name);
      continue;
    }
    writeFile(into / name, state.bytesOf.at(file));
    firstName[file] = name;
    struct stat status {};
    if (::lstat((into / name).c_str(), &status) != 0) {
      throw std::runtime_error("cannot look at the rebuilt " + name);
    }
    inodeOf[file] = status.st_ino;
  }
  return inodeOf;
}

}  // namespace powerCut
