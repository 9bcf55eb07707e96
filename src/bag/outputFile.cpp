#include "outputFile.h"

#include <sys/stat.h>

#include <cstdio>

std::string timeStamp(std::time_t now) {
  static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return std::to_string(now);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%s%s%02d%02d%02d%02d%d", weekdays[local.tm_wday],
                months[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                local.tm_year + 1900);
  return stamp;
}

std::string outputFileNameFor(std::time_t now) { return timeStamp(now) + "LT.txt"; }

accessToGive outputAccessFor(const bagPath& bag) {
  if (!bag.linksFollowed()) return accessToGive(0600);
  struct stat status {};
  if (::stat(bag.target.c_str(), &status) != 0) return accessToGive();
  accessToGive access(status.st_mode & 0666);
  access.group = status.st_gid;
  // With an ACL, the group bits are only its mask: users and groups that
  // the bag names, and its owning group, may have less.
  access.accessControlList = accessControlListOf(bag.target);
  return access;
}

bool isMarkedName(const std::string& name) {
  const std::string base =
      name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  if (base.empty() || base.front() != '.') return false;
  const auto endsWith = [&base](const std::string& end) {
    return base.size() > end.size() && base.compare(base.size() - end.size(), end.size(), end) == 0;
  };
  return base.find(".lextumbler-temp-") != std::string::npos || endsWith(".lextumbler-prepared") ||
         endsWith(".lextumbler-commit");
}
