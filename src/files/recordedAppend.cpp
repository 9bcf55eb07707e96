#include "recordedAppend.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "blockWriter.h"
#include "folderWay.h"
#include "markedFiles.h"
#include "temporaryFile.h"

namespace {

constexpr const char* recordHeader = "lextumbler append 1";
constexpr const char* appendKind = "append";
// How many bytes before the old end the record's hash covers: enough to
// tell a rewritten file from the one appended to, little enough to read.
constexpr off_t endBytesHashed = 64;

struct appendRecord {
  unsigned long long inode = 0;
  long long oldEnd = 0;
  std::string endHash;
};

std::string bodyOf(const appendRecord& record) {
  return "file " + std::to_string(record.inode) + " " + std::to_string(record.oldEnd) + " " +
         record.endHash + "\n";
}

std::string textOf(const appendRecord& record) {
  const std::string body = bodyOf(record);
  return std::string(recordHeader) + "\nchecksum " + hashOfText(body) + "\n" + body;
}

bool recordOf(const std::string& text, appendRecord& record) {
  std::istringstream lines(text);
  std::string header, checksumLine, body;
  if (!std::getline(lines, header) || header != recordHeader ||
      !std::getline(lines, checksumLine) || !std::getline(lines, body) || lines.peek() != EOF ||
      text.back() != '\n') {
    return false;
  }
  body += "\n";
  if (checksumLine != "checksum " + hashOfText(body)) return false;
  std::istringstream fields(body);
  std::string label;
  fields >> label >> record.inode >> record.oldEnd >> record.endHash;
  return fields && label == "file" && record.oldEnd >= 0 && bodyOf(record) == body;
}

// The hash of the bytes of fd just before end; empty when they cannot be
// read.
std::string hashOfBytesBefore(int fd, off_t end) {
  const off_t from = end > endBytesHashed ? end - endBytesHashed : 0;
  std::string bytes(static_cast<std::size_t>(end - from), '\0');
  if (!bytes.empty() &&
      ::pread(fd, &bytes[0], bytes.size(), from) != static_cast<ssize_t>(bytes.size())) {
    return std::string();
  }
  return hashOfText(bytes);
}

std::string readAll(int fd) {
  std::string text;
  char chunk[512];
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(got));
    if (text.size() > 4096) break;  // no record of ours is that long
  }
  return text;
}

// The records of ours beside the file named baseName in folderFd.
std::vector<std::string> recordsBeside(int folderFd, const std::string& baseName,
                                       const ownershipRule& rule) {
  std::vector<std::string> records;
  for (const std::string& name : hiddenEntriesOf(folderFd)) {
    struct stat status {};
    if (isMarkedNameOf(name, baseName, appendKind) &&
        ::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        isOursByStatus(rule, status)) {
      records.push_back(name);
    }
  }
  return records;
}

// Cuts the open file back to end and syncs it: what an append that cannot
// go on leaves behind it.
stepOutcome cutTo(int file, off_t end) {
  if (::ftruncate(file, end) != 0 || ::fsync(file) != 0) return stepOutcome::ofFailedCall();
  return stepOutcome::done();
}

// Cuts the file at target back to the record's old end where it is still
// the file recorded, and syncs it; the cause where that fails.
stepOutcome cutBack(const std::string& target, const appendRecord& record) {
  const fileDescriptor file(::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.isOpen()) {
    // No file, or not the one appended to: nothing of the append is there.
    const int why = file.whyNotOpen().error();
    return why == ENOENT || why == ELOOP || why == ENXIO ? stepOutcome::done() : file.whyNotOpen();
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return stepOutcome::ofFailedCall();
  if (!S_ISREG(status.st_mode) || fileIdentity::of(status).inode != record.inode ||
      status.st_size < record.oldEnd ||
      hashOfBytesBefore(file.get(), static_cast<off_t>(record.oldEnd)) != record.endHash) {
    // Another file by now, or rewritten since: what it holds is not the
    // append's to take back.
    return stepOutcome::done();
  }
  if (status.st_size == record.oldEnd) return stepOutcome::done();
  return cutTo(file.get(), static_cast<off_t>(record.oldEnd));
}

}  // namespace

recordedAppend::~recordedAppend() {
  if (!recordName.empty()) removeRecord();
}

