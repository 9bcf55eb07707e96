// The commands' bag, left in its file, over any bytes as a bag file.
//
// The first byte picks how many words are drawn and the layout, the next
// four the seed, and the byte after them where the rest splits into the bag
// file and a file to add.
//
// Properties:
// - count counts the words of the plain split of the bag file.
// - A draw streamed from the file and committed by the action path leaves the
//   same words in the bag, in the same order, and the same output, byte for
//   byte, as the in-memory bag that draws with the same seed and is written
//   back; and what it keeps for undo, put back into the bag file, gives the
//   old bag file byte for byte.
// - An add streamed into the file keeps the old bytes, puts one blank after
//   them where they end inside a word and words follow, and then the added
//   words each with one blank: the words of menu A in the same order.
// - Words read in pieces join up to the words of the plain split.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bagAction.h"
#include "capturedBag.h"
#include "fuzzSupport.h"
#include "keptDraw.h"
#include "lextumbler.h"
#include "recordedReport.h"
#include "streamedAppend.h"
#include "streamedDraw.h"
#include "wordLayouts.h"
#include "wordLists.h"
#include "wordReading.h"

namespace {

struct fuzzedBag {
  int wanted = 0;
  bool tenToALine = false;
  unsigned seed = 0;
  std::string bag;
  std::string added;
};

fuzzedBag fuzzedBagOf(const std::string& bytes) {
  fuzzedBag taken;
  if (bytes.size() < 6) return taken;
  const auto byteAt = [&bytes](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  taken.wanted = byteAt(0) >> 1;
  taken.tenToALine = (byteAt(0) & 1) != 0;
  taken.seed =
      byteAt(1) | byteAt(2) << 8 | byteAt(3) << 16 | static_cast<unsigned>(byteAt(4)) << 24;
  const std::string rest = bytes.substr(6);
  const std::size_t split = rest.empty() ? 0 : byteAt(5) * rest.size() / 256;
  taken.bag = rest.substr(0, split);
  taken.added = rest.substr(split);
  return taken;
}

std::vector<std::string> wordsReadInPiecesFrom(const std::string& file) {
  const fileDescriptor opened = openForReading(file.c_str());
  std::vector<std::string> words;
  std::string word;
  const stepOutcome readThrough =
      forEachWordPieceIn(opened.get(), [&](const char* bytes, std::size_t length, bool endsWord) {
        word.append(bytes, length);
        if (!endsWord) return;
        words.push_back(word);
        word.clear();
      });
  require(readThrough.succeeded(), "reading a readable file in pieces succeeds");
  return words;
}

// The names of what draws kept for undo in folder.
std::vector<std::string> keptForUndoIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return names;
  for (dirent* entry; (entry = ::readdir(listing)) != nullptr;) {
    const std::string name = entry->d_name;
    if (name.find(".lextumbler-undo-") != std::string::npos) names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

void expectTheStreamedDrawOfTheInMemoryBag(const fuzzedBag& fuzzed, const std::string& folder) {
  const std::string memoryBag = folder + "/memory.txt";
  const std::string memoryOutput = folder + "/memory-output.txt";
  const std::string streamedBag = folder + "/streamed.txt";
  const std::string streamedOutput = folder + "/streamed-output.txt";
  ::unlink(memoryOutput.c_str());
  ::unlink(streamedOutput.c_str());
  writeFile(memoryBag, fuzzed.bag);
  writeFile(streamedBag, fuzzed.bag);

  std::ostringstream nowhere;
  lextumbler bag(nowhere, nowhere);
  lextumbler selected(nowhere, nowhere);
  bag.loadWords(memoryBag.c_str());
  std::srand(fuzzed.seed);
  require(bag.takeRandomWordsFromBag(fuzzed.wanted, selected), "the in-memory draw fits");
  require(fuzzed.tenToALine ? selected.saveFormatWords(memoryOutput.c_str())
                            : selected.saveWords(memoryOutput.c_str()),
          "the in-memory output is written");
  require(bag.syncResource(memoryBag.c_str()), "the in-memory bag is written back");

  // What an earlier input's draw kept for undo.
  for (const std::string& name : keptForUndoIn(folder)) ::unlink((folder + "/" + name).c_str());
  recordedReport report;
  std::size_t drawn = 0;
  {
    bagAction action(resolveBagPath(streamedBag), bagUse::changing, report.met);
    std::size_t wordCount = 0;
    require(action.countWordsOfFile(wordCount), "the streamed draw counts the file");
    streamedDraw draw(action.openedBagFile(), wordCount);
    std::srand(fuzzed.seed);
    draw.draw(fuzzed.wanted);
    drawDestination destination;
    destination.layout = fuzzed.tenToALine ? wordLayout::formatted() : wordLayout::plain();
    destination.firstName = streamedOutput;
    require(action.commitDraw(draw, destination), "the streamed draw commits");
    drawn = draw.drawnCount();
  }
  require(report.reports().empty(), "the streamed draw reports nothing");
  const std::string streamedBagAfter = readFile(streamedBag);
  require(splitAtWhiteSpace(streamedBagAfter) == splitAtWhiteSpace(readFile(memoryBag)),
          "the streamed draw leaves the same words");
  const std::vector<std::string> kept = keptForUndoIn(folder);
  require(kept.size() == (drawn > 0 ? 1u : 0u), "a draw that takes words keeps them for undo");
  if (drawn > 0) {
    keptDraw forUndo;
    require(keptDrawOf(readFile(folder + "/" + kept.front()), forUndo),
            "what the draw kept for undo reads back");
    std::string putBack = streamedBagAfter;
    for (auto piece = forUndo.pieces.rbegin(); piece != forUndo.pieces.rend(); ++piece) {
      require(piece->at <= putBack.size(), "each piece kept stands inside the bag");
      putBack.insert(static_cast<std::size_t>(piece->at), piece->bytes);
    }
    require(putBack == fuzzed.bag, "what the draw kept puts the old bag back");
  }
  require(readFile(streamedOutput) == readFile(memoryOutput),
          "the streamed draw writes the same output");
}

void expectTheStreamedAddOfMenuA(const fuzzedBag& fuzzed, const std::string& folder) {
  const std::string bagFile = folder + "/added-to.txt";
  const std::string addedFile = folder + "/added.txt";
  writeFile(bagFile, fuzzed.bag);
  writeFile(addedFile, fuzzed.added);
  const std::vector<std::string> addedWords = splitAtWhiteSpace(fuzzed.added);

  recordedReport report;
  {
    std::vector<addedInput> inputs;
    // As add --text: menu A adds files that hold NUL bytes too.
    copyPlace anyBytes;
    anyBytes.stopsAtNul = false;
    inputs.emplace_back(addedFile, anyBytes);
    bagAction action(resolveBagPath(bagFile), bagUse::changing, report.met);
    require(action.addWordsOfInputs(inputs), "the streamed add succeeds");
  }
  require(report.reports().empty(), "the streamed add reports nothing");
  const bool endsInAWord = !fuzzed.bag.empty() && !isWordSpace(fuzzed.bag.back());
  const std::string expected =
      fuzzed.bag + (endsInAWord && !addedWords.empty() ? " " : "") + plain(addedWords);
  require(readFile(bagFile) == expected, "the streamed add keeps the old bytes, then the words");

  std::ostringstream nowhere;
  lextumbler inMemory(nowhere, nowhere);
  writeFile(folder + "/menu-a.txt", fuzzed.bag);
  inMemory.loadWords((folder + "/menu-a.txt").c_str());
  inMemory.appendWords(addedFile.c_str());
  require(splitAtWhiteSpace(readFile(bagFile)) == wordsOf(inMemory),
          "the streamed add gives the words of menu A");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzzedBag fuzzed = fuzzedBagOf(std::string(reinterpret_cast<const char*>(data), size));
  const std::string folder = fuzzScratchFolder().path().string();
  const std::vector<std::string> words = splitAtWhiteSpace(fuzzed.bag);

  writeFile(folder + "/counted.txt", fuzzed.bag);
  recordedReport report;
  {
    bagAction action(resolveBagPath(folder + "/counted.txt"), bagUse::reading, report.met);
    std::size_t count = 0;
    require(action.countWordsOfFile(count) && count == words.size(),
            "count counts the words of the plain split");
  }
  require(report.reports().empty(), "count reports nothing");
  require(wordsReadInPiecesFrom(folder + "/counted.txt") == words,
          "words read in pieces join up to the plain split");

  // A command never draws from an empty bag.
  if (!words.empty()) expectTheStreamedDrawOfTheInMemoryBag(fuzzed, folder);
  expectTheStreamedAddOfMenuA(fuzzed, folder);
  return 0;
}
