#include "drawTrace.h"

#include <cstring>

namespace {

constexpr int longestInt = 10;  // "2147483647"; counts and positions are never negative

// Writes a number that is not negative in decimal and returns the end: two
// digits at a time, from a table, behind a count of the digits.
char* writeDecimal(char* at, int number) {
  static constexpr char digitPairs[] =
      "00010203040506070809101112131415161718192021222324"
      "25262728293031323334353637383940414243444546474849"
      "50515253545556575859606162636465666768697071727374"
      "75767778798081828384858687888990919293949596979899";
  unsigned left = static_cast<unsigned>(number);
  int digits = 1;
  for (unsigned bound = 10; digits < longestInt && left >= bound; bound *= 10) ++digits;
  char* const end = at + digits;
  char* write = end;
  for (; left >= 100; left /= 100) {
    write -= 2;
    std::memcpy(write, digitPairs + std::size_t{2} * (left % 100), 2);
  }
  if (left >= 10) {
    std::memcpy(write - 2, digitPairs + std::size_t{2} * left, 2);
  } else {
    write[-1] = static_cast<char>('0' + left);
  }
  return end;
}

constexpr char countText[] = "number of available words = ";
constexpr char indexText[] = "\nindex = ";
constexpr std::size_t countLength = sizeof countText - 1;
constexpr std::size_t indexLength = sizeof indexText - 1;
constexpr std::size_t longestTraceOfADraw =
    countLength + indexLength + 2 * std::size_t{longestInt} + 1;

}  // namespace

// cppcheck-suppress uninitMemberVar ; a buffer, whose first used bytes alone are read
drawTrace::drawTrace(std::streambuf* out, int bagSize) : out(out) {
  sizeLength = static_cast<std::size_t>(writeDecimal(sizeDigits, bagSize) - sizeDigits);
}

void drawTrace::addDraw(int index) {
  if (out == nullptr) return;
  if (sizeof gathered - used < longestTraceOfADraw + sizeof sizeDigits) flush();
  char* at = gathered + used;
  std::memcpy(at, countText, countLength);
  at += countLength;
  std::memcpy(at, sizeDigits, sizeof sizeDigits);  // the whole array, of fixed size: cheaper
  at += sizeLength;
  std::memcpy(at, indexText, indexLength);
  at = writeDecimal(at + indexLength, index);
  *at++ = '\n';
  used = static_cast<std::size_t>(at - gathered);
  countDown();
}

void drawTrace::flush() {
  if (out != nullptr) out->sputn(gathered, static_cast<std::streamsize>(used));
  used = 0;
}

void drawTrace::countDown() {
  std::size_t digit = sizeLength;
  while (digit > 0 && sizeDigits[digit - 1] == '0') sizeDigits[--digit] = '9';
  if (digit == 0) return;  // it was 0: no draw follows
  --sizeDigits[digit - 1];
  if (sizeDigits[0] == '0' && sizeLength > 1) {
    std::memmove(sizeDigits, sizeDigits + 1, --sizeLength);
  }
}
