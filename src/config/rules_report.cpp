// SPDX-License-Identifier: Apache-2.0
#include "config/rules_report.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "console/color.h"
#include "console/layout.h"

namespace tez::config {
namespace {

// Draws the configured rules as a three-column box table, in one form for the console and one for
// the log. Both builders turn the rules into text rows with rowsOf, size the columns with widest
// and then lay out borders and cells. The console form measures bytes, may narrow its two text
// columns and wraps the cells; the log form measures characters and keeps each rule on one line.
constexpr std::string_view kHeading = "   Rules (the first whose Match fits a file decides it):";
constexpr int kAssumedColumns = 90;
// The frame of three columns, " │ a │ b │ c │", takes 11 terminal columns.
constexpr int kFrameColumns = 11;
// Both minimums are the length of the column's title, so a narrowed or empty column still holds
// its heading.
constexpr int kMinMatchWidth = 5;     // "Match"
constexpr int kMinSettingsWidth = 8;  // "Settings"

// One rule as cell text, built before any width is known, since the widths come from the longest
// cells.
struct Row {
  std::string position;
  std::string match;
  std::string settings;
};

std::vector<Row> rowsOf(const std::vector<Rule>& rules) {
  std::vector<Row> rows;
  rows.reserve(rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    rows.push_back(
        {std::to_string(i + 1), fmt::format("{}", fmt::join(rules[i].Match, ", ")), ruleSettingsText(rules[i])});
  }
  return rows;
}

// Width of one column, picked by member pointer: the largest measured cell, but no less than
// `least`, which leaves room for the title.
template <class Measure>
int widest(const std::vector<Row>& rows, std::string Row::*column, int least, Measure measure) {
  std::size_t widest = static_cast<std::size_t>(least);
  for (const Row& row : rows) widest = std::max(widest, measure(row.*column));
  // Capped while still a size_t, so the cast to int cannot overflow.
  return static_cast<int>(std::min<std::size_t>(widest, 1U << 30));
}

std::size_t bytes(const std::string& text) { return text.size(); }
std::size_t characters(const std::string& text) { return utf8::count(text); }

// Pads to a count of characters, as the log's settings table is measured.
std::string padChars(std::string_view text, int width) {
  const auto count = static_cast<long>(utf8::count(text));
  std::string out(text);
  // Text already at or over the width is returned whole, never cut.
  if (count < width) out.append(static_cast<std::size_t>(width - count), ' ');
  return out;
}

}  // namespace

std::string buildConsoleRulesTable(const std::vector<Rule>& rules, std::optional<int> columns) {
  if (rules.empty()) return "";
  const std::vector<Row> rows = rowsOf(rules);
  const int positionWidth = widest(rows, &Row::position, 1, bytes);
  int matchWidth = widest(rows, &Row::match, kMinMatchWidth, bytes);
  int settingsWidth = widest(rows, &Row::settings, kMinSettingsWidth, bytes);
  // A missing, zero or negative width counts as unknown.
  const int terminal = columns.value_or(0) > 0 ? columns.value_or(0) : kAssumedColumns;
  // Too wide for the terminal: the settings give way first, then the
  // patterns, down to a third of the room each may keep.
  if (const int room = terminal - kFrameColumns - positionWidth; room > 0 && matchWidth + settingsWidth > room) {
    // With 90 columns and a one-digit position, room is 78 and the share 26. Widths 40 and 60
    // become 26 and 52; widths 50 and 30 become 48 and 30, as the patterns may use what the
    // settings leave.
    const int matchShare = std::max(kMinMatchWidth, room / 3);
    matchWidth = std::min(matchWidth, std::max(matchShare, room - settingsWidth));
    // The minimum outranks the room, so on a very narrow terminal the table can exceed it.
    settingsWidth = std::max(kMinSettingsWidth, room - matchWidth);
  }
  const std::array<int, 3> widths = {positionWidth, matchWidth, settingsWidth};

  std::string out = console::paint(console::kBoldGreen, std::string(kHeading)) + "\n";
  out += console::paint(console::kColorBold, console::makeLine(" ╭", "┬", "╮", widths)) + "\n";
  out +=
      console::paint(console::kColorBold, fmt::format(" │ {} │ {} │ {} │\n", console::padCell("#", positionWidth, true),
                                                      console::padCell("Match", matchWidth, true),
                                                      console::padCell("Settings", settingsWidth, true)));
  out += console::paint(console::kColorBold, console::makeLine(" ├", "┼", "┤", widths)) + "\n";
  for (const Row& row : rows) {
    const std::vector<std::string> match = console::wrapText(row.match, matchWidth);
    const std::vector<std::string> settings = console::wrapText(row.settings, settingsWidth);
    // The taller cell sets the row's height; the other is filled with blanks, and the position
    // shows on the first line only.
    const std::size_t lines = std::max(match.size(), settings.size());
    for (std::size_t j = 0; j < lines; ++j) {
      out += fmt::format(" │ {} │ {} │ {} │\n", console::padCell(j == 0 ? row.position : "", positionWidth, true),
                         console::padCell(j < match.size() ? match[j] : "", matchWidth, true),
                         console::padCell(j < settings.size() ? settings[j] : "", settingsWidth, true));
    }
  }
  out += console::paint(console::kColorBold, console::makeLine(" ╰", "┴", "╯", widths)) + "\n\n";
  return out;
}

std::vector<std::string> buildLogRulesTable(const std::vector<Rule>& rules) {
  if (rules.empty()) return {};
  const std::vector<Row> rows = rowsOf(rules);
  // Measured in characters because padChars pads by the same count; mixing the two measures would
  // shift the borders on non-ASCII patterns.
  const std::array<int, 3> widths = {widest(rows, &Row::position, 1, characters),
                                     widest(rows, &Row::match, kMinMatchWidth, characters),
                                     widest(rows, &Row::settings, kMinSettingsWidth, characters)};
  const auto line = [&](std::string_view left, std::string_view separator, std::string_view right) {
    return console::makeLine(" " + std::string(left), separator, right, widths);
  };
  const auto row = [&](std::string_view a, std::string_view b, std::string_view c) {
    return fmt::format(" │ {} │ {} │ {} │", padChars(a, widths[0]), padChars(b, widths[1]), padChars(c, widths[2]));
  };
  std::vector<std::string> messages;
  messages.emplace_back(kHeading);
  messages.push_back(line("┌", "┬", "┐"));
  messages.push_back(row("#", "Match", "Settings"));
  messages.push_back(line("├", "┼", "┤"));
  // No wrapping is needed, as each width covers its longest cell.
  for (const Row& r : rows) messages.push_back(row(r.position, r.match, r.settings));
  messages.push_back(line("└", "┴", "┘") + "\n");
  return messages;
}

}  // namespace tez::config
