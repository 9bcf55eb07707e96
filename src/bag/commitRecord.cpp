#include "commitRecord.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <type_traits>

#include "blockWriter.h"
#include "fileIdentity.h"
#include "folderWay.h"
#include "markedFiles.h"
#include "pathNames.h"
#include "recordedAppend.h"
#include "safeFileReplacement.h"
#include "temporaryFile.h"

namespace {

constexpr const char* recordHeader = "lextumbler draw commit 2";
constexpr const char* decidedLabel = "decided ";
// Where the decided flag lies: right after the header's line and the label.
constexpr off_t decidedOffset = 24 + 1 + 8;
constexpr const char* commitKind = "commit";
constexpr const char* preparedKind = "prepared";

// The first format's fixed names and header, still settled by its rules.
constexpr const char* firstHeader = "lextumbler draw commit 1";

std::string firstFormatName(const std::string& base, const std::string& suffix) {
  return "." + base.substr(0, NAME_MAX - 1 - suffix.size()) + suffix;
}

void putName(std::ostringstream& text, const std::string& name) {
  text << name.size() << " " << name << "\n";
}

std::string bodyOf(const commitRecord& record) {
  const fileStateStamp& bag = record.oldBag;
  std::ostringstream text;
  text << "prepared " << record.preparedInode << " ";
  putName(text, record.preparedName);
  text << "bag " << bag.exists << " " << bag.identity.inode << " " << bag.size << " "
       << bag.modifiedSeconds << " " << bag.modifiedNanoseconds << " " << bag.changedSeconds << " "
       << bag.changedNanoseconds << "\n";
  text << "output " << record.outputInode << " ";
  putName(text, record.outputName);
  text << "visible " << record.visibleNameOnly << " ";
  putName(text, record.visibleName);
  text << "folder " << record.outputFolder.size() << "\n";
  for (const std::string& name : record.outputFolder) putName(text, name);
  return text.str();
}

std::string textOf(const commitRecord& record) {
  const std::string body = bodyOf(record);
  return std::string(recordHeader) + "\n" + decidedLabel + (record.decided ? "1" : "0") + "\n" +
         "checksum " + hashOfText(body) + "\n" + body;
}

// Reads the fields of a record's body, each name by its length, so that any
// byte a name may hold, a line end among them, reads back as it was.
class fieldReader {
 public:
  explicit fieldReader(const std::string& text) : text(text) {}

