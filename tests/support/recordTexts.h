// The records lextumbler keeps beside a bag, as a test forges them: what a
// disk holds after a power cut, or what a stranger plants.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The hash a record's fields are checked by (64-bit FNV-1a), as sixteen
// hexadecimal digits.
inline std::string recordChecksumOf(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

// The whole record of an add in place to the bag file of that inode, whose
// old end came after bytesBeforeEnd (its last 64 bytes, or all of them).
inline std::string appendRecordFor(unsigned long long inode, long long oldEnd,
                                   const std::string& bytesBeforeEnd) {
  const std::string last = bytesBeforeEnd.size() > 64
                               ? bytesBeforeEnd.substr(bytesBeforeEnd.size() - 64)
                               : bytesBeforeEnd;
  const std::string body = "file " + std::to_string(inode) + " " + std::to_string(oldEnd) + " " +
                           recordChecksumOf(last) + "\n";
  return "lextumbler append 1\nchecksum " + recordChecksumOf(body) + "\n" + body;
}
