#include "trustedLinks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "pathNames.h"

namespace {

// As many links as the system itself follows before it gives up.
constexpr int mostLinksFollowed = 40;

// The kernel's rule for what owner put in folder: a folder that anyone may
// add to and only owners may remove from is where links and files get
// planted, so there only the runner's own and the folder owner's count.
bool ownerMayBeTrusted(uid_t owner, const std::string& folder) {
  if (owner == ::geteuid()) return true;
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return false;
  const bool shared = (status.st_mode & S_ISVTX) != 0 && (status.st_mode & S_IWOTH) != 0;
  return !shared || owner == status.st_uid;
}

}  // namespace

bool mayUseRegularFile(const struct stat& file, const std::string& folder) {
  return !S_ISREG(file.st_mode) || ownerMayBeTrusted(file.st_uid, folder);
}

stepOutcome followTrustedLinks(const std::string& name, std::string& target) {
  std::string path = name;
  for (int hops = 0; hops <= mostLinksFollowed; ++hops) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
      target = path;
      return stepOutcome::done();
    }
    if (!S_ISLNK(status.st_mode)) {
      target = path;
      if (mayUseRegularFile(status, folderOf(path))) return stepOutcome::done();
      return stepOutcome::failedWith(EACCES);
    }
    if (hops == mostLinksFollowed) break;
    if (!ownerMayBeTrusted(status.st_uid, folderOf(path))) return stepOutcome::failedWith(EACCES);
    std::vector<char> linked(static_cast<std::size_t>(status.st_size) + 2);
    const ssize_t length = ::readlink(path.c_str(), linked.data(), linked.size());
    // A link that changed under our feet is read again on the next round.
    if (length <= 0 || static_cast<std::size_t>(length) >= linked.size()) continue;
    const std::string next(linked.data(), static_cast<std::size_t>(length));
    // NOLINTNEXTLINE(performance-inefficient-string-concatenation): once a link followed
    path = next.front() == '/' || path.find('/') == std::string::npos ? next
                                                                      : folderOf(path) + "/" + next;
  }
  return stepOutcome::failedWith(ELOOP);
}
