#include "commitRecord.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "blockWriter.h"
#include "pathNames.h"
#include "safeFileReplacement.h"
#include "temporaryFile.h"

namespace {

constexpr const char* recordHeader = "lextumbler draw commit 1";
constexpr const char* recordSuffix = ".lextumbler-commit";
constexpr const char* preparedSuffix = ".lextumbler-prepared";

// "." + the bag's base name, shortened to leave room for the suffix.
std::string markedName(const std::string& target, const std::string& suffix) {
  const std::string base = baseNameOf(target);
  const std::string name = "." + base.substr(0, NAME_MAX - 1 - suffix.size()) + suffix;
  const std::string folder = folderOf(target);
  return folder == "." && target.find('/') == std::string::npos ? name : folder + "/" + name;
}

std::string textOf(const commitRecord& record) {
  const fileIdentity& bag = record.oldBag;
  std::ostringstream text;
  text << recordHeader << "\n"
       << "prepared " << record.preparedDevice << " " << record.preparedInode << "\n"
       << "bag " << bag.exists << " " << bag.device << " " << bag.inode << " " << bag.size << " "
       << bag.modifiedSeconds << " " << bag.modifiedNanoseconds << " " << bag.changedSeconds << " "
       << bag.changedNanoseconds << "\n"
       << "output " << record.outputDevice << " " << record.outputInode << " "
       << record.outputPath.size() << " " << record.outputPath;
  return text.str();
}

bool recordOf(const std::string& text, commitRecord& record) {
  std::istringstream fields(text);
  std::string header;
  std::getline(fields, header);
  if (header != recordHeader) return false;
  std::string prepared, bag, output;
  fileIdentity& old = record.oldBag;
  std::size_t pathLength = 0;
  fields >> prepared >> record.preparedDevice >> record.preparedInode >> bag >> old.exists >>
      old.device >> old.inode >> old.size >> old.modifiedSeconds >> old.modifiedNanoseconds >>
      old.changedSeconds >> old.changedNanoseconds >> output >> record.outputDevice >>
      record.outputInode >> pathLength;
  if (!fields || prepared != "prepared" || bag != "bag" || output != "output" ||
      fields.get() != ' ') {
    return false;
  }
  record.outputPath.resize(pathLength);
  return fields.read(&record.outputPath[0], static_cast<std::streamsize>(pathLength)) &&
         fields.peek() == std::char_traits<char>::eof() && !record.outputPath.empty();
}

bool isFile(const std::string& name, unsigned long long device, unsigned long long inode,
            struct stat& status) {
  return ::lstat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         status.st_dev == device && status.st_ino == inode;
}

}  // namespace

std::string commitRecord::recordNameFor(const std::string& target) {
  return markedName(target, recordSuffix);
}

std::string commitRecord::preparedNameFor(const std::string& target) {
  return markedName(target, preparedSuffix);
}

bool writeCommitRecord(const std::string& target, const commitRecord& record) {
  const std::string folder = folderOf(target);
  temporaryFile written(folder, baseNameOf(commitRecord::recordNameFor(target)));
  if (!written.isOpen()) return false;
  const std::string text = textOf(record);
  return writeAndSync(written.get(), [&text](blockWriter& writer) { writer.write(text); }) &&
         written.putInPlaceOf(commitRecord::recordNameFor(target)) && syncFolder(folder);
}

void removeCommitRecord(const std::string& target) {
  if (::unlink(commitRecord::recordNameFor(target).c_str()) == 0) syncFolder(folderOf(target));
}

void removeHalfWrittenRecords(const bagPath& bag) {
  if (!bag.linksFollowed()) return;
  // A record half written when a run was killed never took its name.
  removeUnheldLeftovers(folderOf(bag.target), baseNameOf(commitRecord::recordNameFor(bag.target)));
}

void recoverInterruptedCommit(const bagPath& bag) {
  if (!bag.linksFollowed()) return;
  removeHalfWrittenRecords(bag);
  const std::string& target = bag.target;
  const std::string recordName = commitRecord::recordNameFor(target);
  const fileDescriptor recordFile(::open(recordName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!recordFile.isOpen()) return;
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = ::read(recordFile.get(), chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  commitRecord record;
  if (!recordOf(text, record)) return;

  const std::string preparedName = commitRecord::preparedNameFor(target);
  struct stat prepared {
  }, output{}, now{};
  const bool preparedIsOurs =
      isFile(preparedName, record.preparedDevice, record.preparedInode, prepared);
  const bool outputAppeared =
      isFile(record.outputPath, record.outputDevice, record.outputInode, output);
  const bool bagIsOld = ::lstat(target.c_str(), &now) == 0
                            ? fileIdentity::of(now) == record.oldBag
                            : errno == ENOENT && !record.oldBag.exists;
  if (preparedIsOurs && outputAppeared && bagIsOld) {
    // The output holds the drawn words: the bag must lose them.
    if (::rename(preparedName.c_str(), target.c_str()) != 0) return;
  } else if (preparedIsOurs) {
    ::unlink(preparedName.c_str());
  }
  if (!syncFolder(folderOf(target))) return;
  removeCommitRecord(target);
}
