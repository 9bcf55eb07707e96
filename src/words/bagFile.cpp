#include "bagFile.h"

#include <fcntl.h>

#include <cstring>
#include <exception>
#include <iterator>

#include "largePageRoom.h"
#include "modificationTimes.h"
#include "progressLine.h"
#include "trustedLinks.h"
#include "wordLayouts.h"
#include "wordReading.h"

namespace {

// Moves the words of more behind those of words; into an empty list it
// moves the whole list, not each word.
void addAtTheEnd(std::vector<std::string>& words, std::vector<std::string>& more) {
  if (words.empty()) {
    words.swap(more);
  } else {
    words.insert(words.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  }
}

}  // namespace

fileDescriptor openBagForReading(const bagPath& path) {
  if (!path.linksFollowed())
    return fileDescriptor::notOpened(stepOutcome::failedWith(path.refusal));
  return openForReading(path.target.c_str(), O_NOFOLLOW, whichFiles::regularOnly);
}

fileOutcome readWordsOf(const fileDescriptor& file, const std::string& fileName,
                        std::vector<std::string>& into) {
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    return fileOutcome::failed(fileFailure::notOpened, fileName, stepOutcome::ofFailedCall());
  }
  // Shown at a terminal when reading takes long; a pipe's size is unknown.
  // A regular file is read twice: counted, then read.
  progressLine reading("reading", progressUnit::bytesRead, 2 * sizeToReadOf(file.get()));
  const std::size_t before = into.size();
  // The words read go again, and with them the room of a list that was empty.
  const auto dropWhatWasRead = [&into, before] {
    into.erase(into.begin() + static_cast<std::ptrdiff_t>(before), into.end());
    if (into.empty()) std::vector<std::string>().swap(into);
  };
  stepOutcome readToTheEnd;
  try {
    // A list that grows by doubling needs up to three times its final room
    // while it grows; a regular file can be counted first.
    if (S_ISREG(status.st_mode)) {
      std::size_t count = 0;
      const stepOutcome counted = countWordsIn(file.get(), count, &reading);
      if (!counted) return fileOutcome::failed(fileFailure::notRead, fileName, counted);
      makeRoomFor(into, before + count, roomToGrow::some);
    }
    readToTheEnd = forEachWordIn(
        file.get(),
        [&](const char* wordStart, std::size_t length) { into.emplace_back(wordStart, length); },
        &reading);
  } catch (const std::exception&) {
    // Memory ran out (an endless word, an endless file).
    dropWhatWasRead();
    return fileOutcome::failed(fileFailure::notRead, fileName, ENOMEM);
  }
  if (readToTheEnd) return fileOutcome::success(fileName);
  // A part of a file must never pass for all of it.
  dropWhatWasRead();
  return fileOutcome::failed(fileFailure::notRead, fileName, readToTheEnd);
}

bagFile::seenFile bagFile::seenAs(const bagPath& path, const struct stat* status) {
  seenFile seen;
  seen.known = true;
  seen.name = path.name;
  seen.seenAt = momentOfLooking();
  if (status != nullptr) seen.stamp = fileStateStamp::of(*status);
  return seen;
}

bagFile::seenFile bagFile::lookAt(const bagPath& path) {
  // An untrusted link is seen as the link itself (its target is its own
  // name), so that a new link, or none, counts as a change.
  struct stat status {};
  if (::lstat(path.target.c_str(), &status) != 0) return seenAs(path, nullptr);
  seenFile seen = seenAs(path, &status);
  seen.trusted = path.linksFollowed();
  return seen;
}

bool bagFile::changedSinceSeen(const bagPath& path) const {
  if (!lastSeen.known) return true;
  const seenFile now = lookAt(path);
  const timespec modified{static_cast<time_t>(lastSeen.stamp.modifiedSeconds),
                          static_cast<long>(lastSeen.stamp.modifiedNanoseconds)};
  return now.name != lastSeen.name || now.trusted != lastSeen.trusted ||
         now.stamp != lastSeen.stamp || !statusShowsEveryLaterChange(modified, lastSeen.seenAt);
}

