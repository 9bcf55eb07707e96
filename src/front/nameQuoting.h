// File names as a person is shown them, at a terminal or in a message.
//
// A name may hold any byte but '/' and NUL, escape codes among them: shown
// as they are, they could set the window's title, clear the screen or move
// the cursor. So names are shown as coreutils shows them (ls at a terminal,
// the messages of rm or cat), in the form a shell would read back as the
// same name: a name of letters, digits and the like as it is; any other in
// single quotes, with each byte that cannot be shown as $'\t', $'\033' and
// so on.
#ifndef LEXTUMBLER_NAME_QUOTING_H
#define LEXTUMBLER_NAME_QUOTING_H

#include <locale.h>

#include <string>

// The name as shown to the user, whose character set (LC_ALL, LC_CTYPE or
// LANG) tells which bytes form printable characters: in UTF-8 "wörter.txt"
// stays as it is; in the C locale its ö is shown as $'\303\266'. Control
// bytes are escaped in every character set.
//
// The forms, as coreutils makes them:
//   plain.txt                      as it is
//   'a b'  '#x'  'a\b'             in single quotes, where a shell would
//                                  split or expand the bare name
//   "it's"                         in double quotes, where a single quote
//                                  is the only reason to quote
//   'it'\''s $x'                   a single quote among other reasons
//   'evil'$'\033'']2;'$'\a''.txt'  bytes that cannot be shown, escaped
//   ''                             the empty name
std::string quotedName(const std::string& name);

// As quotedName, for "lextumbler: NAME: cause": a name with ':' is quoted
// too, so that it cannot pass for the end of the name ('a:b').
std::string quotedNameInMessage(const std::string& name);

// As quotedName, but always in quotes, as coreutils shows an argument in a
// usage error: 'shuffle', 'a b', 'evil'$'\033''x'. The quote marks that
// such a message always had stay, and an argument's bytes are escaped as a
// name's are.
std::string quotedArgument(const std::string& argument);

// As above, in the character set of characters (LC_CTYPE is what counts);
// colonEndsName for a message.
std::string quotedName(const std::string& name, locale_t characters, bool colonEndsName);

#endif
