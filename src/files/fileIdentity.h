// What tells one state of a file from another, for every look at the bag
// file that must notice a change: the bag's own record of what it read, and
// the last look before the bag is replaced.
#ifndef LEXTUMBLER_FILE_IDENTITY_H
#define LEXTUMBLER_FILE_IDENTITY_H

#include <sys/stat.h>

#include <string>

// What tells one state of a file from another: which file it is (device and
// inode), its size, and its modification and change times. Two looks at a
// file that give equal identities saw the same content.
struct fileIdentity {
  bool exists = false;  // the rest holds only where it exists
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long size = 0;
  long long modifiedSeconds = 0, modifiedNanoseconds = 0;
  long long changedSeconds = 0, changedNanoseconds = 0;

  bool operator==(const fileIdentity& other) const;
  bool operator!=(const fileIdentity& other) const { return !(*this == other); }
  static fileIdentity of(const struct stat& status);
  // The file that path names now, a link at its end not followed; one that
  // does not exist where the name leads nowhere (or cannot be looked at).
  static fileIdentity atName(const std::string& path);
};

#endif
