// A bag file's name with the file it finally stands for, its symbolic links
// followed once, for the whole of one action: the lock, the read and the
// write then all reach the same file, even if a link changes meanwhile.
#ifndef LEXTUMBLER_BAG_PATH_H
#define LEXTUMBLER_BAG_PATH_H

#include <string>

#include "pathNames.h"

// name: as the user gave it, the name the messages use; target: the file at
// the end of its links, name itself when a link was refused.
struct bagPath : namedFile {
  int refusal = 0;  // 0, or why a link was not followed: EACCES (untrusted), ELOOP

  bool linksFollowed() const { return refusal == 0; }
};

// Follows the links of name by the rule of trustedLinks.h. It is not an
// error if the file does not exist yet: target is then where it would be.
bagPath resolveBagPath(const std::string& name);

#endif
