#include "bagRecords.h"

#include <cerrno>

#include "blockWriter.h"
#include "markedFiles.h"
#include "pathNames.h"
#include "safeFileReplacement.h"
#include "temporaryFile.h"

std::string recordText(const std::string& head, const std::string& body) {
  return head + "checksum " + hashOfText(body) + "\n" + body;
}

bool bodyOfRecord(const std::string& text, const std::string& head, std::string& body) {
  const std::string start = head + "checksum ";
  const std::string::size_type bodyAt = start.size() + 16 + 1;
  if (text.size() < bodyAt || text.compare(0, start.size(), start) != 0 ||
      text[bodyAt - 1] != '\n') {
    return false;
  }
  body = text.substr(bodyAt);
  return text.compare(start.size(), 16, hashOfText(body)) == 0;
}

stepOutcome writeRecordBeside(const bagPath& bag, const char* kind, const std::string& text,
                              std::string& markedName, fileDescriptor* keepOpen) {
  const std::string folder = folderOf(bag.target);
  temporaryFile written(folder, baseNameOf(bag.target));
  if (!written.isOpen()) return written.whyNotOpen();
  stepOutcome step = takeOverAccessOf(bag.target, written.get());
  if (step) {
    step = writeAndSync(written.get(), [&text](blockWriter& writer) { writer.write(text); });
  }
  if (!step) return step;
  std::string named;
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
