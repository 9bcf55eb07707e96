// Output held back while an action holds the bag's lock reaches each stream
// whole and in the order written, relative to the other stream too.
#include <gtest/gtest.h>

#include <ostream>
#include <streambuf>
#include <string>

#include "heldBackOutput.h"

namespace {

// A stream's descriptor, as the test sees it: every byte handed on, tagged
// with its stream, in one record shared by both.
class recordingBuffer : public std::streambuf {
 public:
  recordingBuffer(std::string& record, char tag) : record(record), tag(tag) {}

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      record += tag;
      record += traits_type::to_char_type(c);
    }
    return traits_type::not_eof(c);
  }

 private:
  std::string& record;
  char tag;
};

void speak(std::ostream& out, std::ostream& err) {
  out << "number of available words = 3\nindex = 1\n";
  err << "for some reason the file x cannot be opened " << std::flush;
  out << "The bag of words now contains: 2 words." << std::endl;
  err << "late" << std::endl;
}

TEST(heldBackOutputPassingOn, HandsOnTheSameBytesInTheSameOrderOnlyWhenItGoes) {
  std::string direct;
  recordingBuffer directOut(direct, 'o');
  recordingBuffer directErr(direct, 'e');
  std::ostream out(&directOut);
  std::ostream err(&directErr);
  speak(out, err);

  std::string held;
  recordingBuffer heldOut(held, 'o');
  recordingBuffer heldErr(held, 'e');
  out.rdbuf(&heldOut);
  err.rdbuf(&heldErr);
  {
    const heldBackOutput heldBack(out, err);
    speak(out, err);
    EXPECT_EQ(held, "");
  }
  EXPECT_EQ(held, direct);
  EXPECT_EQ(out.rdbuf(), &heldOut);
  EXPECT_EQ(err.rdbuf(), &heldErr);
}

}  // namespace
