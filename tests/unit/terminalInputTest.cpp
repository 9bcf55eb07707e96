// What the program does differently for a person at a terminal, in process:
// the names that Tab offers, and the line that names each draw's output file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "dialogue.h"
#include "dialogueTexts.h"
#include "terminalInput.h"
#include "capturedBag.h"
#include "programRun.h"
#include "scratchFolder.h"
#include "wordLists.h"

namespace {

// Tuesday 5 March 2013, 14:07:09 UTC.
constexpr std::time_t tuesdayAfternoon = 1362492429;

}  // namespace

TEST(fileNameCompletions, OfferWhatTheAnswerReaderCanTakeAlongTheTypedPath) {
  scratchFolder here(scratchFolder::entered);
  for (const char* name : {"alpha.txt", "alpine.txt", ".hidden", "with blank.txt", "tab\tname"})
    writeFile(name, "");
  ASSERT_EQ(::mkdir("alps", 0755), 0);
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  writeFile("sub/inner.txt", "");
  writeFile("sub/.dot", "");
  // One link leads to a folder and one to a file: the first is offered with a slash like a real
  // folder, the second without.
  ASSERT_EQ(::symlink("alps", "link"), 0);
  ASSERT_EQ(::symlink("alpha.txt", "fileLink"), 0);
  const std::string absolute = here.path().string() + "/al";

  // Names with a blank or a tab are never offered, even when their start is typed. Names with a
  // leading dot appear only once that dot is typed, in subfolders too. The typed folder part, "./"
  // or an absolute path, is kept in front of each offer.
  const struct {
    std::string typed;
    std::vector<std::string> offered;
  } cases[] = {
      {"al", {"alpha.txt", "alpine.txt", "alps/"}},
      {"alps", {"alps/"}},
      {"", {"alpha.txt", "alpine.txt", "alps/", "fileLink", "link/", "sub/"}},
      {".", {".hidden"}},
      {"li", {"link/"}},
      {"sub/", {"sub/inner.txt"}},
      {"sub/.", {"sub/.dot"}},
      {"./alp", {"./alpha.txt", "./alpine.txt", "./alps/"}},
      {absolute, {absolute + "pha.txt", absolute + "pine.txt", absolute + "ps/"}},
      {"with", {}},
      {"tab", {}},
      {"missing/", {}},
      {"alpha.txt/", {}},
      {"~", {}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(fileNameCompletions(test.typed), test.offered) << "typed: \"" << test.typed << "\"";
  }
}

TEST(outputFileNameLine, FollowsTheSizeLineOnlyWhenTheOutputWasWritten) {
  // This is tuesdayAfternoon written as Tue Mar 05 14 07 09 2013. It holds only in UTC, which is
  // why each case sets TZ before the dialogue runs.
  const std::string stamp = "TueMar051407092013";
  // With a single word in the bag, the only index that can be drawn is 0, so the text is fixed
  // although the draw is random.
  const std::string oneDraw = "number of available words = 1\nindex = 0\n" + bagRanEmpty;
  const struct {
    std::string answers;
    std::string takenName;  // an output file already there, or ""
    long fileSizeLimit;     // 0: no limit
    std::string nameLine;   // expected after the size line
  } cases[] = {
      {"N 1 n n", "", 0, "the words are in " + stamp + "LT.txt\n"},
      {"N 1 y n", stamp + "LT.txt", 0, "the words are in " + stamp + "LT-2.txt\n"},
      // Too long for the limit: the output is not written, the word stays.
      {"N 1 n n", "", 3, ""},
  };
  for (const auto& test : cases) {
    scratchFolder here(scratchFolder::entered);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    writeFile("thing3.txt", "sesquipedalian ");
    if (!test.takenName.empty()) writeFile(test.takenName, "earlier");
    // The file size limit is meant for the dialogue alone, so it runs in a child process and hands
    // its output back as a string.
    const std::string out = inChildProcess({false, test.fileSizeLimit}, [&] {
      std::istringstream in(test.answers);
      std::ostringstream out;
      std::ostringstream err;
      console io{in, out, err, [] { return tuesdayAfternoon; }, true};
      runDialogue(io);
      return out.str();
    });
    // An empty nameLine stands for an output that could not be written. The drawn word then stays
    // in the bag, so the size line says 1, not 0, and the continue question follows it directly.
    const std::size_t sizeAfter = test.nameLine.empty() ? 1 : 0;
    EXPECT_EQ(out, banner() + passHead(1) + countQuestion + formatQuestion + oneDraw +
                       sizeLine(sizeAfter) + test.nameLine + continueQuestion + goodbye)
        << test.answers << " with " << test.takenName;
  }
}
