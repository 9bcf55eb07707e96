/*
 * Turns a draw's commit record into text and back, and carries the file that holds it from writing
 * through decision to removal. A record is a head with the decided flag, a checksum, and a body of
 * fields that readRecord reads in the order bodyOf puts them. recordedCommit keeps that file open
 * between write and decide, so write must succeed first; deciding then changes one byte in place.
 * Records of the first format are read by rules of their own, and both formats are found by their
 * names beside the bag.
 */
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

#include "bagRecords.h"
#include "blockWriter.h"
#include "fileIdentity.h"
#include "markedFiles.h"
#include "pathNames.h"
#include "safeFileReplacement.h"
#include "temporaryFile.h"

namespace {

// decidedOffset counts these 24 bytes, the line end and the label's 8 by hand: the flag is at byte
// 33. A header or label of another length must change that sum too, or decide overwrites the wrong
// byte.
constexpr const char* recordHeader = "lextumbler draw commit 2";
constexpr const char* decidedLabel = "decided ";
// Where the decided flag lies: right after the header's line and the label.
constexpr off_t decidedOffset = 24 + 1 + 8;
// Settling finds files left on disk by these kinds, so a changed kind would leave older ones
// unrecognised.
constexpr const char* commitKind = "commit";
constexpr const char* preparedKind = "prepared";

// The first format's fixed names and header, still settled by its rules.
constexpr const char* firstHeader = "lextumbler draw commit 1";

std::string firstFormatName(const std::string& base, const std::string& suffix) {
  // The base is cut, not the suffix, so that the whole name fits NAME_MAX. With 255 and the 18
  // bytes of ".lextumbler-commit", 236 bytes of the base are kept: 1 + 236 + 18 = 255.
  return "." + base.substr(0, NAME_MAX - 1 - suffix.size()) + suffix;
}

// The decided flag is left out, so the body's checksum still matches after decide has changed the
// flag. A name holding a line end stays readable by its length: a, line end, b is written as 3, a
// blank and those three bytes.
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
  // The count goes first, since nothing else marks where the folder names stop.
  text << "folder " << record.outputFolder.size() << "\n";
  for (const std::string& name : record.outputFolder) putName(text, name);
  return text.str();
}

std::string headOf(bool decided) {
  return std::string(recordHeader) + "\n" + decidedLabel + (decided ? "1" : "0") + "\n";
}

std::string textOf(const commitRecord& record) {
  return recordText(headOf(record.decided), bodyOf(record));
}

}  // namespace

// Fields are stored as they are read, so a false result can leave record partly filled. Folder
// names are appended, so record must come in with an empty outputFolder.
bool readRecord(const std::string& text, commitRecord& record) {
  const std::string start = std::string(recordHeader) + "\n" + decidedLabel;
  if (text.size() <= start.size()) return false;
  const char flag = text[start.size()];
  std::string body;
  // The flag lies outside the checksum, so it is checked by itself, and the head expected is
  // rebuilt from it.
  if ((flag != '0' && flag != '1') || !bodyOfRecord(text, headOf(flag == '1'), body)) {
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
    // A count larger than the names present fails here, at the first name missing.
    if (!fields.name(name)) return false;
    record.outputFolder.push_back(name);
  }
  return fields.atEnd();
}

bool isFirstFormatRecord(const std::string& text) {
  return text.compare(0, std::string(firstHeader).size(), firstHeader) == 0;
}

// This format has no checksum: a record cut short shows by a field or path bytes that are missing.
// A failed extraction makes the later ones fail too, so one test of the stream covers them all.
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
  // The get comes last and takes exactly one blank, so a path that itself begins with a blank
  // keeps it.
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

// Both formats count as records of the same bag, so settling sees one of each as two records and
// stops.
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

fileDescriptor openRecordToSettle(const bagFolder& folder, const std::string& recordName,
                                  struct stat& status, unsettledCommit& unsettled) {
  bool lookedAtOurs = false;
  fileDescriptor recordFile =
      openIfOurs(folder.file.get(), recordName, folder.rule, O_RDONLY, status, lookedAtOurs);
  // Not open without lookedAtOurs means there is nothing to settle, and the caller returns
  // unsettled unchanged.
  if (!recordFile.isOpen() && lookedAtOurs) {
    unsettled.why = unsettledCommit::reason::unreadable;
    unsettled.file = folder.shown(recordName);
    unsettled.error = recordFile.whyNotOpen().error();
  }
  return recordFile;
}

fileOutcome recordedCommit::write(const commitRecord& record) {
  const auto notWritten = [this](const stepOutcome& why) {
    return fileOutcome::failed(fileFailure::notWritten, bag.name, why);
  };
  // The file stays open for decide, which writes through this descriptor.
  const stepOutcome written = writeRecordBeside(bag, commitKind, textOf(record), name, &file);
  if (!written) return notWritten(written);
  // writeRecordBeside leaves this sync to its caller. The record's name must last before the new
  // bag and the output get their marked names, or a power cut could leave those without a record.
  const stepOutcome folderSynced = syncFolder(folderOf(bag.target));
  if (!folderSynced) {
    remove();
    return notWritten(folderSynced);
  }
  return fileOutcome::success(bag.name);
}

fileOutcome recordedCommit::decide() {
  // One byte is overwritten at its place, so the record's length and body stay as written and no
  // half-made decision can be read.
  const ssize_t put = ::pwrite(file.get(), "1", 1, decidedOffset);
  if (put != 1) {
    // A write that takes no byte and says no reason: the disk is full.
    const stepOutcome why = put < 0 ? stepOutcome::ofFailedCall() : stepOutcome::failedWith(ENOSPC);
    return fileOutcome::failed(fileFailure::notWritten, bag.name, why);
  }
  // The decision lasts only once this returns. When it fails, the byte may already stand in the
  // file, so the caller has to remove the record, as abandonCommit does.
  if (::fdatasync(file.get()) != 0) {
    return fileOutcome::failed(fileFailure::notWritten, bag.name, stepOutcome::ofFailedCall());
  }
  return fileOutcome::success(bag.name);
}

void recordedCommit::remove() {
  // Nothing was written, or it is already removed: a second call does nothing.
  if (name.empty()) return;
  const std::string folder = folderOf(bag.target);
  ::unlink(pathInFolder(folder, name).c_str());
  name.clear();
  file.close();
}
