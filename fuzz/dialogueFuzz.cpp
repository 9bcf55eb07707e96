// The whole dialogue, over any bytes as standard input, in-process in a
// scratch folder that starts every run with the same bag and one more word
// file, words.txt.
//
// Properties:
// - The dialogue ends (libFuzzer's -timeout catches a hang), returns 0 and
//   says goodbye last.
// - No word is lost or duplicated. Let the folder's words be those of
//   thing3.txt and of every output file. Menu N moves words from the bag into
//   an output file, and a write-back only rewrites the bag, so neither changes
//   the folder's words; menu A adds the words of one file, as that file was
//   before the action. So after every action the folder's words (as
//   multisets) are either the same as before it, or the same plus exactly the
//   words of one file that was in the folder before it: thing3.txt itself,
//   words.txt, or an earlier output file. No other file can be named: an
//   input that holds a '/' is skipped, so every name stays inside the folder.
// - Nothing fails in this folder, so standard error holds nothing but
//   messages about names that no file answers to in menu A.
// - The folder ends with thing3.txt, words.txt unchanged, and output files
//   named from the clock; no temporary file stays behind.
//
// The actions are watched between reads: the input hands the dialogue one
// byte at a time, and before each byte, if the dialogue has printed anything
// since the last look, the folder is read again and compared. Each action
// ends with a question, so at most one action happens between two looks.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "dialogue.h"
#include "dialogueTexts.h"
#include "fuzzSupport.h"
#include "scratchFolder.h"
#include "wordLists.h"

namespace {

// At the default clock output files are defaultOutputName,
// TueMar051407092013LT.txt, then ...LT-2.txt, ...LT-3.txt and so on.
const std::string outputStem = "TueMar051407092013LT";
const std::string startingBag = "alpha beta gamma alpha delta epsilon ";
const std::string wordFile = "one two\ttwo\r\nthree\n";

// Doubling the bag again and again (menu A with thing3.txt) or making output
// file after output file would only slow the run down; past these bounds the
// input is taken to end, which the dialogue must handle at any question.
constexpr std::size_t mostWords = 4000;
constexpr std::size_t mostFiles = 40;

struct folderState {
  // Every file in the folder, and the words of thing3.txt and the output
  // files together; each list sorted, as a multiset.
  std::map<std::string, wordList> wordsOfFile;
  wordList folderWords;
};

wordList sorted(wordList words) {
  std::sort(words.begin(), words.end());
  return words;
}

wordList together(const wordList& some, const wordList& more) {
  wordList all;
  std::merge(some.begin(), some.end(), more.begin(), more.end(), std::back_inserter(all));
  return all;
}

folderState look() {
  folderState state;
  for (const std::string& name : fuzzScratchFolder().names()) {
    wordList words = sorted(splitAtWhiteSpace(readFile(name)));
    if (name != "words.txt") state.folderWords = together(state.folderWords, words);
    state.wordsOfFile[name] = std::move(words);
  }
  return state;
}

void requireNoWordLostOrDuplicated(const folderState& before, const folderState& after) {
  if (after.folderWords == before.folderWords) return;
  for (const auto& [name, words] : before.wordsOfFile) {
    if (after.folderWords == together(before.folderWords, words)) return;
  }
  require(false, "an action leaves the folder's words as they were, or adds one file's words");
}

bool isOutputFileName(const std::string& name) {
  if (name == outputStem + ".txt") return true;
  const std::string prefix = outputStem + "-";
  if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < prefix.size() + 5) return false;
  const std::string number = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  return name.compare(name.size() - 4, 4, ".txt") == 0 && number[0] != '0' && number != "1" &&
         std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool onlyMessagesAboutMissingFiles(const std::string& errors) {
  const std::string head = "for some reason the file ";
  const std::string tail = " cannot be opened to append \n";
  for (std::size_t at = 0; at < errors.size();) {
    const std::size_t end = errors.find(tail, at);
    if (errors.compare(at, head.size(), head) != 0 || end == std::string::npos) return false;
    at = end + tail.size();
  }
  return true;
}

// Hands the dialogue its input one byte at a time, and asks beforeEachByte
// whether to go on; once it says no, the input has ended.
class watchedInput : public std::streambuf {
 public:
  watchedInput(const std::string& bytes, std::function<bool()> beforeEachByte)
      : bytes(bytes), beforeEachByte(std::move(beforeEachByte)) {}

 protected:
  int_type underflow() override {
    if (next == bytes.size() || !beforeEachByte()) {
      next = bytes.size();
      return traits_type::eof();
    }
    current = bytes[next++];
    setg(&current, &current, &current + 1);
    return traits_type::to_int_type(current);
  }

 private:
  const std::string& bytes;
  std::function<bool()> beforeEachByte;
  std::size_t next = 0;
  char current = 0;
};

void startFolder() {
  for (const std::string& name : fuzzScratchFolder().names()) ::unlink(name.c_str());
  writeFile(resourceName, startingBag);
  writeFile("words.txt", wordFile);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.find('/') != std::string::npos) return -1;
  // The dialogue works in the working folder; libFuzzer reads and writes its
  // corpus by the names it was given, relative to the folder it started in.
  // Each run therefore goes into the scratch folder and comes back out.
  const enteredFolder inside(fuzzScratchFolder().path());
  startFolder();

  std::ostringstream out;
  std::ostringstream err;
  folderState last = look();
  std::streamoff printedAtLastLook = 0;
  watchedInput input(bytes, [&] {
    const std::streamoff printed = std::streamoff(out.tellp()) + std::streamoff(err.tellp());
    if (printed == printedAtLastLook) return true;
    printedAtLastLook = printed;
    folderState now = look();
    requireNoWordLostOrDuplicated(last, now);
    last = std::move(now);
    return last.folderWords.size() <= mostWords && last.wordsOfFile.size() <= mostFiles;
  });
  std::istream in(&input);
  console theConsole{in, out, err, [] { return defaultClockTime; }};
  require(runDialogue(theConsole) == 0, "the dialogue returns 0");

  const folderState end = look();
  requireNoWordLostOrDuplicated(last, end);
  const std::string printed = out.str();
  require(printed.size() >= goodbye.size() &&
              printed.compare(printed.size() - goodbye.size(), goodbye.size(), goodbye) == 0,
          "the dialogue says goodbye last");
  require(onlyMessagesAboutMissingFiles(err.str()),
          "standard error holds only messages about names that no file answers to");
  require(end.wordsOfFile.count("thing3.txt") == 1, "the bag's file stays");
  require(readFile("words.txt") == wordFile, "a file that is appended is not changed");
  for (const auto& entry : end.wordsOfFile) {
    const std::string& name = entry.first;
    require(name == "thing3.txt" || name == "words.txt" || isOutputFileName(name),
            "the folder holds the bag, words.txt and output files, and nothing else");
  }
  return 0;
}
