#include "bagPath.h"

#include <cerrno>

#include "trustedLinks.h"

bagPath resolveBagPath(const std::string& name) {
  bagPath path;
  path.name = name;
  if (!followTrustedLinks(name, path.target)) {
    path.refusal = errno;
    path.target = name;
  }
  return path;
}
