// Following the symbolic links of a bag file by hand, as the kernel would
// with its guard for shared folders switched on.
//
// In a folder that everyone may write to and that has the sticky bit (like
// /tmp), anyone can plant a link under the bag's name that points at a file
// of the user running lextumbler. The kernel refuses to follow such a link
// for other users when fs.protected_symlinks is set; lextumbler follows the
// bag's links itself (to replace the file at their end), so it applies the
// same rule itself, whatever the sysctl says.
//
// Likewise a plain file planted there under the bag's name would be filled
// with the user's words and stay readable by whoever planted it. The kernel's
// fs.protected_regular stops only the creating open of such a file, which
// lextumbler never makes; so lextumbler applies that rule itself too.
#ifndef LEXTUMBLER_TRUSTED_LINKS_H
#define LEXTUMBLER_TRUSTED_LINKS_H

#include <sys/stat.h>

#include <string>

#include "stepOutcome.h"

// Sets target to the path that name finally stands for once its symbolic
// links are followed, also when that file does not exist yet. A link is
// followed only where the kernel's rule allows it: outside sticky,
// world-writable folders always; inside one only when the link belongs to
// the user running lextumbler or to the folder's owner. This holds for every
// link of a chain, and the file at its end is held to mayUseRegularFile.
// Fails with EACCES when a link is refused (target is then not set) or when
// the file at the end is (target is then that file), and with ELOOP when the
// chain is longer than the system itself would follow.
stepOutcome followTrustedLinks(const std::string& name, std::string& target);

// Whether the file whose status is file, found in folder, may be used as
// the bag: anything but a regular file may (other checks judge it); a
// regular file in a sticky, world-writable folder only when it belongs to
// the user running lextumbler or to the folder's owner; elsewhere always.
// A folder that cannot be looked at counts as such a folder.
bool mayUseRegularFile(const struct stat& file, const std::string& folder);

#endif
