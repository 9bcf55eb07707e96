/*
 * Splits paths at their last slash and joins them again, by their text alone.
 */
#include "pathNames.h"

std::string folderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string pathInFolder(const std::string& folder, const std::string& name) {
  if (folder == ".") return name;
  // back() needs a folder that is not empty, which folderOf always gives.
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}
