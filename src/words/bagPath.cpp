/*
 * A failed link walk becomes a code in the result, for the caller to check.
 */
#include "bagPath.h"

#include "trustedLinks.h"

bagPath resolveBagPath(const std::string& name) {
  bagPath path;
  path.name = name;
  const stepOutcome followed = followTrustedLinks(name, path.target);
  if (!followed) {
    path.refusal = followed.error();
    path.target = name;
  }
  return path;
}
