#include "heldBackOutput.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <ios>
#include <streambuf>
#include <string>
#include <vector>

namespace {

// One stretch of output written to one stream without the other's between.
struct piece {
  std::streambuf* to;
  std::string bytes;
};

// Keeps what is written to it as pieces of the shared list, for to.
class keepingBuffer : public std::streambuf {
 public:
  keepingBuffer(std::vector<piece>& pieces, std::streambuf* to) : pieces(pieces), to(to) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    keep(&byte, 1);
    return c;
  }
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    keep(bytes, count);
    return count;
  }

 private:
  void keep(const char* bytes, std::streamsize count) {
    if (pieces.empty() || pieces.back().to != to) pieces.push_back(piece{to, std::string()});
    pieces.back().bytes.append(bytes, static_cast<std::size_t>(count));
  }

  std::vector<piece>& pieces;
  std::streambuf* to;
};

}  // namespace

struct heldBackOutput::keptOutput {
  keptOutput(std::ostream& out, std::ostream& err)
      : out(out),
        err(err),
        outBefore(out.rdbuf()),
        errBefore(err.rdbuf()),
        outState(out.rdstate()),
        errState(err.rdstate()),
        keepingOut(pieces, outBefore),
        keepingErr(pieces, errBefore) {}

  std::ostream& out;
  std::ostream& err;
  std::streambuf* const outBefore;
  std::streambuf* const errBefore;
  // Swapping a stream's buffer clears its state; a stream that had failed
  // must still tell so afterwards.
  std::ios::iostate outState;
  std::ios::iostate errState;
  std::vector<piece> pieces;
  keepingBuffer keepingOut;
  keepingBuffer keepingErr;
};

heldBackOutput::heldBackOutput(std::ostream& out, std::ostream& err, bool holdBack) {
  if (!holdBack) return;
  kept.reset(new keptOutput(out, err));
  // What the streams still buffer was written before: it goes first.
  out.flush();
  err.flush();
  out.rdbuf(&kept->keepingOut);
  err.rdbuf(&kept->keepingErr);
}

heldBackOutput::~heldBackOutput() {
  if (!kept) return;
  release();
  kept->out.rdbuf(kept->outBefore);
  kept->err.rdbuf(kept->errBefore);
  kept->out.setstate(kept->outState);
  kept->err.setstate(kept->errState);
}

void heldBackOutput::release() {
  if (!kept) return;
  // Each piece reaches its descriptor before the next, as a stream tied to
  // the other, or one written unbuffered, would have had it.
  for (const piece& each : kept->pieces) {
    if (each.to == nullptr) continue;
    const auto size = static_cast<std::streamsize>(each.bytes.size());
    const bool handedOn =
        each.to->sputn(each.bytes.data(), size) == size && each.to->pubsync() == 0;
    if (!handedOn)
      (each.to == kept->outBefore ? kept->outState : kept->errState) |= std::ios::badbit;
  }
  kept->pieces.clear();
}

bool writesNeverWaitOnAReader(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  return S_ISREG(status.st_mode) ||
         (S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3));  // /dev/null
}
