// Following the symbolic links of a bag file by hand, as the kernel would
// with its guard for shared folders switched on.
//
// In a folder that everyone may write to and that has the sticky bit (like
// /tmp), anyone can plant a link under the bag's name that points at a file
// of the user running lextumbler. The kernel refuses to follow such a link
// for other users when fs.protected_symlinks is set; lextumbler follows the
// bag's links itself (to replace the file at their end), so it applies the
// same rule itself, whatever the sysctl says.
#ifndef LEXTUMBLER_TRUSTED_LINKS_H
#define LEXTUMBLER_TRUSTED_LINKS_H

#include <string>

// Sets target to the path that name finally stands for once its symbolic
// links are followed, also when that file does not exist yet. A link is
// followed only where the kernel's rule allows it: outside sticky,
// world-writable folders always; inside one only when the link belongs to
// the user running lextumbler or to the folder's owner. This holds for every
// link of a chain.
// Returns false, with errno EACCES, when a link is refused, and with ELOOP
// when the chain is longer than the system itself would follow.
bool followTrustedLinks(const std::string& name, std::string& target);

#endif
