#include "nameQuoting.h"

#include <ctype.h>
#include <wchar.h>
#include <wctype.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A run of bytes of a name that is shown as one: a character that can be
// shown, or bytes that cannot.
struct namePart {
  std::size_t start;
  std::size_t length;
  bool printable;
};

// Splits the name into characters, by the character set in force.
std::vector<namePart> partsOf(const std::string& name) {
  std::vector<namePart> parts;
  const bool multibyte = MB_CUR_MAX > 1;
  std::mbstate_t state{};
  for (std::size_t at = 0; at < name.size();) {
    const unsigned char byte = static_cast<unsigned char>(name[at]);
    if (byte < 0x80 || !multibyte) {
      parts.push_back({at, 1, ::isprint(byte) != 0});
      ++at;
      continue;
    }
    wchar_t character = 0;
    const std::size_t length = std::mbrtowc(&character, name.data() + at, name.size() - at, &state);
    if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
      // Not a character: this byte alone cannot be shown.
      state = std::mbstate_t{};
      parts.push_back({at, 1, false});
      ++at;
      continue;
    }
    parts.push_back({at, length, ::iswprint(static_cast<wint_t>(character)) != 0});
    at += length;
  }
  return parts;
}

// Bytes that a shell would split a bare word at, expand, or take as a
// command's syntax; '#' and '~' only at the start, '{' and '}' only alone.
// In a message, ':' too, which there ends the name.
bool needsQuotesFor(char c, std::size_t at, std::size_t nameLength, bool colonEndsName) {
  switch (c) {
    case ':':
      return colonEndsName;
    case '{':
    case '}':
      return nameLength == 1;
    case '#':
    case '~':
      return at == 0;
    default:
      return std::strchr(" '\\?!\"$&()*;<=>[^`|", c) != nullptr;
  }
}

// Characters that may stand between double quotes as they are.
bool fitsBetweenDoubleQuotes(const std::string& name, const namePart& part) {
  if (!part.printable) return false;
  if (part.length > 1) return true;
  const char c = name[part.start];
  if (::isalnum(static_cast<unsigned char>(c)) || std::strchr("%+,-./:]_@ '", c) != nullptr) {
    return true;
  }
  if (c == '#' || c == '~') return part.start == 0;
  if (c == '{' || c == '}') return name.size() == 1;
  return static_cast<unsigned char>(c) >= 0x80;
}

// The letter of the byte's C escape (\t for a tab), or NUL where it has none.
char escapeLetterOf(unsigned char byte) {
  static const char controls[] = "\a\b\f\n\r\t\v";
  static const char letters[] = "abfnrtv";
  const char* const found = byte != 0 ? std::strchr(controls, byte) : nullptr;
  return found != nullptr ? letters[found - controls] : '\0';
}

// The name in single quotes, the bytes that cannot be shown as $'...'.
// escapedBefore: whether the escaped form is taken to be open at the start,
// as coreutils takes it when it writes a name with a single quote a second
// time; escapedAfter: whether it is open at the end.
std::string inSingleQuotes(const std::string& name, const std::vector<namePart>& parts,
                           bool escapedBefore, bool& escapedAfter) {
  std::string shown = "'";
  bool escaped = escapedBefore;
  for (const namePart& part : parts) {
    if (!part.printable) {
      for (std::size_t at = part.start; at < part.start + part.length; ++at) {
        if (!escaped) shown += "'$'";
        escaped = true;
        const unsigned char byte = static_cast<unsigned char>(name[at]);
        shown += '\\';
        if (const char letter = escapeLetterOf(byte)) {
          shown += letter;
        } else {
          shown += static_cast<char>('0' + (byte >> 6));
          shown += static_cast<char>('0' + ((byte >> 3) & 7));
          shown += static_cast<char>('0' + (byte & 7));
        }
      }
      continue;
    }
    if (part.length == 1 && name[part.start] == '\'') {
      shown += "'\\''";
      escaped = false;
      continue;
    }
    if (escaped) shown += "''";
    escaped = false;
    shown.append(name, part.start, part.length);
  }
  escapedAfter = escaped;
  return shown + "'";
}

// Makes the character set of characters this thread's for as long as it
// lives.
class usingCharacters {
 public:
  explicit usingCharacters(locale_t characters) : previous(::uselocale(characters)) {}
  ~usingCharacters() { ::uselocale(previous); }
  usingCharacters(const usingCharacters&) = delete;
  usingCharacters& operator=(const usingCharacters&) = delete;

 private:
  locale_t previous;
};

// The user's character set, as the environment names it; the C locale's
// where it names none that this system has.
locale_t usersCharacters() {
  static const locale_t characters = [] {
    const locale_t found = ::newlocale(LC_CTYPE_MASK, "", locale_t(0));
    return found != locale_t(0) ? found : ::newlocale(LC_CTYPE_MASK, "C", locale_t(0));
  }();
  return characters != locale_t(0) ? characters : LC_GLOBAL_LOCALE;
}

}  // namespace

std::string quotedName(const std::string& name, locale_t characters, bool colonEndsName) {
  std::vector<namePart> parts;
  {
    const usingCharacters scope(characters);
    parts = partsOf(name);
  }
  bool needsQuotes = name.empty();
  bool hasSingleQuote = false;
  bool allFitDoubleQuotes = true;
  for (const namePart& part : parts) {
    const char c = name[part.start];
    needsQuotes = needsQuotes || !part.printable ||
                  (part.length == 1 && needsQuotesFor(c, part.start, name.size(), colonEndsName));
    hasSingleQuote = hasSingleQuote || (part.length == 1 && c == '\'');
    allFitDoubleQuotes = allFitDoubleQuotes && fitsBetweenDoubleQuotes(name, part);
  }
  if (!needsQuotes) return name;
  bool escapedAtTheEnd = false;
  std::string quoted = inSingleQuotes(name, parts, false, escapedAtTheEnd);
  if (!hasSingleQuote) return quoted;
  if (allFitDoubleQuotes) return "\"" + name + "\"";
  // coreutils looks through such a name once before it writes it, and
  // starts writing in the state that look ended in.
  return inSingleQuotes(name, parts, escapedAtTheEnd, escapedAtTheEnd);
}

std::string quotedName(const std::string& name) {
  return quotedName(name, usersCharacters(), false);
}

std::string quotedNameInMessage(const std::string& name) {
  return quotedName(name, usersCharacters(), true);
}

std::string quotedArgument(const std::string& argument) {
  const std::string shown = quotedName(argument);
  return shown == argument ? "'" + argument + "'" : shown;
}
