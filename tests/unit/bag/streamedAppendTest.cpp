// An add that never reads the bag's words: the new bag file is the old one's
// bytes, a blank where they end inside a word, and the new words each with a
// blank; split into words it is what the in-memory bag holds after the same
// appends. Inputs that are not regular files are taken whole at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bagAction.h"
#include "blockWriter.h"
#include "capturedBag.h"
#include "recordedReport.h"
#include "scratchFolder.h"
#include "streamedAppend.h"
#include "systemCalls.h"
#include "wordLists.h"
#include "wordReading.h"

namespace {

// The bag file "thing3.txt", which may not exist, after the files named
// were added to it by the action path.
std::string bagAfterAdding(const std::vector<std::string>& names) {
  std::vector<addedInput> inputs;
  for (const std::string& name : names) inputs.emplace_back(name);
  recordedReport report;
  {
    bagAction action(resolveBagPath("thing3.txt"), bagUse::changing, report.met);
    EXPECT_TRUE(action.addWordsOfInputs(inputs));
  }
  EXPECT_EQ(report.reports(), std::vector<std::string>{});
  return readFile("thing3.txt");
}

wordList inMemoryAfterAdding(const std::vector<std::string>& names) {
  capturedBag bag;
  bag.bag.loadWords("thing3.txt");
  for (const std::string& name : names) bag.bag.appendWords(name.c_str());
  return bag.bag.words;
}

TEST(streamedAppendNewBag, KeepsTheOldBytesAndAddsTheWordsOfTheInMemoryBag) {
  const std::string longWord(wordReading::blockSize * 2 + 7, 'y');
  const struct {
    const char* label;
    std::string bag;  // "-" for no bag file
    std::vector<std::string> inputs;
    std::string expected;
  } cases[] = {
      {"after a blank", "one two ", {"alpha\n\tbeta  "}, "one two alpha beta "},
      {"inside a word", "one\ttwo", {" alpha beta"}, "one\ttwo alpha beta "},
      {"after a line end", "one\n", {"alpha"}, "one\nalpha "},
      {"empty bag", "", {"alpha"}, "alpha "},
      {"no bag file", "-", {"alpha", "beta gamma"}, "alpha beta gamma "},
      {"no new word", "one", {" \n ", ""}, "one"},
      {"a word longer than a read", "one", {"a " + longWord + " b"}, "one a " + longWord + " b "},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    scratchFolder here(scratchFolder::entered);
    if (test.bag != "-") writeFile("thing3.txt", test.bag);
    std::vector<std::string> names;
    for (const std::string& input : test.inputs) {
      names.push_back("input" + std::to_string(names.size()) + ".txt");
      writeFile(names.back(), input);
    }
    const wordList inMemory = inMemoryAfterAdding(names);
    const std::string written = bagAfterAdding(names);
    EXPECT_EQ(printable(written.substr(0, 200)), printable(test.expected.substr(0, 200)));
    EXPECT_TRUE(written == test.expected);
    EXPECT_TRUE(splitAtWhiteSpace(written) == inMemory);
  }
}

TEST(streamedAppendAddedInput, AFifoIsTakenWholeBeforeTheLockIntoAnUnnamedFileBesideTheBag) {
  // Larger than a pipe holds, and smaller.
  for (const std::size_t words : {3u, 400000u}) {
    SCOPED_TRACE(std::to_string(words) + " words");
    scratchFolder here(scratchFolder::entered);
    const scratchFolder bags;
    copyPlace besideTheBag;
    besideTheBag.folder = bags.path().string();
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    const std::string text = plain(numberedWords("word", static_cast<int>(words)));
    // A reader that never reads keeps what is written until the input opens;
    // the writer's end is open before the input is, and stays open until
    // the input reads, since an input opened on a FIFO without a writer
    // waits for the next one, as cat does.
    const fileDescriptor keepsTheBytes(::open("fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    fileDescriptor writerEnd(::open("fifo", O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_EQ(::fcntl(writerEnd.get(), F_SETFL, O_WRONLY), 0) << "writes that wait";
    const pid_t reader = static_cast<pid_t>(::syscall(SYS_gettid));
    std::thread fifoWriter([&text, &writerEnd, reader] {
      std::size_t written = 0;
      while (written < text.size()) {
        const ssize_t now = ::write(writerEnd.get(), text.data() + written, text.size() - written);
        if (now <= 0) break;
        written += static_cast<std::size_t>(now);
      }
      // The input waits for more: only now does the end come.
      waitUntilInSystemCall(reader, SYS_read);
      writerEnd.close();
    });
    std::vector<addedInput> inputs;
    inputs.emplace_back("fifo", besideTheBag);  // reads to the end the writer makes
    fifoWriter.join();
    EXPECT_EQ(bags.names(), std::vector<std::string>{}) << "the copy has a name";
    ASSERT_TRUE(inputs.front().openUnderTheLock());
    EXPECT_EQ(inputs.front().wordCount(), words);
    fileDescriptor newBag(::open("new.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    blockWriter newBagWriter(newBag.get());
    std::string failedInput;
    EXPECT_TRUE(writeWordsOfInputs(newBagWriter, inputs, failedInput));
    EXPECT_TRUE(newBagWriter.finish());
    EXPECT_TRUE(readFile("new.txt") == text);
  }
}

TEST(streamedAppendAddedInput, AnInputThatCannotBeReadSaysWhy) {
  scratchFolder here(scratchFolder::entered);
  ::mkdir("folder", 0700);
  for (const auto& [name, why] : {std::pair<std::string, int>{"missing.txt", ENOENT},
                                  std::pair<std::string, int>{"folder", EISDIR}}) {
    addedInput input(name);
    EXPECT_FALSE(input.openUnderTheLock()) << name;
    EXPECT_EQ(input.error(), why) << name;
  }
}

}  // namespace
