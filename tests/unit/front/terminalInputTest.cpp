// What the terminal's input offers, in process: the names that Tab offers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "capturedBag.h"
#include "dialogue.h"
#include "dialogueTexts.h"
#include "programRun.h"
#include "scratchFolder.h"
#include "terminalInput.h"
#include "wordLists.h"

// Completes a typed path against a folder of prepared entries and compares the whole list, so
// extra names, missing names and a changed order fail alike. Directories, and links that lead to
// one, are offered with a trailing slash, while a link to a file is offered bare. Names with a
// blank or a tab are left out, and a name starting with a dot appears when the last part typed
// starts with one.
TEST(terminalInputFileNameCompletions, OfferWhatTheAnswerReaderCanTakeAlongTheTypedPath) {
  scratchFolder here(scratchFolder::entered);
  for (const char* name : {"alpha.txt", "alpine.txt", ".hidden", "with blank.txt", "tab\tname"})
    writeFile(name, "");
  ASSERT_EQ(::mkdir("alps", 0755), 0);
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  writeFile("sub/inner.txt", "");
  writeFile("sub/.dot", "");
  ASSERT_EQ(::symlink("alps", "link"), 0);
  ASSERT_EQ(::symlink("alpha.txt", "fileLink"), 0);
  // Ends in "al" so that the offers must keep the whole typed folder in front.
  const std::string absolute = here.path().string() + "/al";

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
