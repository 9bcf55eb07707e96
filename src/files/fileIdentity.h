// Which file a look saw, and which state of it: the identity that tells one
// file from another whatever its name or content, and the state stamp that
// every look at the bag file that must notice a change compares (the bag's
// own record of what it read, and the last look before the bag is replaced).
#ifndef LEXTUMBLER_FILE_IDENTITY_H
#define LEXTUMBLER_FILE_IDENTITY_H

#include <sys/stat.h>

#include <string>

// Which file it is: its device and inode. Two looks with equal identities
// saw the same file, under whatever name and with whatever content. A
// remount or a reboot may change the device of the same file.
struct fileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;

  bool operator==(const fileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator!=(const fileIdentity& other) const { return !(*this == other); }
  static fileIdentity of(const struct stat& status) {
    fileIdentity identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    return identity;
  }
};

// What tells one state of a file from another: its identity, its size, and
// its modification and change times. Two looks at a file that give equal
// stamps saw the same content.
struct fileStateStamp {
  bool exists = false;  // the rest holds only where it exists
  fileIdentity identity;
  long long size = 0;
  long long modifiedSeconds = 0, modifiedNanoseconds = 0;
  long long changedSeconds = 0, changedNanoseconds = 0;

  bool operator==(const fileStateStamp& other) const;
  bool operator!=(const fileStateStamp& other) const { return !(*this == other); }
  static fileStateStamp of(const struct stat& status);
  // The file that path names now, a link at its end not followed; one that
  // does not exist where the name leads nowhere (or cannot be looked at).
  static fileStateStamp atName(const std::string& path);
};

#endif
