// SPDX-License-Identifier: Apache-2.0
// Splits a line into words at spaces, double quotes grouping and removed,
// as both a POSIX shell (for simple examples) and roff requests do:
// `.BR \-h ", " \-\-help` gives "\-h", ", " and "\-\-help".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tez::testing {

inline std::vector<std::string> quotedWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool inWord = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (c == ' ' && !quoted) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

}  // namespace tez::testing
