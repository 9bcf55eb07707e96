// Shared fixtures for the unit tests: a scratch folder to work in, whole-file
// reads and writes, and a child process for what must not touch the test
// process itself (another user, a file size limit).
#ifndef LEXTUMBLER_TEST_SUPPORT_H
#define LEXTUMBLER_TEST_SUPPORT_H

#include <sys/types.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lextumbler.h"

// Makes a fresh folder, makes it the working folder for the test, and on
// destruction goes back and removes the folder with everything in it.
class scratchFolder {
 public:
  scratchFolder();
  scratchFolder(const scratchFolder&) = delete;
  scratchFolder& operator=(const scratchFolder&) = delete;
  virtual ~scratchFolder();

  const std::string& path() const { return folder; }
  // The names in the folder, sorted.
  std::vector<std::string> names() const;

 private:
  std::string folder;
  std::string previous;
};

void writeFile(const std::string& name, const std::string& content, mode_t mode = 0644);
std::string readFile(const std::string& name);
mode_t permissionsOf(const std::string& name);

// Runs work in a child process and returns what it returned. asNobody drops
// the child to the unprivileged user first (and hands it the working folder)
// so that permission bits count; fileSizeLimit, when not 0, caps the size of
// the files it writes, with SIGXFSZ ignored so that a write fails instead.
struct childSettings {
  bool asNobody = false;
  long fileSizeLimit = 0;
};
std::string inChildProcess(const childSettings& settings, const std::function<std::string()>& work);

// True when this process may switch to the unprivileged user.
bool canRunAsNobody();

// A bag whose trace and messages are captured.
struct capturedBag {
  std::ostringstream trace;
  std::ostringstream messages;
  lextumbler bag{trace, messages};

  explicit capturedBag(const std::vector<std::string>& words = {}) {
    for (const std::string& word : words) bag.addOneWord(word);
  }
};

// The words in a bag, in its current order, as its operations give them.
std::vector<std::string> wordsOf(lextumbler& bag);

// The words of a lextumbler, joined by '|' for short readable expectations.
std::string joined(const std::vector<std::string>& words);

#endif
