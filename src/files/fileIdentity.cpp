#include "fileIdentity.h"

bool fileIdentity::operator==(const fileIdentity& other) const {
  return exists == other.exists && device == other.device && inode == other.inode &&
         size == other.size && modifiedSeconds == other.modifiedSeconds &&
         modifiedNanoseconds == other.modifiedNanoseconds &&
         changedSeconds == other.changedSeconds && changedNanoseconds == other.changedNanoseconds;
}

fileIdentity fileIdentity::of(const struct stat& status) {
  fileIdentity identity;
  identity.exists = true;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  identity.size = status.st_size;
  identity.modifiedSeconds = status.st_mtim.tv_sec;
  identity.modifiedNanoseconds = status.st_mtim.tv_nsec;
  identity.changedSeconds = status.st_ctim.tv_sec;
  identity.changedNanoseconds = status.st_ctim.tv_nsec;
  return identity;
}

fileIdentity fileIdentity::atName(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? of(status) : fileIdentity();
}
