/*
 * Gives tests a disposable working folder, plain file helpers and a way to run work in a forked
 * child. The folder object changes the working folder of the whole process, so relative names land
 * inside it until its destructor goes back and deletes the tree. The child inherits that working
 * folder and sends its string result through a pipe, and the parent turns a non-zero exit or a
 * signal into an exception.
 */
#include "testSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

constexpr uid_t nobodyUser = 65534;
constexpr gid_t nobodyGroup = 65534;

void removeTree(const std::string& path) {
  // lstat rather than stat, so a symbolic link is itself unlinked and the tree it points to stays
  // untouched.
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return;
  if (S_ISDIR(status.st_mode)) {
    ::chmod(path.c_str(), 0700);
    if (DIR* folder = ::opendir(path.c_str())) {
      // Names are gathered before anything is removed, so the folder isn't changed while it is
      // read and no descriptor stays open during the recursion.
      std::vector<std::string> entries;
      while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") entries.push_back(path + "/" + name);
      }
      ::closedir(folder);
      for (const std::string& entry : entries) removeTree(entry);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

}  // namespace

scratchFolder::scratchFolder() {
  char here[4096];
  if (::getcwd(here, sizeof here) == nullptr) throw std::runtime_error("getcwd");
  previous = here;
  // mkdtemp replaces the X's in place, so this must be a writable array. It makes the folder 0700;
  // the wider mode set below lets another user enter it.
  char pattern[] = "/tmp/lextumbler-test-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  folder = pattern;
  ::chmod(folder.c_str(), 0755);
  if (::chdir(folder.c_str()) != 0) throw std::runtime_error("chdir");
}

scratchFolder::~scratchFolder() {
  (void)::chdir(previous.c_str());
  removeTree(folder);
}

std::vector<std::string> scratchFolder::names() const {
  std::vector<std::string> found;
  if (DIR* opened = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(opened)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") found.push_back(name);
    }
    ::closedir(opened);
  }
  std::sort(found.begin(), found.end());
  return found;
}

void writeFile(const std::string& name, const std::string& content, mode_t mode) {
  {
    // The inner block closes, and so flushes, the stream before the mode is set. Setting it
    // explicitly keeps the umask out of the result.
    std::ofstream file(name, std::ios::binary | std::ios::trunc);
    file << content;
  }
  ::chmod(name.c_str(), mode);
}

std::string readFile(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

mode_t permissionsOf(const std::string& name) {
  struct stat status {};
  ::stat(name.c_str(), &status);
  // Drops the file type bits: 0100644 becomes 0644.
  return status.st_mode & 07777;
}

bool canRunAsNobody() { return ::geteuid() == 0; }

std::string inChildProcess(const childSettings& settings,
                           const std::function<std::string()>& work) {
  int channel[2];
  if (::pipe(channel) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ::close(channel[0]);
    if (settings.asNobody) {
      char here[4096];
      // The order matters: the chown and both group changes need the privileges that setuid gives
      // up, so setuid comes last.
      if (::getcwd(here, sizeof here) == nullptr || ::chown(here, nobodyUser, nobodyGroup) != 0 ||
          ::setgroups(0, nullptr) != 0 || ::setgid(nobodyGroup) != 0 || ::setuid(nobodyUser) != 0) {
        ::_exit(3);
      }
    }
    if (settings.fileSizeLimit > 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(settings.fileSizeLimit),
                         static_cast<rlim_t>(settings.fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    const std::string result = work();
    std::size_t sent = 0;
    // A pipe may take fewer bytes than offered, so the rest is sent in further rounds. Leaving by
    // _exit skips destructors, so the child can't delete the parent's scratch folder.
    while (sent < result.size()) {
      const ssize_t put = ::write(channel[1], result.data() + sent, result.size() - sent);
      if (put <= 0) ::_exit(4);
      sent += static_cast<std::size_t>(put);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  // The parent has closed its write end, or read would never see the end. It reads before waiting,
  // since a child with a result larger than the pipe holds would otherwise block forever.
  std::string result;
  char block[4096];
  ssize_t got;
  while ((got = ::read(channel[0], block, sizeof block)) > 0) result.append(block, got);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("child process failed with status " + std::to_string(status));
  }
  return result;
}

std::string joined(const std::vector<std::string>& words) {
  std::string all;
  for (std::size_t at = 0; at < words.size(); ++at) {
    if (at > 0) all += '|';
    all += words[at];
  }
  return all;
}

std::vector<std::string> wordsOf(lextumbler& bag) {
  std::vector<std::string> all;
  for (int index = 0; index < bag.wordBagSize(); ++index) all.push_back(bag.giveUsAWord(index));
  return all;
}
