// Counting the words that a run leaves in its files, to tell whether any
// word was lost or doubled on the way between the bag and the outputs.
#pragma once

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace wordTally {

// How often each word stands in the text, by the reading rule.
inline std::map<std::string, int> wordCountsOf(const std::string& text) {
  std::map<std::string, int> counts;
  std::istringstream reader(text);
  for (std::string word; reader >> word;) ++counts[word];
  return counts;
}

// An output file's name: the time stamp, "LT", and for all but the first
// output of that second "-2", "-3"...
inline bool isOutputName(const std::string& name) {
  static const std::regex outputName("[A-Z][a-z]{2}[A-Z][a-z]{2}[0-9]{12,}LT(-[0-9]+)?\\.txt");
  return std::regex_match(name, outputName);
}

// How the words found in the files differ from those that went in, each
// word having gone in once.
struct wordBalance {
  long long lost = 0;     // in no file
  long long doubled = 0;  // copies beyond the first
  long long foreign = 0;  // words that never went in
};

inline wordBalance balanceOf(const std::set<std::string>& wentIn,
                             const std::map<std::string, int>& foundCounts) {
  wordBalance balance;
  for (const std::string& word : wentIn) {
    const auto found = foundCounts.find(word);
    if (found == foundCounts.end()) {
      ++balance.lost;
    } else {
      balance.doubled += found->second - 1;
    }
  }
  for (const auto& [word, count] : foundCounts)
    if (wentIn.count(word) == 0) balance.foreign += count;
  return balance;
}

}  // namespace wordTally
