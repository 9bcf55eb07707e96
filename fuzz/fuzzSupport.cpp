#include "fuzzSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string folderMadeOnce;

void removeScratchFolder() {
  if (DIR* folder = ::opendir(folderMadeOnce.c_str())) {
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(folderMadeOnce + "/" + name);
    }
    ::closedir(folder);
    for (const std::string& name : names) ::unlink(name.c_str());
  }
  ::rmdir(folderMadeOnce.c_str());
}

}  // namespace

void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

const std::string& scratchFolder() {
  if (folderMadeOnce.empty()) {
    const char* base = std::getenv("TMPDIR");
    if (base == nullptr || *base == '\0')
      base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/lextumblerFuzz.XXXXXX";
    require(::mkdtemp(pattern.data()) != nullptr, "a scratch folder can be made");
    folderMadeOnce = pattern;
    std::atexit(removeScratchFolder);
  }
  return folderMadeOnce;
}

void writeWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
  require(static_cast<bool>(file.flush()), "a scratch file can be written");
}

std::string readWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::vector<std::string> splitAtWhiteSpace(const std::string& bytes) {
  std::vector<std::string> words;
  std::string word;
  for (const char byte : bytes) {
    const bool white =
        byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
    if (!white) {
      word += byte;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}
