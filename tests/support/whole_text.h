// SPDX-License-Identifier: Apache-2.0
// Whole-text comparison for texts whose every byte is the point (a frame,
// a report, a listing): on a difference the failure shows a line diff, with
// escape codes and carriage returns spelled out and trailing blanks marked,
// instead of two walls of text.
//   EXPECT_TEXT_EQ(expected, actual);
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tez::testing {

// A line as the diff shows it: ESC as "\e", a carriage return as "\r", a
// tab as "\t", other control bytes as "\xNN", and each trailing blank as "·".
inline std::string visibleLine(std::string_view line) {
  std::size_t end = line.size();
  while (end > 0 && line[end - 1] == ' ') --end;
  std::string out;
  for (std::size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == 0x1B) {
      out += "\\e";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  for (std::size_t i = end; i < line.size(); ++i) out += "·";
  return out;
}

// The lines of a text; a text ending in a newline has an empty last line,
// so a missing or extra final newline shows in the diff.
inline std::vector<std::string_view> diffLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// A line diff of two texts ("  " same, "- " expected only, "+ " actual
// only), three lines of context around each change.
inline std::string lineDiff(std::string_view expected, std::string_view actual) {
  const std::vector<std::string_view> a = diffLines(expected);
  const std::vector<std::string_view> b = diffLines(actual);
  // Longest common subsequence from the end, so the walk below goes forward.
  std::vector<std::vector<std::size_t>> common(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    }
  }
  struct Row {
    char mark;
    std::string_view line;
  };
  std::vector<Row> rows;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      rows.push_back({' ', a[i++]});
      ++j;
    } else if (i < a.size() && (j == b.size() || common[i + 1][j] >= common[i][j + 1])) {
      rows.push_back({'-', a[i++]});
    } else {
      rows.push_back({'+', b[j++]});
    }
  }
  constexpr std::size_t kContext = 3;
  std::vector<bool> shown(rows.size(), false);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].mark == ' ') continue;
    const std::size_t from = r >= kContext ? r - kContext : 0;
    for (std::size_t k = from; k < std::min(rows.size(), r + kContext + 1); ++k) shown[k] = true;
  }
  std::string out;
  bool skipped = false;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (!shown[r]) {
      if (!skipped) out += "  ⋮\n";
      skipped = true;
      continue;
    }
    skipped = false;
    out += fmt::format("{} {}\n", rows[r].mark, visibleLine(rows[r].line));
  }
  return out;
}

// The predicate behind EXPECT_TEXT_EQ.
inline ::testing::AssertionResult sameText(const char* expectedExpression, const char* actualExpression,
                                           std::string_view expected, std::string_view actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  std::string note;
  if (expected.ends_with('\n') != actual.ends_with('\n')) {
    note = expected.ends_with('\n') ? "(only the expected text ends with a newline)\n"
                                    : "(only the actual text ends with a newline)\n";
  }
  return ::testing::AssertionFailure() << actualExpression << " is not the text of " << expectedExpression
                                       << " (- expected, + actual):\n"
                                       << lineDiff(expected, actual) << note;
}

}  // namespace tez::testing

#define EXPECT_TEXT_EQ(expected, actual) EXPECT_PRED_FORMAT2(::tez::testing::sameText, expected, actual)
#define ASSERT_TEXT_EQ(expected, actual) ASSERT_PRED_FORMAT2(::tez::testing::sameText, expected, actual)