appendReadiness recordedAppend::prepare(const namedFile& named, const fileStateStamp& expected,
                                        const appendedTail& appended,
                                        const takeOverRule& mayTakeOver) {
  file = named;
  tail = &appended;
  const std::string& path = file.target;
  const std::string folderPath = folderOf(path);
  struct stat looked {};
  if (::lstat(path.c_str(), &looked) != 0 || !S_ISREG(looked.st_mode) || looked.st_nlink != 1 ||
      (looked.st_mode & 0222) == 0 || (mayTakeOver && !mayTakeOver(looked, folderPath))) {
    return appendReadiness::notInPlace;
  }
  // Read too: the last byte tells whether a separator goes first, and the
  // record's hash covers the bytes before the end.
  target =
      fileDescriptor(::open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (!target.isOpen() || ::fstat(target.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_nlink != 1 || fileIdentity::of(opened) != fileIdentity::of(looked)) {
    return appendReadiness::notInPlace;
  }
  if (fileStateStamp::of(opened) != expected) return appendReadiness::changedMeanwhile;
  oldEnd = opened.st_size;
  if (oldEnd != appended.oldSize) return appendReadiness::changedMeanwhile;
  // Nothing to append: no record either.
  if (appended.addsNothing) return appendReadiness::ready;
  folder = fileDescriptor(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.isOpen()) return appendReadiness::notInPlace;

  appendRecord record;
  record.inode = fileIdentity::of(opened).inode;
  record.oldEnd = oldEnd;
  record.endHash = hashOfBytesBefore(target.get(), oldEnd);
  if (record.endHash.empty()) return appendReadiness::notInPlace;
  const std::string text = textOf(record);
  temporaryFile written(folderPath, baseNameOf(path));
  if (!written.isOpen() || !takeOverAccessOf(path, written.get()) ||
      !writeAndSync(written.get(), [&text](blockWriter& writer) { writer.write(text); })) {
    return appendReadiness::notInPlace;
  }
  for (int attempt = 0; attempt < 10 && recordName.empty(); ++attempt) {
    const std::string candidate = randomMarkedName(baseNameOf(path), appendKind);
    const stepOutcome linked = written.linkAs(pathInFolder(folderPath, candidate));
    if (linked) recordName = candidate;
    if (!linked && linked.error() != EEXIST) return appendReadiness::notInPlace;
  }
  if (recordName.empty()) return appendReadiness::notInPlace;
  // The record's name must be on the disk before any byte of the append.
  if (!syncOpenFolder(folder.get())) {
    removeRecord();
    return appendReadiness::notInPlace;
  }
  return appendReadiness::ready;
}

fileOutcome recordedAppend::append() {
  const auto notWritten = [this](const stepOutcome& why) {
    return fileOutcome::failed(fileFailure::notWritten, file.name, why);
  };
  if (tail->addsNothing) return fileOutcome::success(file.name);
  char last = ' ';
  const bool separatorFirst =
      oldEnd > 0 && tail->runsOnInto &&
      (::pread(target.get(), &last, 1, oldEnd - 1) != 1 || tail->runsOnInto(last));
  std::uint64_t written = 0;
  stepOutcome synced;
  {
    blockWriter writer(target.get());
    writer.watchBytes([&written](const char*, std::size_t count) { written += count; });
    if (separatorFirst) writer.write(tail->separator);
    tail->writeTail(writer);
    synced = writer.finish();
    if (synced && ::fsync(target.get()) != 0) synced = stepOutcome::ofFailedCall();
  }
  if (!synced) {
    // Where even the cut fails, the record stays: the next settling cuts.
    if (cutTo(target.get(), oldEnd)) removeRecord();
    return notWritten(synced);
  }
  // Larger or smaller than this append made it: another program wrote the
  // file meanwhile, without the lock. Its bytes are kept (see append() in
  // the header).
  struct stat now {};
  const bool sizeAsWritten =
      ::fstat(target.get(), &now) == 0 && now.st_size == oldEnd + static_cast<off_t>(written);
  if (::unlinkat(folder.get(), recordName.c_str(), 0) != 0) {
    // A record left standing would have the next lextumbler cut the tail
    // back after it was reported added: taken back now instead.
    const stepOutcome notRemoved = stepOutcome::ofFailedCall();
    if (sizeAsWritten) (void)cutTo(target.get(), oldEnd);
    return notWritten(notRemoved);
  }
  recordName.clear();
  const stepOutcome folderSynced = syncOpenFolder(folder.get());
  if (!folderSynced) return fileOutcome::failed(fileFailure::notDurable, file.name, folderSynced);
  return fileOutcome::success(file.name);
}

void recordedAppend::removeRecord() {
  // A record that stays after all is cut back to by the next settling: the
  // file holds no more than its old end by then, so nothing is lost.
  if (::unlinkat(folder.get(), recordName.c_str(), 0) == 0) (void)syncOpenFolder(folder.get());
  recordName.clear();
}

appendSettling settleInterruptedAppend(const std::string& target) {
  appendSettling settling;
  const std::string baseName = baseNameOf(target);
  const fileDescriptor folder(::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.isOpen()) return settling;
  const ownershipRule rule = ownershipRuleFor(folder.get(), baseName);
  const std::vector<std::string> records = recordsBeside(folder.get(), baseName, rule);
  if (records.empty()) return settling;
  if (records.size() > 1) {
    settling.what = appendSettling::state::twoRecords;
    settling.record = records[1];
    return settling;
  }
  settling.record = records.front();
  struct stat status {};
  bool lookedAtOurs = false;
  const fileDescriptor recordFile =
      openIfOurs(folder.get(), settling.record, rule, O_RDONLY, status, lookedAtOurs);
  if (!recordFile.isOpen()) {
    // Gone meanwhile, or not ours after all: nothing to settle.
    if (lookedAtOurs) {
      settling.what = appendSettling::state::unreadable;
      settling.error = recordFile.whyNotOpen().error();
    }
    return settling;
  }
  appendRecord record;
  if (!recordOf(readAll(recordFile.get()), record)) {
    settling.what = appendSettling::state::torn;
    return settling;
  }
  // A record that stays after the cut would cut again a later append.
  if (!mayRemoveFrom(rule.folder, status)) {
    settling.what = appendSettling::state::leftByOtherUser;
    settling.user = status.st_uid;
    return settling;
  }
  const stepOutcome cut = cutBack(target, record);
  if (!cut) {
    settling.what = appendSettling::state::notCut;
    settling.error = cut.error();
    return settling;
  }
  if (::unlinkat(folder.get(), settling.record.c_str(), 0) == 0) syncOpenFolder(folder.get());
  return settling;
}

bool appendRecordLies(const std::string& target) {
  const fileDescriptor folder(::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.isOpen()) return false;
  const std::string baseName = baseNameOf(target);
  return !recordsBeside(folder.get(), baseName, ownershipRuleFor(folder.get(), baseName)).empty();
}