fileOutcome bagFile::readInto(const bagPath& path, std::vector<std::string>& words) {
  const bool startsTheBag = words.empty();
  const fileDescriptor file = openBagForReading(path);
  struct stat status {};
  const stepOutcome opened = !file.isOpen()                      ? file.whyNotOpen()
                             : ::fstat(file.get(), &status) != 0 ? stepOutcome::ofFailedCall()
                                                                 : stepOutcome::done();
  if (!opened) {
    fileOutcome notOpened = fileOutcome::failed(fileFailure::notOpened, path.name, opened);
    if (notOpened.fileIsMissing()) {
      noteBagHolds(seenAs(path, nullptr), words.size(), startsTheBag);
    } else {
      rememberUnreadable(path);
    }
    return notOpened;
  }
  // Taken before the reading, so that a change made while it runs shows.
  const seenFile seen = seenAs(path, &status);
  fileOutcome outcome = readWordsOf(file, path.name, words);
  if (outcome.succeeded()) {
    noteBagHolds(seen, words.size(), startsTheBag);
  } else {
    rememberUnreadable(path);
  }
  return outcome;
}

void bagFile::rememberUnreadable(const bagPath& path) {
  notToOverwrite = path.name;
  lastSeen = lookAt(path);
  fileWordsUnchanged = false;
}

void bagFile::noteBagHolds(const seenFile& seen, std::size_t wordCount, bool startsTheBag) {
  lastSeen = seen;
  fileWordCount = wordCount;
  // Words that were in the bag before stand ahead of the file's.
  fileWordsUnchanged = startsTheBag;
  // The bag now holds what the file holds, so writing it is safe.
  if (notToOverwrite == seen.name) notToOverwrite.clear();
}

fileOutcome bagFile::writeBack(const bagPath& path, const std::vector<std::string>& words,
                               bool drawsPending,
                               const std::function<bool(blockWriter&)>& writeWords,
                               placedFile& placed, bool& fileIsTheBag) {
  // Where the bag still starts with every word of its file, the write-back
  // only appends: the one kind that may be written into the file itself.
  appendedTail tail;
  const bool onlyAppends = !drawsPending && fileWordsUnchanged && lastSeen.known &&
                           lastSeen.stamp.exists && lastSeen.name == path.name &&
                           fileWordCount <= words.size();
  if (onlyAppends) {
    tail = tailOfWords(static_cast<off_t>(lastSeen.stamp.size), words.size() - fileWordCount);
    tail.writeTail = [&words, this](blockWriter& syncFileOut) {
      writeInLayout(syncFileOut, words, oneLongLine, fileWordCount);
    };
  }
  preparedFile prepared;
  fileOutcome outcome =
      prepare(path, writeWords, onlyAppends ? &tail : nullptr, prepared, fileIsTheBag);
  if (!outcome.succeeded()) return outcome;
  return placeWriteBack(prepared, placed, fileIsTheBag);
}

fileOutcome bagFile::prepareWriteBack(const bagPath& path,
                                      const std::function<bool(blockWriter&)>& writeWords,
                                      preparedFile& prepared, bool& fileIsTheBag) {
  return prepare(path, writeWords, nullptr, prepared, fileIsTheBag);
}

fileOutcome bagFile::prepare(const bagPath& path,
                             const std::function<bool(blockWriter&)>& writeWords,
                             const appendedTail* tail, preparedFile& prepared, bool& fileIsTheBag) {
  fileIsTheBag = false;
  // Its words could not be read.
  if (notToOverwrite == path.name) {
    return fileOutcome::failed(fileFailure::notOpened, path.name, EACCES);
  }
  // The file must still be the one whose words the bag holds when it is
  // replaced: another program's change since then is not written over.
  if (lastSeen.known && lastSeen.trusted && lastSeen.name == path.name) {
    prepared.expectOldFile(lastSeen.stamp);
  }
  return prepareBagReplacement(
      path, [&](blockWriter& syncFileOut) { fileIsTheBag = writeWords(syncFileOut); }, tail,
      prepared);
}

