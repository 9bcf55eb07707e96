#include "keptDraw.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include "bagRecords.h"
#include "fileDescriptor.h"
#include "markedFiles.h"
#include "pathNames.h"

namespace {

constexpr const char* keptHeader = "lextumbler kept draw 1";
constexpr const char* keptKind = "undo";
// Where a kept draw's fields before its pieces lie, however deep the
// output's folder.
constexpr std::size_t headRoom = 1 << 20;

// Hands the kept draw's body to put, a run of bytes at a time: the fields,
// then each piece as its place and its bytes as a name. The pieces of a draw
// that took many words are never copied whole.
void putBodyOf(const keptDraw& draw, const recordBodySink& put) {
  std::ostringstream fields;
  fields << "bag " << draw.bagInode << " " << draw.bagSize << " " << draw.bagModifiedSeconds << " "
         << draw.bagModifiedNanoseconds << "\n";
  fields << "output " << draw.toFile << " " << draw.outputInode << " " << draw.outputSize << " ";
  putName(fields, draw.outputChecksum);
  putName(fields, draw.outputName);
  fields << "folder " << draw.outputFolder.size() << "\n";
  for (const std::string& name : draw.outputFolder) putName(fields, name);
  fields << "pieces " << draw.pieces.size() << "\n";
  // Gathered into runs of some kilobytes, so that many small pieces cost few
  // calls of put; a piece as large as a run goes as it is.
  constexpr std::size_t runLength = std::size_t{64} << 10;
  std::string run = fields.str();
  for (const removedPiece& piece : draw.pieces) {
    run += std::to_string(piece.at);
    run += ' ';
    run += std::to_string(piece.bytes.size());
    run += ' ';
    if (piece.bytes.size() >= runLength) {
      put(run.data(), run.size());
      run.clear();
      put(piece.bytes.data(), piece.bytes.size());
    } else {
      run += piece.bytes;
    }
    run += '\n';
    if (run.size() >= runLength) {
      put(run.data(), run.size());
      run.clear();
    }
  }
  put(run.data(), run.size());
}

}  // namespace

bool keptDraw::leftTheBagAs(const struct stat& status) const {
  return S_ISREG(status.st_mode) && static_cast<unsigned long long>(status.st_ino) == bagInode &&
         static_cast<long long>(status.st_size) == bagSize &&
         static_cast<long long>(status.st_mtim.tv_sec) == bagModifiedSeconds &&
         static_cast<long long>(status.st_mtim.tv_nsec) == bagModifiedNanoseconds;
}

namespace {

// Reads a kept draw's fields up to its pieces, and the pieces unless
// headOnly. False when text does not hold them.
bool readFields(const std::string& body, keptDraw& draw, bool headOnly) {
  fieldReader fields(body);
  std::size_t folders = 0;
  std::size_t pieces = 0;
  if (!(fields.word("bag") && fields.value(draw.bagInode) && fields.value(draw.bagSize) &&
        fields.value(draw.bagModifiedSeconds) && fields.value(draw.bagModifiedNanoseconds) &&
        fields.word("output") && fields.value(draw.toFile) && fields.value(draw.outputInode) &&
        fields.value(draw.outputSize) && fields.name(draw.outputChecksum) &&
        fields.name(draw.outputName) && fields.word("folder") && fields.value(folders))) {
    return false;
  }
  for (std::size_t at = 0; at < folders; ++at) {
    std::string name;
    if (!fields.name(name)) return false;
    draw.outputFolder.push_back(name);
  }
  if (!fields.word("pieces") || !fields.value(pieces)) return false;
  if (headOnly) return true;
  for (std::size_t at = 0; at < pieces; ++at) {
    removedPiece piece;
    if (!fields.value(piece.at) || !fields.name(piece.bytes)) return false;
    draw.pieces.push_back(std::move(piece));
  }
  return fields.atEnd();
}

}  // namespace

bool keptDrawOf(const std::string& text, keptDraw& draw) {
  std::string body;
  return bodyOfRecord(text, std::string(keptHeader) + "\n", body) && readFields(body, draw, false);
}

bool keptDrawHeadOf(int fd, keptDraw& draw) {
  const std::string start = std::string(keptHeader) + "\nchecksum ";
  const std::string::size_type bodyAt = start.size() + 16 + 1;
  // A few kilobytes hold the fields of any draw but one to a folder of a
  // rare depth, for which the whole room is read.
  for (const std::size_t room : {std::size_t{16} << 10, headRoom}) {
    std::string head(room, '\0');
    const ssize_t got = ::pread(fd, &head[0], head.size(), 0);
    if (got < static_cast<ssize_t>(bodyAt) || head.compare(0, start.size(), start) != 0) {
      return false;
    }
    head.resize(static_cast<std::size_t>(got));
    keptDraw read;
    if (readFields(head.substr(bodyAt), read, true)) {
      draw = std::move(read);
      return true;
    }
    if (static_cast<std::size_t>(got) < room) return false;
  }
  return false;
}

fileOutcome keptDrawFile::write(const keptDraw& draw) {
  const stepOutcome written = writeRecordBeside(
      bag, keptKind, std::string(keptHeader) + "\n",
      [&draw](const recordBodySink& put) { putBodyOf(draw, put); }, markedName);
  return written ? fileOutcome::success(bag.name)
                 : fileOutcome::failed(fileFailure::notWritten, bag.name, written);
}

void keptDrawFile::discard() {
  if (kept || markedName.empty()) return;
  ::unlink(pathInFolder(folderOf(bag.target), markedName).c_str());
  markedName.clear();
}

std::vector<std::string> keptDrawsIn(const bagFolder& folder, bool removableOnly) {
  return folder.oursOfKind(keptKind, removableOnly);
}

void forgetEarlierDraws(const bagPath& bag, const std::string& keptName) {
  if (!bag.linksFollowed()) return;
  const bagFolder folder(bag);
  if (!folder.file.isOpen()) return;
  for (const std::string& name : keptDrawsIn(folder, true)) {
    if (name != keptName) ::unlinkat(folder.file.get(), name.c_str(), 0);
  }
}

void forgetDrawnWords(const bagPath& bag) {
  if (!bag.linksFollowed()) return;
  const bagFolder folder(bag);
  if (!folder.file.isOpen()) return;
  for (const std::string& name : keptDrawsIn(folder, true)) {
    struct stat status {};
    bool lookedAtOurs = false;
    const fileDescriptor file =
        openIfOurs(folder.file.get(), name, folder.rule, O_WRONLY, status, lookedAtOurs);
    // Where it cannot be emptied, it goes whole: its words must not stay.
    if (file.isOpen() && ::ftruncate(file.get(), 0) != 0) {
      ::unlinkat(folder.file.get(), name.c_str(), 0);
    }
  }
}
