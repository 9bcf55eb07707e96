#include "stringThings.h"

#include <array>
#include <cstring>

std::string stringThings::replaceInString(
    // cppcheck-suppress passedByValue ; copies, as the class's interface gives them
    // NOLINTNEXTLINE(performance-unnecessary-value-param): the same
    std::string aString, std::string findThis, std::string replaceWithThis) {
  // An empty search text would match everywhere, forever.
  if (findThis.empty()) {
    return aString;
  }

  // Each match gives up only its first character, and the search resumes
  // behind the inserted text, which is where the untouched rest of aString
  // begins. So every search runs over aString as it came in, starting one
  // character after the previous match, and the result can be assembled
  // front to back instead of shifting the tail on every edit.
  std::string::size_type position = aString.find(findThis);
  if (position == std::string::npos) {
    return aString;
  }
  std::string edited;
  edited.reserve(aString.size() + replaceWithThis.size());
  std::string::size_type restStart = 0;
  while (position != std::string::npos) {
    edited.append(aString, restStart, position - restStart);
    edited += replaceWithThis;
    restStart = position + 1;
    position = aString.find(findThis, restStart);
  }
  edited.append(aString, restStart, std::string::npos);
  return edited;
}

std::string stringThings::ridOffWSpace(std::string theString) {
  return replaceInString(std::move(theString), " ", "");
}

std::string stringThings::removeCharsFromString(const std::string& str, const char* charsToRemove) {
  // One look-up per character of str, however long charsToRemove is.
  std::array<bool, 256> removed{};
  for (const char* c = charsToRemove; *c != '\0'; ++c) {
    removed[static_cast<unsigned char>(*c)] = true;
  }
  std::string kept;
  kept.reserve(str.size());
  for (char c : str) {
    if (!removed[static_cast<unsigned char>(c)]) {
      kept += c;
    }
  }
  return kept;
}

std::string stringThings::removeChars(const char* inString, const char* findThis) {
  const char dropped = findThis[0];
  std::string kept;
  kept.reserve(std::strlen(inString));
  for (const char* c = inString; *c != '\0'; ++c) {
    if (*c != dropped) {
      kept += *c;
    }
  }
  return kept;
}
