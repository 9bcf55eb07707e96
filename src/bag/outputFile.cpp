/*
 * Names a draw's output file after the clock, derives its access from the bag's file, and carries
 * the file from nameless to visible. The steps share the open folder, the marked name and the flag
 * that tells whether that name is there to be removed. make() comes first; writeWhole() and
 * describe() need the file open, so both must come before takeMarkedName(), which closes it;
 * takeVisibleName() then renames what was linked. A step that fails leaves the cleaning up to
 * discard().
 */
#include "outputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "fileIdentity.h"
#include "folderWay.h"
#include "markedFiles.h"
#include "pathNames.h"
#include "temporaryFile.h"

std::string timeStamp(std::time_t now) {
  static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return std::to_string(now);
  char stamp[64];
  // tm_mon counts from 0 and tm_year from 1900: 2 and 113 give "Mar" and 2013.
  std::snprintf(stamp, sizeof stamp, "%s%s%02d%02d%02d%02d%d", weekdays[local.tm_wday],
                months[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                local.tm_year + 1900);
  return stamp;
}

std::string outputFileNameFor(std::time_t now) { return timeStamp(now) + "LT.txt"; }

accessToGive outputAccessFor(const bagPath& bag) {
  if (!bag.linksFollowed()) return accessToGive(0600);
  struct stat status {};
  if (::stat(bag.target.c_str(), &status) != 0) return accessToGive();
  // Execute and set-id bits are dropped: a bag file of mode 0750 gives 0640.
  accessToGive access(status.st_mode & 0666);
  access.group = status.st_gid;
  // With an ACL, the group bits are only its mask: users and groups that
  // the bag names, and its owning group, may have less.
  access.accessControlList = accessControlListOf(bag.target);
  return access;
}

bool isMarkedName(const std::string& name) {
  const std::string base =
      name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  if (base.empty() || base.front() != '.') return false;
  const auto endsWith = [&base](const std::string& end) {
    // Strictly longer, so something must stand before the ending: ".a.lextumbler-commit" matches,
    // ".lextumbler-commit" alone does not.
    return base.size() > end.size() && base.compare(base.size() - end.size(), end.size(), end) == 0;
  };
  return base.find(".lextumbler-temp-") != std::string::npos ||
         base.find(".lextumbler-prepared-") != std::string::npos ||
         base.find(".lextumbler-commit-") != std::string::npos ||
         base.find(".lextumbler-output-") != std::string::npos ||
         endsWith(".lextumbler-prepared") || endsWith(".lextumbler-commit");
}

pendingOutput::pendingOutput(std::string firstName, accessToGive access)
    : firstName(std::move(firstName)), access(std::move(access)) {
  folderName = folderOf(this->firstName);
}

pendingOutput::~pendingOutput() {
  if (!kept) discard();
}

void pendingOutput::discard() {
  file.reset();
  // Until takeMarkedName() has linked the file there is no entry to unlink; the flag is cleared
  // below, so a second call stops here.
  if (!named) return;
  ::unlinkat(folderFile.get(), markedName.c_str(), 0);
  (void)syncOpenFolder(folderFile.get());
  named = false;
}

fileOutcome pendingOutput::make() {
  folderFile = fileDescriptor(::open(folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folderFile.isOpen()) {
    return fileOutcome::failed(fileFailure::notOpened, firstName, folderFile.whyNotOpen());
  }
  removeUnheldLeftoversOfAnyName(folderName);
  file.reset(new temporaryFile(folderName, baseNameOf(firstName)));
  if (!file->isOpen()) {
    return fileOutcome::failed(fileFailure::notOpened, firstName, file->whyNotOpen());
  }
  // The access is set while the file is still empty, so that no drawn word ever stands in it under
  // another one.
  const stepOutcome given = giveAccess(file->get(), access);
  if (!given) return fileOutcome::failed(fileFailure::notWritten, firstName, given);
  return fileOutcome::success(firstName);
}

fileOutcome pendingOutput::writeWhole(const std::function<void(blockWriter&)>& writeContent) {
  const stepOutcome written = writeAndSync(file->get(), writeContent);
  if (!written) return fileOutcome::failed(fileFailure::notWritten, firstName, written);
  return fileOutcome::success(firstName);
}

stepOutcome pendingOutput::describe(std::vector<std::string>& folderWay, std::string& marked,
                                    unsigned long long& inode) {
  struct stat status {};
  if (::fstat(file->get(), &status) != 0) return stepOutcome::ofFailedCall();
  const stepOutcome wayTold = folderWayOf(folderFile.get(), folderWay);
  if (!wayTold) return wayTold;
  markedName = randomMarkedName(baseNameOf(firstName), "output");
  marked = markedName;
  // Linking and renaming keep the inode, so it can be told before the file has any name.
  inode = fileIdentity::of(status).inode;
  return stepOutcome::done();
}

fileOutcome pendingOutput::takeMarkedName() {
  stepOutcome taken = file->linkAs(pathInFolder(folderName, markedName));
  // Set before the close and the sync: if either fails, the name already exists and discard() must
  // still remove it.
  named = taken.succeeded();
  // A write that the system had delayed can still fail at the close.
  if (taken) taken = file->close();
  if (taken) taken = syncFolder(folderName);
  if (!taken) return fileOutcome::failed(fileFailure::notWritten, firstName, taken);
  return fileOutcome::success(firstName);
}

bool pendingOutput::firstNameIsTaken() const {
  struct stat status {};
  // A symbolic link counts as taken even when its target is missing, and so does a name that
  // cannot be looked up: only ENOENT means free.
  return ::fstatat(folderFile.get(), baseNameOf(firstName).c_str(), &status, AT_SYMLINK_NOFOLLOW) ==
             0 ||
         errno != ENOENT;
}

fileOutcome pendingOutput::takeVisibleName(std::string& visibleAs) {
  std::string named;
  const stepOutcome renamed =
      renameToFreeName(folderFile.get(), markedName, baseNameOf(firstName), named);
  if (!renamed) return fileOutcome::failed(fileFailure::notWritten, firstName, renamed);
  // The marked name is gone now, so discard() finds nothing to remove; the visible file stays even
  // when the sync below fails.
  this->named = false;
  const std::string::size_type slash = firstName.rfind('/');
  // With "out/aLT.txt" tried first and "aLT-2.txt" the free name, this gives "out/aLT-2.txt".
  visibleAs = slash == std::string::npos ? named : firstName.substr(0, slash + 1) + named;
  const stepOutcome synced = syncOpenFolder(folderFile.get());
  if (!synced) return fileOutcome::failed(fileFailure::notDurable, visibleAs, synced);
  return fileOutcome::success(visibleAs);
}
