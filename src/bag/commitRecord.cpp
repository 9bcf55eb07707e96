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
#include "markedFiles.h"
#include "pathNames.h"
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

}  // namespace

bool readRecord(const std::string& text, commitRecord& record) {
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

std::string wholeTextOf(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

bool isFirstFormatRecord(const std::string& text) {
  return text.compare(0, std::string(firstHeader).size(), firstHeader) == 0;
}

bool readFirstFormatRecord(const std::string& text, firstFormatRecord& record) {
  std::istringstream fields(text);
  std::string header, prepared, bag, output;
  std::getline(fields, header);
  fileIdentity& preparedFile = record.preparedFile;
  fileIdentity& outputFile = record.outputFile;
  fileStateStamp& old = record.oldBag;
  std::size_t pathLength = 0;
  fields >> prepared >> preparedFile.device >> preparedFile.inode >> bag >> old.exists >>
      old.identity.device >> old.identity.inode >> old.size >> old.modifiedSeconds >>
      old.modifiedNanoseconds >> old.changedSeconds >> old.changedNanoseconds >> output >>
      outputFile.device >> outputFile.inode >> pathLength;
  if (header != firstHeader || !fields || prepared != "prepared" || bag != "bag" ||
      output != "output" || fields.get() != ' ') {
    return false;
  }
  std::string& outputPath = record.outputPath;
  outputPath.resize(pathLength);
  return pathLength != 0 && fields.read(&outputPath[0], static_cast<std::streamsize>(pathLength));
}

std::string newPreparedBagName(const std::string& bagBaseName) {
  return randomMarkedName(bagBaseName, preparedKind);
}

bool isRecordNameOf(const std::string& entry, const std::string& bagBaseName) {
  return entry == firstFormatName(bagBaseName, ".lextumbler-commit") ||
         isMarkedNameOf(entry, bagBaseName, commitKind);
}

bool isPreparedBagNameOf(const std::string& entry, const std::string& bagBaseName) {
  return isMarkedNameOf(entry, bagBaseName, preparedKind);
}

std::string firstFormatPreparedBagName(const std::string& bagBaseName) {
  return firstFormatName(bagBaseName, ".lextumbler-prepared");
}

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
