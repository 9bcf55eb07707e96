// The word-file reading rule, over any bytes as a word file.
//
// Properties:
// - The words read are exactly those of a plain split of the bytes at the six
//   white-space bytes, in file order; so each is non-empty and free of them.
// - loadWords into an empty bag and appendWords behind a word already there
//   read the same words, and countWordsIn counts them.
// - Every way of counting word starts that the processor runs counts them
//   too, over the bytes whole and cut in two where the last byte says.
// - syncResource writes them in the resource layout, each followed by one
//   blank, and reads back the same list.
// - Handed over in small pieces, as a pipe or a slow disk may hand a file
//   over, the bytes still give the same words: a word that runs over the end
//   of one read is joined whole.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capturedBag.h"
#include "fileDescriptor.h"
#include "fuzzSupport.h"
#include "lextumbler.h"
#include "scratchFolder.h"
#include "wordLists.h"
#include "wordReading.h"

namespace {

std::vector<std::string> wordsReadFrom(int fd) {
  std::vector<std::string> words;
  const stepOutcome readToTheEnd = forEachWordIn(
      fd, [&](const char* word, std::size_t length) { words.emplace_back(word, length); });
  require(readToTheEnd.succeeded(), "reading a readable file succeeds");
  return words;
}

// A record socket hands over each piece that was sent as one read of its
// own. The piece lengths, 1 to 16 bytes, follow from the bytes themselves, so
// that the fuzzer steers where the reads end.
std::vector<std::string> wordsReadInPieces(const std::string& bytes) {
  int ends[2];
  require(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends) == 0, "a socket pair can be made");
  std::thread sender([&bytes, sending = ends[1]] {
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t length =
          std::min<std::size_t>(bytes.size() - at, 1 + static_cast<unsigned char>(bytes[at]) % 16);
      require(::send(sending, bytes.data() + at, length, 0) == static_cast<ssize_t>(length),
              "a piece can be sent whole");
      at += length;
    }
    ::shutdown(sending, SHUT_WR);
  });
  std::vector<std::string> words = wordsReadFrom(ends[0]);
  sender.join();
  ::close(ends[0]);
  ::close(ends[1]);
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string wordFile = fuzzScratchFolder() / "words";
  const std::string resourceFile = fuzzScratchFolder() / "thing3.txt";
  writeFile(wordFile, bytes);
  const std::vector<std::string> expected = splitAtWhiteSpace(bytes);

  std::ostringstream trace;
  std::ostringstream messages;
  lextumbler loaded(trace, messages);
  loaded.loadWords(wordFile.c_str());
  require(wordsOf(loaded) == expected, "loadWords reads the words of the plain split");
  for (const std::string& word : wordsOf(loaded)) {
    require(!word.empty() && word.find_first_of(" \t\n\v\f\r") == std::string::npos,
            "every word read is non-empty and free of white space");
  }

  lextumbler appended(trace, messages);
  appended.addOneWord("first");
  appended.appendWords(wordFile.c_str());
  std::vector<std::string> firstThenExpected{"first"};
  firstThenExpected.insert(firstThenExpected.end(), expected.begin(), expected.end());
  require(wordsOf(appended) == firstThenExpected, "appendWords adds the words behind the bag's");

  {
    const fileDescriptor file = openForReading(wordFile.c_str());
    std::size_t count = 0;
    require(countWordsIn(file.get(), count) && count == expected.size(),
            "countWordsIn counts the words of the plain split");
    require(wordsReadFrom(file.get()) == expected, "after counting, the file reads from its start");
  }
  const std::size_t cut = size == 0 ? 0 : data[size - 1] % (size + 1);
  for (const wordReading::wordStartCounter& way : wordReading::wordStartCountersHere()) {
    bool wordBefore = false;
    require(way.countStarts(bytes.data(), size, wordBefore) == expected.size(),
            "every way of counting counts the words of the plain split");
    wordBefore = false;
    const std::size_t beforeCut = way.countStarts(bytes.data(), cut, wordBefore);
    require(
        beforeCut + way.countStarts(bytes.data() + cut, size - cut, wordBefore) == expected.size(),
        "a count goes on over a cut, whatever the step that the cut falls in");
  }

  loaded.syncResource(resourceFile.c_str());
  require(readFile(resourceFile) == plain(expected),
          "the write-back writes each word followed by one blank");
  require(wordsOf(loaded) == expected, "the read-back gives the same list");

  require(wordsReadInPieces(bytes) == expected, "words that run over the end of a read stay whole");
  require(trace.str().empty() && messages.str().empty(), "reading and writing report nothing");
  return 0;
}