fileOutcome prepareBagReplacement(const bagPath& path,
                                  const std::function<void(blockWriter&)>& writeContent,
                                  const appendedTail* tail, preparedFile& prepared) {
  if (!path.linksFollowed()) {
    return fileOutcome::failed(fileFailure::notOpened, path.name, path.refusal);
  }
  return prepareReplacement(path, writeContent, tail, prepared, mayUseRegularFile);
}

appendReadiness prepareBagAppend(const bagPath& path, const fileStateStamp& expected,
                                 const appendedTail& tail, recordedAppend& append) {
  if (!path.linksFollowed()) return appendReadiness::notInPlace;
  return append.prepare(path, expected, tail, mayUseRegularFile);
}

appendedTail tailOfWords(off_t oldSize, std::size_t wordsAdded) {
  appendedTail tail;
  tail.oldSize = oldSize;
  tail.addsNothing = wordsAdded == 0;
  tail.runsOnInto = [](char lastByte) { return !isWordSpace(lastByte); };
  tail.separator = ' ';
  return tail;
}

fileOutcome bagFile::placeWriteBack(preparedFile& prepared, placedFile& placed,
                                    bool& fileIsTheBag) {
  fileOutcome outcome = placePrepared(prepared, &placed);
  fileIsTheBag = fileIsTheBag && outcome.changeIsMade() && placed.placed;
  return outcome;
}

fileOutcome bagFile::readBack(const bagPath& path, std::vector<std::string>& words,
                              const placedFile* written) {
  const fileDescriptor syncFileIn = openBagForReading(path);
  if (!syncFileIn.isOpen()) {
    return fileOutcome::failed(fileFailure::notOpened, path.name, syncFileIn.whyNotOpen());
  }
  struct stat status {};
  if (::fstat(syncFileIn.get(), &status) != 0) {
    return fileOutcome::failed(fileFailure::notOpened, path.name, stepOutcome::ofFailedCall());
  }
  const seenFile seen = seenAs(path, &status);
  // The file just written, untouched since: it holds the bag's words, and
  // reading them would only find that again.
  if (written != nullptr && written->placed && fileStateStamp::of(written->status) == seen.stamp) {
    noteBagHolds(seen, words.size(), true);
    return fileOutcome::success(path.name);
  }
  // After a good write the file holds the bag's own words, so they are
  // compared rather than built again; only where the file differs (an old
  // file kept, or another program's change) are its words read in anew.
  std::size_t matching = 0;
  bool differs = false;
  std::vector<std::string> differentRest;
  stepOutcome readToTheEnd;
  try {
    readToTheEnd = forEachWordIn(syncFileIn.get(), [&](const char* wordStart, std::size_t length) {
      if (!differs) {
        if (matching < words.size() && words[matching].size() == length &&
            std::memcmp(words[matching].data(), wordStart, length) == 0) {
          ++matching;
          return;
        }
        differs = true;
      }
      differentRest.emplace_back(wordStart, length);
    });
  } catch (const std::exception&) {
    std::vector<std::string>().swap(differentRest);
    // What the bag and the file hold is no longer known; the next action
    // reads the file anew.
    lastSeen.known = false;
    return fileOutcome::failed(fileFailure::notRead, path.name, ENOMEM);
  }
  if (!readToTheEnd) return fileOutcome::failed(fileFailure::notRead, path.name, readToTheEnd);
  words.erase(words.begin() + static_cast<std::ptrdiff_t>(matching), words.end());
  addAtTheEnd(words, differentRest);
  noteBagHolds(seen, words.size(), true);
  return fileOutcome::success(path.name);
}
