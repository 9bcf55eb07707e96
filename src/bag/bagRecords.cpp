/*
 * Writes small checksummed records beside the bag file and finds them again by name, owner and
 * inode. A bagFolder opens the bag's folder once and takes its ownership rule from that
 * descriptor; its lookups go through the same descriptor, while bagLooksAsIn looks at the bag by
 * its path. A record is a head, a checksum line and a body: recordText builds it in memory, one
 * writeRecordBeside streams it, and bodyOfRecord takes it apart. Both forms of writeRecordBeside
 * end in writeMarkedFileBeside, where a record gets its marked name after its content is written
 * and synced.
 */
#include "bagRecords.h"

#include <fcntl.h>

#include <cerrno>

#include "blockWriter.h"
#include "folderWay.h"
#include "markedFiles.h"
#include "pathNames.h"
#include "safeFileReplacement.h"
#include "temporaryFile.h"

bagFolder::bagFolder(const bagPath& bag)
    : target(bag.target),
      path(folderOf(bag.target)),
      baseName(baseNameOf(bag.target)),
      file(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (file.isOpen()) rule = ownershipRuleFor(file.get(), baseName);
}

std::string bagFolder::shown(const std::string& name) const { return pathInFolder(path, name); }

bool bagFolder::bagLooksAsIn(const fileStateStamp& old) const {
  const fileStateStamp now = fileStateStamp::atName(target);
  if (!now.exists) return !old.exists;
  fileStateStamp seen = now;
  // The device number is taken from old, so it never decides the comparison: it can change when a
  // file system is mounted again, though the file is the same.
  seen.identity.device = old.identity.device;
  return seen == old;
}

bool bagFolder::holdsOurs(int folderFd, const std::string& name, unsigned long long inode,
                          struct stat& status) const {
  return ::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         isOursByStatus(rule, status) && fileIdentity::of(status).inode == inode;
}

std::vector<std::string> bagFolder::oursNamed(
    const std::function<bool(const std::string&)>& isNamed, bool removableOnly) const {
  // The folder is listed once per bagFolder: a name that appears later is not found through this
  // object, while one that has gone since drops out at the fstatat below.
  if (!listed) {
    hiddenNames = hiddenEntriesOf(file.get());
    listed = true;
  }
  std::vector<std::string> found;
  for (const std::string& name : hiddenNames) {
    struct stat status {};
    if (isNamed(name) && ::fstatat(file.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        isOursByStatus(rule, status) && (!removableOnly || mayRemoveFrom(rule.folder, status))) {
      found.push_back(name);
    }
  }
  return found;
}

std::vector<std::string> bagFolder::oursOfKind(const char* kind, bool removableOnly) const {
  return oursNamed([&](const std::string& name) { return isMarkedNameOf(name, baseName, kind); },
                   removableOnly);
}

stepOutcome bagFolder::sync() const { return syncOpenFolder(file.get()); }

std::string recordText(const std::string& head, const std::string& body) {
  return head + "checksum " + hashOfText(body) + "\n" + body;
}

bool bodyOfRecord(const std::string& text, const std::string& head, std::string& body) {
  const std::string start = head + "checksum ";
  // 16 checksum digits and a line end follow start. With a head of 2 characters, start has 11, the
  // line end is at 27 and the body begins at 28.
  const std::string::size_type bodyAt = start.size() + 16 + 1;
  if (text.size() < bodyAt || text.compare(0, start.size(), start) != 0 ||
      text[bodyAt - 1] != '\n') {
    return false;
  }
  // body is set before the checksum is compared, so a caller must not use it when false is
  // returned.
  body = text.substr(bodyAt);
  return text.compare(start.size(), 16, hashOfText(body)) == 0;
}

namespace {

// Writes what writeContent writes to a new file beside the bag, with the
// bag's own access, synced, and links it under a new marked name of kind.
stepOutcome writeMarkedFileBeside(const bagPath& bag, const char* kind,
                                  const std::function<void(blockWriter&)>& writeContent,
                                  std::string& markedName, fileDescriptor* keepOpen) {
  const std::string folder = folderOf(bag.target);
  temporaryFile written(folder, baseNameOf(bag.target));
  if (!written.isOpen()) return written.whyNotOpen();
  stepOutcome step = takeOverAccessOf(bag.target, written.get());
  if (step) step = writeAndSync(written.get(), writeContent);
  if (!step) return step;
  std::string named;
  // Only a name already taken (EEXIST) leads to another try; after ten of them step still holds
  // that error, which is returned below.
  for (int attempt = 0; attempt < 10 && named.empty(); ++attempt) {
    const std::string candidate = randomMarkedName(baseNameOf(bag.target), kind);
    step = written.linkAs(pathInFolder(folder, candidate));
    if (step) named = candidate;
    if (named.empty() && step.error() != EEXIST) return step;
  }
  if (named.empty()) return step;
  if (keepOpen != nullptr) {
    *keepOpen = written.keepDescriptor();
  } else {
    step = written.close();
    if (!step) {
      ::unlink(pathInFolder(folder, named).c_str());
      return step;
    }
  }
  markedName = named;
  return stepOutcome::done();
}

}  // namespace

stepOutcome writeRecordBeside(const bagPath& bag, const char* kind, const std::string& text,
                              std::string& markedName, fileDescriptor* keepOpen) {
  return writeMarkedFileBeside(
      bag, kind, [&text](blockWriter& writer) { writer.write(text); }, markedName, keepOpen);
}

stepOutcome writeRecordBeside(const bagPath& bag, const char* kind, const std::string& head,
                              const std::function<void(const recordBodySink&)>& writeBody,
                              std::string& markedName) {
  // The checksum stands before the body, so writeBody runs twice, first to hash and then to write.
  // It must give the same bytes both times, or the checksum will not match the body.
  runningHash checksum;
  writeBody([&checksum](const char* bytes, std::size_t count) { checksum.add(bytes, count); });
  return writeMarkedFileBeside(
      bag, kind,
      [&](blockWriter& writer) {
        writer.write(head + "checksum " + checksum.digits() + "\n");
        writeBody([&writer](const char* bytes, std::size_t count) { writer.write(bytes, count); });
      },
      markedName, nullptr);
}
