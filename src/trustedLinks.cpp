#include "trustedLinks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "pathNames.h"

namespace {

// As many links as the system itself follows before it gives up.
constexpr int mostLinksFollowed = 40;

// The kernel's rule for a link found in folder: a folder that anyone may
// add to and only owners may remove from is where links get planted.
bool mayFollow(const struct stat& link, const std::string& folder) {
  if (link.st_uid == ::geteuid()) return true;
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return false;
  const bool shared = (status.st_mode & S_ISVTX) != 0 && (status.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == status.st_uid;
}

}  // namespace

bool followTrustedLinks(const std::string& name, std::string& target) {
  std::string path = name;
  for (int hops = 0; hops <= mostLinksFollowed; ++hops) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      target = path;
      return true;
    }
    if (hops == mostLinksFollowed) break;
    if (!mayFollow(status, folderOf(path))) {
      errno = EACCES;
      return false;
    }
    std::vector<char> linked(static_cast<std::size_t>(status.st_size) + 2);
    const ssize_t length = ::readlink(path.c_str(), linked.data(), linked.size());
    // A link that changed under our feet is read again on the next round.
    if (length <= 0 || static_cast<std::size_t>(length) >= linked.size()) continue;
    const std::string next(linked.data(), static_cast<std::size_t>(length));
    path = next.front() == '/' || path.find('/') == std::string::npos ? next
                                                                       : folderOf(path) + "/" + next;
  }
  errno = ELOOP;
  return false;
}