  bool word(const char* expected) {
    const std::string::size_type end = text.find_first_of(" \n", at);
    if (end == std::string::npos || text.compare(at, end - at, expected) != 0) return false;
    at = end + 1;
    return true;
  }
  template <typename number>
  bool value(number& into) {
    // A time before 1970 is negative.
    const bool negative = std::is_signed<number>::value && at < text.size() && text[at] == '-';
    const std::string::size_type digits = at + (negative ? 1 : 0);
    std::string::size_type end = digits;
    while (end < text.size() && '0' <= text[end] && text[end] <= '9') ++end;
    if (end == digits || end - digits > 20 || end >= text.size()) return false;
    errno = 0;
    const unsigned long long magnitude =
        std::strtoull(text.substr(digits, end - digits).c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    into = negative ? static_cast<number>(-static_cast<long long>(magnitude))
                    : static_cast<number>(magnitude);
    at = end + 1;
    return text[end] == ' ' || text[end] == '\n';
  }
  bool name(std::string& into) {
    std::size_t length = 0;
    if (!value(length) || length > text.size() - at || at + length >= text.size()) return false;
    into = text.substr(at, length);
    at += length;
    return text[at++] == '\n';
  }
  bool atEnd() const { return at == text.size(); }

 private:
  const std::string& text;
  std::string::size_type at = 0;
};

bool recordOf(const std::string& text, commitRecord& record) {
  const std::string start = std::string(recordHeader) + "\n" + decidedLabel;
  if (text.compare(0, start.size(), start) != 0 || text.size() < start.size() + 28) return false;
  const char flag = text[start.size()];
  if ((flag != '0' && flag != '1') || text.compare(start.size() + 1, 10, "\nchecksum ") != 0) {
    return false;
  }
  const std::string::size_type bodyAt = start.size() + 1 + 10 + 16 + 1;
  const std::string body = text.substr(bodyAt);
  if (text[bodyAt - 1] != '\n' || text.compare(start.size() + 11, 16, hashOfText(body)) != 0) {
    return false;
  }
  record.decided = flag == '1';
  fileStateStamp& bag = record.oldBag;
  fieldReader fields(body);
  std::size_t folders = 0;
  if (!(fields.word("prepared") && fields.value(record.preparedInode) &&
        fields.name(record.preparedName) && fields.word("bag") && fields.value(bag.exists) &&
        fields.value(bag.identity.inode) && fields.value(bag.size) &&
        fields.value(bag.modifiedSeconds) && fields.value(bag.modifiedNanoseconds) &&
        fields.value(bag.changedSeconds) && fields.value(bag.changedNanoseconds) &&
        fields.word("output") && fields.value(record.outputInode) &&
        fields.name(record.outputName) && fields.word("visible") &&
        fields.value(record.visibleNameOnly) && fields.name(record.visibleName) &&
        fields.word("folder") && fields.value(folders))) {
    return false;
  }
  for (std::size_t at = 0; at < folders; ++at) {
    std::string name;
    if (!fields.name(name)) return false;
    record.outputFolder.push_back(name);
  }
  return fields.atEnd();
}

std::string readAll(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

// The bag's folder, open, with what settling needs to know of it.
struct bagFolder {
  explicit bagFolder(const bagPath& bag)
      : target(bag.target),
        path(folderOf(bag.target)),
        baseName(baseNameOf(bag.target)),
        file(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (file.isOpen()) rule = ownershipRuleFor(file.get(), baseName);
  }

  // A name in it as the user may find it.
  std::string shown(const std::string& name) const { return pathInFolder(path, name); }
  // Looked at as the record's look at it was taken (fileStateStamp::atName).
  bool bagLooksAsIn(const fileStateStamp& old) const {
    const fileStateStamp now = fileStateStamp::atName(target);
    if (!now.exists) return !old.exists;
    fileStateStamp seen = now;
    seen.identity.device = old.identity.device;
    return seen == old;
  }
  // The entry name when it is the file of ours with that inode (a record
  // keeps no device).
  bool holdsOurs(int folderFd, const std::string& name, unsigned long long inode,
                 struct stat& status) const {
    return ::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           isOursByStatus(rule, status) && fileIdentity::of(status).inode == inode;
  }
  stepOutcome sync() const { return syncOpenFolder(file.get()); }

  std::string target;
  std::string path;
  std::string baseName;
  fileDescriptor file;
  ownershipRule rule;
};

// The records of ours beside the bag, in either format.
std::vector<std::string> recordsBeside(const bagFolder& folder) {
  std::vector<std::string> records;
  const std::string firstFormat = firstFormatName(folder.baseName, ".lextumbler-commit");
  for (const std::string& name : entriesOf(folder.file.get())) {
    if (name != firstFormat && !isMarkedNameOf(name, folder.baseName, commitKind)) continue;
    struct stat status {};
    if (::fstatat(folder.file.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        isOursByStatus(folder.rule, status)) {
      records.push_back(name);
    }
  }
  return records;
}

// New bags of ours that no record vouches for: what a power cut left of a
// commit whose record is gone. Under the lock for changing no commit runs,
// so none of them is still to be used.
void removeUnvouchedNewBags(const bagFolder& folder) {
  bool removed = false;
  for (const std::string& name : entriesOf(folder.file.get())) {
    struct stat status {};
    if (isMarkedNameOf(name, folder.baseName, preparedKind) &&
        ::fstatat(folder.file.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        isOursByStatus(folder.rule, status) && mayRemoveFrom(folder.rule.folder, status)) {
      removed = ::unlinkat(folder.file.get(), name.c_str(), 0) == 0 || removed;
    }
  }
  if (removed) folder.sync();
}

// A record of the first format: finished when its output is there with the
// recorded identity and the bag is the recorded old one, else undone.
void settleFirstFormat(const bagFolder& folder, const std::string& recordName,
                       const std::string& text) {
  std::istringstream fields(text);
  std::string header, prepared, bag, output, outputPath;
  std::getline(fields, header);
  fileIdentity preparedFile, outputFile;
  fileStateStamp old;
  std::size_t pathLength = 0;
  fields >> prepared >> preparedFile.device >> preparedFile.inode >> bag >> old.exists >>
      old.identity.device >> old.identity.inode >> old.size >> old.modifiedSeconds >>
      old.modifiedNanoseconds >> old.changedSeconds >> old.changedNanoseconds >> output >>
      outputFile.device >> outputFile.inode >> pathLength;
  if (header != firstHeader || !fields || prepared != "prepared" || bag != "bag" ||
      output != "output" || fields.get() != ' ') {
    return;
  }
  outputPath.resize(pathLength);
  if (pathLength == 0 || !fields.read(&outputPath[0], static_cast<std::streamsize>(pathLength))) {
    return;
  }
  const std::string preparedName = firstFormatName(folder.baseName, ".lextumbler-prepared");
  struct stat preparedStatus {
  }, outputStatus{};
  const bool preparedIsOurs =
      folder.holdsOurs(folder.file.get(), preparedName, preparedFile.inode, preparedStatus) &&
      fileIdentity::of(preparedStatus) == preparedFile;
  const bool outputAppeared = ::lstat(outputPath.c_str(), &outputStatus) == 0 &&
                              S_ISREG(outputStatus.st_mode) &&
                              fileIdentity::of(outputStatus) == outputFile;
  const bool bagIsOld = fileStateStamp::atName(folder.target) == old;
  if (preparedIsOurs && outputAppeared && bagIsOld) {
    if (::renameat(folder.file.get(), preparedName.c_str(), folder.file.get(),
                   folder.baseName.c_str()) != 0) {
      return;
    }
  } else if (preparedIsOurs) {
    ::unlinkat(folder.file.get(), preparedName.c_str(), 0);
  }
  if (!folder.sync()) return;
  ::unlinkat(folder.file.get(), recordName.c_str(), 0);
  folder.sync();
}

// Takes an undecided draw back: our marked output and new bag go, synced,
// before the record, so that no power cut leaves them without it.
void rollBack(const bagFolder& folder, const std::string& recordName, const commitRecord& record) {
  const fileDescriptor outputFolder = openFolderByWay(record.outputFolder);
  struct stat status {};
  if (outputFolder.isOpen() &&
      folder.holdsOurs(outputFolder.get(), record.outputName, record.outputInode, status)) {
    ::unlinkat(outputFolder.get(), record.outputName.c_str(), 0);
    if (!syncOpenFolder(outputFolder.get())) return;
  }
  if (folder.holdsOurs(folder.file.get(), record.preparedName, record.preparedInode, status)) {
    ::unlinkat(folder.file.get(), record.preparedName.c_str(), 0);
  }
  if (!folder.sync()) return;
  ::unlinkat(folder.file.get(), recordName.c_str(), 0);
  folder.sync();
}

// Steps 5 to 7 for the decided record recordName in the bag's folder, as
// the running draw takes them. On failure the record stays, and the outcome
// (notWritten, the bag's name and the cause) tells why; a failed sync of the
// bag's folder after its rename is notDurable.
fileOutcome finishDecidedDraw(const bagFolder& folder, const std::string& bagName,
                              const std::string& recordName, const commitRecord& record) {
  const auto notFinished = [&bagName](fileFailure failure, const stepOutcome& why) {
    return fileOutcome::failed(failure, bagName, why);
  };
  const fileDescriptor outputFolder = openFolderByWay(record.outputFolder);
  if (!outputFolder.isOpen())
    return notFinished(fileFailure::notWritten, outputFolder.whyNotOpen());
  const int outputFolderFd = outputFolder.get();
  // The output first: once the new bag is in place, the record alone knows
  // where the drawn words went.
  std::string visibleAs;
  struct stat status {};
  if (::fstatat(outputFolderFd, record.outputName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (isOursByStatus(folder.rule, status) &&
        fileIdentity::of(status).inode == record.outputInode) {
      stepOutcome named =
          renameToFreeName(outputFolderFd, record.outputName, record.visibleName, visibleAs);
      if (named) named = syncOpenFolder(outputFolderFd);
      if (!named) return notFinished(fileFailure::notWritten, named);
    }
  } else if (errno != ENOENT) {
    return notFinished(fileFailure::notWritten, stepOutcome::ofFailedCall());
  }
  stepOutcome durable;
  if (folder.holdsOurs(folder.file.get(), record.preparedName, record.preparedInode, status)) {
    // A bag that another program wrote without the lock since keeps what it
    // wrote: the new bag, made from the old one, would take it away.
    const int placed = folder.bagLooksAsIn(record.oldBag)
                           ? ::renameat(folder.file.get(), record.preparedName.c_str(),
                                        folder.file.get(), folder.baseName.c_str())
                           : ::unlinkat(folder.file.get(), record.preparedName.c_str(), 0);
    if (placed != 0) return notFinished(fileFailure::notWritten, stepOutcome::ofFailedCall());
    durable = folder.sync();
  }
  ::unlinkat(folder.file.get(), recordName.c_str(), 0);
  return durable ? fileOutcome::success(bagName) : notFinished(fileFailure::notDurable, durable);
}

// The user whose files of this commit this user may not remove or rename,
// in a sticky folder; empty when there is none.
std::string whoKeepsItFrom(const bagFolder& folder, const struct stat& recordStatus,
                           const commitRecord* record) {
  const auto blocks = [](const struct stat& inFolder, const struct stat& file) {
    return !mayRemoveFrom(inFolder, file);
  };
  if (blocks(folder.rule.folder, recordStatus)) return userNameOf(recordStatus.st_uid);
  if (record == nullptr) return std::string();
  struct stat status {};
  if (folder.holdsOurs(folder.file.get(), record->preparedName, record->preparedInode, status)) {
    if (blocks(folder.rule.folder, status)) return userNameOf(status.st_uid);
    // A rename over the bag in a sticky folder needs the bag to be one's own too.
    if (record->decided && folder.rule.bagExists && blocks(folder.rule.folder, folder.rule.bag)) {
      return userNameOf(recordStatus.st_uid);
    }
  }
  const fileDescriptor outputFolder = openFolderByWay(record->outputFolder);
  struct stat outputFolderStatus {};
  if (outputFolder.isOpen() && ::fstat(outputFolder.get(), &outputFolderStatus) == 0 &&
      folder.holdsOurs(outputFolder.get(), record->outputName, record->outputInode, status) &&
      blocks(outputFolderStatus, status)) {
    return userNameOf(status.st_uid);
  }
  return std::string();
}

// An add in place that a kill or a power cut cut short: false, with
// unsettled telling why, when its record could not be settled.
bool settleInterruptedAdd(const bagFolder& folder, unsettledCommit& unsettled) {
  using state = appendSettling::state;
  const appendSettling settling = settleInterruptedAppend(folder.target);
  if (settling.what == state::settled) return true;
  unsettled.ofAnAdd = true;
  unsettled.file = folder.shown(settling.record);
  unsettled.error = settling.error;
  switch (settling.what) {
    case state::unreadable:
      unsettled.why = unsettledCommit::reason::unreadable;
      break;
    case state::torn:
      unsettled.why = unsettledCommit::reason::torn;
      break;
    case state::twoRecords:
      unsettled.why = unsettledCommit::reason::twoRecords;
      break;
    case state::leftByOtherUser:
      unsettled.why = unsettledCommit::reason::leftByOtherUser;
      unsettled.user = userNameOf(settling.user);
      break;
    default:
      unsettled.why = unsettledCommit::reason::notFinished;
      unsettled.file = unsettled.bagName;
      break;
  }
  return false;
}

}  // namespace

fileOutcome recordedCommit::write(const commitRecord& record) {
  const std::string folder = folderOf(bag.target);
  const auto notWritten = [this](const stepOutcome& why) {
    return fileOutcome::failed(fileFailure::notWritten, bag.name, why);
  };
  temporaryFile written(folder, baseNameOf(bag.target));
  if (!written.isOpen()) return notWritten(written.whyNotOpen());
  const std::string text = textOf(record);
  stepOutcome step = takeOverAccessOf(bag.target, written.get());
  if (step)
    step = writeAndSync(written.get(), [&text](blockWriter& writer) { writer.write(text); });
  if (!step) return notWritten(step);
  std::string candidate;
  for (int attempt = 0; attempt < 10 && name.empty(); ++attempt) {
    candidate = randomMarkedName(baseNameOf(bag.target), commitKind);
    step = written.linkAs(pathInFolder(folder, candidate));
    if (step) name = candidate;
    if (name.empty() && step.error() != EEXIST) return notWritten(step);
  }
  if (name.empty()) return notWritten(step);
  file = written.keepDescriptor();
  step = syncFolder(folder);
  if (!step) {
    remove();
    return notWritten(step);
  }
  return fileOutcome::success(bag.name);
}

fileOutcome recordedCommit::decide() {
  const ssize_t put = ::pwrite(file.get(), "1", 1, decidedOffset);
  if (put != 1) {
    // A write that takes no byte and says no reason: the disk is full.
    const stepOutcome why = put < 0 ? stepOutcome::ofFailedCall() : stepOutcome::failedWith(ENOSPC);
    return fileOutcome::failed(fileFailure::notWritten, bag.name, why);
  }
  if (::fdatasync(file.get()) != 0) {
    return fileOutcome::failed(fileFailure::notWritten, bag.name, stepOutcome::ofFailedCall());
  }
  return fileOutcome::success(bag.name);
}

void recordedCommit::remove() {
  if (name.empty()) return;
  const std::string folder = folderOf(bag.target);
  ::unlink(pathInFolder(folder, name).c_str());
  name.clear();
  file.close();
}

unsettledCommit settleInterruptedCommits(const bagPath& bag) {
  unsettledCommit unsettled;
  unsettled.bagName = bag.name;
  if (!bag.linksFollowed()) return unsettled;
  removeHalfWrittenRecords(bag);
  const bagFolder folder(bag);
  if (!folder.file.isOpen()) return unsettled;
  if (!settleInterruptedAdd(folder, unsettled)) return unsettled;
  const std::vector<std::string> records = recordsBeside(folder);
  if (records.size() > 1) {
    unsettled.why = unsettledCommit::reason::twoRecords;
    unsettled.file = folder.shown(records[1]);
    return unsettled;
  }
  if (records.empty()) {
    removeUnvouchedNewBags(folder);
    return unsettled;
  }
  const std::string& recordName = records.front();
  struct stat recordStatus {};
  bool lookedAtOurs = false;
  const fileDescriptor recordFile =
      openIfOurs(folder.file.get(), recordName, folder.rule, O_RDONLY, recordStatus, lookedAtOurs);
  if (!recordFile.isOpen()) {
    // Gone meanwhile, or not ours after all: nothing to settle.
    if (!lookedAtOurs) return unsettled;
    unsettled.why = unsettledCommit::reason::unreadable;
    unsettled.file = folder.shown(recordName);
    unsettled.error = recordFile.whyNotOpen().error();
    return unsettled;
  }
  const std::string text = readAll(recordFile.get());
  commitRecord record;
  const bool firstFormat = text.compare(0, std::string(firstHeader).size(), firstHeader) == 0;
  if (!firstFormat && !recordOf(text, record)) {
    unsettled.why = unsettledCommit::reason::torn;
    unsettled.file = folder.shown(recordName);
    return unsettled;
  }
  const std::string keeper = whoKeepsItFrom(folder, recordStatus, firstFormat ? nullptr : &record);
  if (!keeper.empty()) {
    unsettled.why = unsettledCommit::reason::leftByOtherUser;
    unsettled.file = folder.shown(recordName);
    unsettled.user = keeper;
    return unsettled;
  }
  if (firstFormat) {
    settleFirstFormat(folder, recordName, text);
  } else if (!record.decided) {
    rollBack(folder, recordName, record);
  } else {
    const fileOutcome finished = finishDecidedDraw(folder, bag.name, recordName, record);
    if (!finished.changeIsMade()) {
      unsettled.why = unsettledCommit::reason::notFinished;
      unsettled.file = bag.name;
      unsettled.error = finished.error;
    }
  }
  return unsettled;
}

bool commitRecordLies(const bagPath& bag) {
  if (!bag.linksFollowed()) return false;
  const bagFolder folder(bag);
  return folder.file.isOpen() && (!recordsBeside(folder).empty() || appendRecordLies(bag.target));
}

std::string settledBagFileOf(const bagPath& bag) {
  if (!bag.linksFollowed()) return bag.target;
  const bagFolder folder(bag);
  if (!folder.file.isOpen()) return bag.target;
  const std::vector<std::string> records = recordsBeside(folder);
  if (records.size() != 1) return bag.target;
  struct stat status {};
  bool lookedAtOurs = false;
  const fileDescriptor recordFile =
      openIfOurs(folder.file.get(), records.front(), folder.rule, O_RDONLY, status, lookedAtOurs);
  commitRecord record;
  if (!recordFile.isOpen() || !recordOf(readAll(recordFile.get()), record) || !record.decided ||
      !folder.holdsOurs(folder.file.get(), record.preparedName, record.preparedInode, status) ||
      !folder.bagLooksAsIn(record.oldBag)) {
    return bag.target;
  }
  return folder.shown(record.preparedName);
}

void removeHalfWrittenRecords(const bagPath& bag) {
  if (!bag.linksFollowed()) return;
  // A record, a new bag or a copy half written when a run was killed never
  // took its marked name.
  removeUnheldLeftovers(folderOf(bag.target), baseNameOf(bag.target));
}
