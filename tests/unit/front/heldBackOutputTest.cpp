// Output held back while an action holds the bag's lock reaches each stream
// whole and in the order written, relative to the other stream too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <streambuf>
#include <string>

#include "fileDescriptor.h"
#include "heldBackOutput.h"
#include "scratchFolder.h"

namespace {

// A stream's descriptor, as the test sees it: every byte handed on, tagged
// with its stream, in one record shared by both.
class recordingBuffer : public std::streambuf {
 public:
  // No put area is ever set, so the base class sends each character to overflow one at a time and
  // nothing waits inside this buffer.
  recordingBuffer(std::string& record, char tag) : record(record), tag(tag) {}

 protected:
  // Writing "ab" to the buffer tagged 'o' leaves "oaob", so comparing two records compares the
  // bytes, their stream and the order across both streams.
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      record += tag;
      record += traits_type::to_char_type(c);
    }
    // Anything but eof tells the stream that the write succeeded.
    return traits_type::not_eof(c);
  }

 private:
  std::string& record;
  char tag;
};

// Two streams whose bytes go to one record.
struct recordedConsole {
  // Declared first because both buffers keep a reference to it, as the streams below keep pointers
  // to the buffers.
  std::string record;
  recordingBuffer outBuffer{record, 'o'};
  recordingBuffer errBuffer{record, 'e'};
  std::ostream out{&outBuffer};
  std::ostream err{&errBuffer};
};

void speak(std::ostream& out, std::ostream& err) {
  out << "number of available words = 3\nindex = 1\n";
  err << "for some reason the file x cannot be opened " << std::flush;
  out << "The bag of words now contains: 2 words." << std::endl;
  err << "late" << std::endl;
}

TEST(heldBackOutputPassingOn, HandsOnTheSameBytesInTheSameOrderOnlyWhenItGoes) {
  recordedConsole direct;
  speak(direct.out, direct.err);
  std::ostream& out = direct.out;
  std::ostream& err = direct.err;

  std::string held;
  recordingBuffer heldOut(held, 'o');
  recordingBuffer heldErr(held, 'e');
  // From here the same two streams write to held, so direct.record stays as the reference.
  out.rdbuf(&heldOut);
  err.rdbuf(&heldErr);
  {
    const heldBackOutput heldBack(out, err);
    speak(out, err);
    EXPECT_EQ(held, "");
  }
  // The inner scope has ended, so destroying heldBack is what handed the bytes on.
  EXPECT_EQ(held, direct.record);
  EXPECT_EQ(out.rdbuf(), &heldOut);
  EXPECT_EQ(err.rdbuf(), &heldErr);
}

TEST(heldBackOutputPassingOn, OutputThatNeverWaitsIsNotHeldBack) {
  recordedConsole direct;
  speak(direct.out, direct.err);
  recordedConsole passedOn;
  // notHeld is still alive at the comparison, so bytes held back would be missing from
  // passedOn.record.
  const heldBackOutput notHeld(passedOn.out, passedOn.err, false);
  speak(passedOn.out, passedOn.err);
  EXPECT_EQ(passedOn.record, direct.record);
}

TEST(heldBackOutputPassingOn, OnlyRegularFilesAndTheNullDeviceNeverWaitOnAReader) {
  scratchFolder folder(scratchFolder::entered);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const fileDescriptor reader(ends[0]);
  const fileDescriptor writer(ends[1]);
  const fileDescriptor file(::open("out.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  const fileDescriptor null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  // Also a character device, like /dev/null, so a check that accepts character devices in general
  // would fail here.
  const fileDescriptor zero(::open("/dev/zero", O_WRONLY | O_CLOEXEC));
  const struct {
    const char* what;
    int fd;
    bool neverWaits;
  } cases[] = {{"a regular file", file.get(), true},
               {"/dev/null", null.get(), true},
               {"another device", zero.get(), false},
               {"a pipe", writer.get(), false},
               {"a closed descriptor", -1, false}};
  for (const auto& c : cases) EXPECT_EQ(writesNeverWaitOnAReader(c.fd), c.neverWaits) << c.what;
}

}  // namespace
