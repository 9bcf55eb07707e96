/*
 * Takes stamps from stat results and compares them field by field, so one differing value makes
 * two looks unequal.
 */
#include "fileIdentity.h"

bool fileStateStamp::operator==(const fileStateStamp& other) const {
  // Setting a modification time back updates the change time, so that a same-size rewrite hidden
  // this way still differs.
  return exists == other.exists && identity == other.identity && size == other.size &&
         modifiedSeconds == other.modifiedSeconds &&
         modifiedNanoseconds == other.modifiedNanoseconds &&
         changedSeconds == other.changedSeconds && changedNanoseconds == other.changedNanoseconds;
}

fileStateStamp fileStateStamp::of(const struct stat& status) {
  fileStateStamp stamp;
  stamp.exists = true;
  stamp.identity = fileIdentity::of(status);
  stamp.size = status.st_size;
  stamp.modifiedSeconds = status.st_mtim.tv_sec;
  stamp.modifiedNanoseconds = status.st_mtim.tv_nsec;
  stamp.changedSeconds = status.st_ctim.tv_sec;
  stamp.changedNanoseconds = status.st_ctim.tv_nsec;
  return stamp;
}

fileStateStamp fileStateStamp::atName(const std::string& path) {
  struct stat status {};
  // Any lstat failure gives the default stamp, so two failed looks compare equal.
  return ::lstat(path.c_str(), &status) == 0 ? of(status) : fileStateStamp();
}
