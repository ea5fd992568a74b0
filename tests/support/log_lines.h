// SPDX-License-Identifier: Apache-2.0
// Reads the application log's lines back without regular expressions (fast
// enough for a million lines): "[<stamp>]: <text>" in the log file and
// "[<stamp> Fallback]: <text>" on standard error, where <stamp> is
// "YYYY-MM-DD hh:mm:ss +hh:mm".
#pragma once

#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tez::testing {

inline bool isTimeStamp(std::string_view s) {
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd sdd:dd";
  if (s.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char shape = kShape[i];
    const char c = s[i];
    if (shape == 'd' && std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
    if (shape == 's' && c != '+' && c != '-') return false;
    if (shape != 'd' && shape != 's' && c != shape) return false;
  }
  return true;
}

// The text of a line of the given form, or nothing when the line is not of
// that form (a torn or glued line, or one of the other form).
inline std::optional<std::string_view> stampedLineText(std::string_view line, bool fallback) {
  constexpr std::size_t kStamp = 26;
  const std::string_view close = fallback ? " Fallback]: " : "]: ";
  if (line.size() < 1 + kStamp + close.size() || line[0] != '[') return std::nullopt;
  if (!isTimeStamp(line.substr(1, kStamp)) || line.substr(1 + kStamp, close.size()) != close) return std::nullopt;
  return line.substr(1 + kStamp + close.size());
}

// Calls `each(line)` for every "\n"-ended line of the text; a last piece
// without "\n" is passed too, so a torn end shows.
template <class Each>
void forEachLine(std::string_view text, Each&& each) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    each(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Every line of the text that holds `piece`.
inline std::vector<std::string> linesHolding(std::string_view text, std::string_view piece) {
  std::vector<std::string> found;
  forEachLine(text, [&](std::string_view line) {
    if (line.find(piece) != std::string_view::npos) found.emplace_back(line);
  });
  return found;
}

}  // namespace tez::testing
