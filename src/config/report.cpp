// SPDX-License-Identifier: Apache-2.0
#include "config/report.h"

#include <algorithm>
#include <array>
#include <iterator>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "base/utf8.h"
#include "console/badge.h"
#include "console/color.h"
#include "console/layout.h"
#include "config/rules_report.h"

namespace tez::config {
namespace {

using console::paint;

// Turns settled facts about the configuration into a framed table of source, key and value, once
// coloured for the terminal and once plain for the log. Both builders take field indices from
// shownFields and value texts from reportValues, and use one index for the name, the source and
// the value, so these sequences must stay in field order. The console variant fits the value
// column to the terminal and wraps long values; the log variant widens the column to the longest
// value instead. The merge rule, the rules table and the notices follow the table.
constexpr std::string_view kNoFileLine = " 📄 Config file: (no config file found) — Using defaults and CLI if given";
constexpr std::string_view kMergeRule = "Defaults ==> Config file ==> CLI (CLI always wins)";
constexpr std::string_view kNoticeTag = console::badgeText(console::Badge::notice);
constexpr std::string_view kNoticeCodes = console::kOrangeBold;
// buildLogReport draws its frame with literal runs of 10 and 24 dashes, which are these two widths
// plus a space on either side. A change here must be made there too.
constexpr int kSourceWidth = 8;
constexpr int kKeyWidth = 22;
// Source and key columns with their frame take 46 terminal columns.
constexpr int kFixedColumns = 46;
// Stands in when the terminal width is unknown or not positive: 90 less the 46 fixed columns
// leaves 44 for values.
constexpr int kAssumedColumns = 90;
// The heading "Value" has five characters, so a narrower column could not hold it.
constexpr int kMinValueWidth = 5;

std::string joined(const std::vector<std::string>& entries, std::string_view separator) {
  return fmt::format("{}", fmt::join(entries, separator));
}

std::string fileLines(const ReportFacts& facts) {
  if (!facts.location) return std::string(kNoFileLine);
  const std::string_view how =
      facts.location->source == LocationSource::configOption ? "from --config" : "auto-discovered";
  return fmt::format(" 📄 Config file: {}\n                            ({})", facts.location->path, how);
}

// Measures in bytes, which are never fewer than the code points, so a log value is not wider than
// its column; accented letters merely leave some spare room. The cap at 2^30 keeps the cast to int
// in range. With no values the result is 0, which the callers raise to kMinValueWidth.
int longestValue(const std::vector<std::string>& values) {
  std::size_t longest = 0;
  for (const std::string& value : values) longest = std::max(longest, value.size());
  return static_cast<int>(std::min<std::size_t>(longest, 1u << 30));
}

std::string colouredSource(ValueSource source) {
  switch (source) {
    case ValueSource::commandLine:
      return paint(console::kColorGreen, sourceLabel(source));
    case ValueSource::configFile:
      return paint(console::kColorYellow, sourceLabel(source));
    case ValueSource::defaults:
      // Leaves the switch for the cyan return below, which also serves a value outside the
      // enumerators, so no path ends without a result.
      break;
  }
  return paint(console::kColorCyan, sourceLabel(source));
}

// Pads to a count of characters (UTF-8 code points), never cutting, as the
// log table's fixed columns are measured.
std::string padChars(std::string_view text, int width) {
  // The count is signed so that a text longer than the column cannot wrap around to a huge
  // padding: 25 characters in a width of 22 skip the append and push the frame to the right.
  const auto characters = static_cast<long>(utf8::count(text));
  std::string out(text);
  if (characters < width) out.append(static_cast<std::size_t>(width - characters), ' ');
  return out;
}

// Expects uncoloured text, since padChars would count the characters of a colour code and pad too
// little.
std::string logRow(std::string_view source, std::string_view key, std::string_view value, int valueWidth) {
  return fmt::format(" │ {} │ {} │ {} │", padChars(source, kSourceWidth), padChars(key, kKeyWidth),
                     padChars(value, valueWidth));
}

}  // namespace

std::vector<std::string> reportValues(const ReportFacts& facts) {
  std::vector<std::string> values;
  values.reserve(kFieldCount);
  for (const Setting& setting : kSettings) {
    // The normalised path replaces the record's own LogFilePath. It takes the same place in the
    // result, so the indices of later settings do not shift.
    if (setting.field == Field::LogFilePath) {
      values.push_back(facts.logFilePath);
      continue;
    }
    // The visitor's branches must share one return type, hence the std::string around "true" and
    // "false". A list becomes one text, such as .log,.txt.
    values.push_back(
        std::visit(Overloaded{
                       [&](std::string Config::*member) { return facts.config.*member; },
                       [&](std::int64_t Config::*member) { return std::to_string(facts.config.*member); },
                       [&](bool Config::*member) { return std::string(facts.config.*member ? "true" : "false"); },
                       [&](std::vector<std::string> Config::*member) { return joined(facts.config.*member, ","); },
                   },
                   setting.member));
  }
  return values;
}

std::vector<std::size_t> shownFields(const ReportFacts& facts) {
  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    // Core fields are listed even at their default; a later field needs another source. If sources
    // were shorter than kFieldCount, at() would throw where [] would read past the end.
    if (i < kCoreFieldCount || facts.sources.at(i) != ValueSource::defaults) shown.push_back(i);
  }
  return shown;
}

std::string buildConsoleReport(const ReportFacts& facts, std::optional<int> columns) {
  const std::vector<std::size_t> shown = shownFields(facts);
  std::vector<std::string> values = reportValues(facts);
  std::vector<std::string> shownValues;
  shownValues.reserve(shown.size());
  // Only listed values are measured, so a long value in a hidden field does not stretch the table.
  for (std::size_t i : shown) shownValues.push_back(values[i]);
  const std::string rule = console::repeat("═", 18);

  std::string out = paint(console::kBoldBlue, " " + rule);
  out += paint(console::kWhiteOnBlue, "  ⚙️  Effective Configuration (with sources):  ");
  out += paint(console::kBoldBlue, rule) + "\n";
  out += fileLines(facts) + "\n";

  int valueWidth = longestValue(shownValues);
  const int terminal = columns.value_or(0) > 0 ? columns.value_or(0) : kAssumedColumns;
  // The room only shrinks the column: with 80 columns it is 34, so a longest value of 60 gets 34
  // and one of 20 keeps 20. With 46 columns or fewer there is no room and the longest value
  // decides. With 48 the room of 2 is raised to 5 by the next step.
  if (const int room = terminal - kFixedColumns; room > 0 && room < valueWidth) valueWidth = room;
  valueWidth = std::max(valueWidth, kMinValueWidth);
  const std::array<int, 3> widths = {kSourceWidth, kKeyWidth, valueWidth};

  out += paint(console::kColorBold, console::makeLine(" ╭", "┬", "╮", widths)) + "\n";
  out += paint(console::kColorBold, fmt::format(" │ {} │ {} │ {} │\n", console::padCell("Source", kSourceWidth, true),
                                                console::padCell("Key", kKeyWidth, true),
                                                console::padCell("Value", valueWidth, true)));
  out += paint(console::kColorBold, console::makeLine(" ├", "┼", "┤", widths)) + "\n";
  const std::string blankSource(kSourceWidth, ' ');
  const std::string blankKey(kKeyWidth, ' ');
  for (std::size_t i : shown) {
    const std::vector<std::string> lines = console::wrapText(values[i], valueWidth);
    for (std::size_t j = 0; j < lines.size(); ++j) {
      // A wrapped value fills several rows. Source and key stand on the first only, and blanks of
      // the same width keep the frame in line below it.
      const std::string source = j == 0 ? colouredSource(facts.sources.at(i)) : blankSource;
      const std::string_view key = j == 0 ? kFieldNames[i] : std::string_view(blankKey);
      out += fmt::format(" │ {} │ {} │ {} │\n", console::padCell(source, kSourceWidth, true),
                         console::padCell(key, kKeyWidth, true), console::padCell(lines[j], valueWidth, true));
    }
  }
  out += paint(console::kColorBold, console::makeLine(" ╰", "┴", "╯", widths)) + "\n";

  out += paint(console::kBoldGreen, "   Merge rule: ") + paint(console::kColorCyan, std::string(kMergeRule) + "\n") + "\n";
  // Gets the caller's columns rather than the width settled above, so an unknown width is passed
  // on as unknown.
  out += buildConsoleRulesTable(facts.config.Rules, columns);

  // Both lists must be empty for this notice, which the log variant does not have.
  if (facts.config.CompressFileTypes.empty() && facts.config.DeleteFileTypes.empty()) {
    out += paint(kNoticeCodes,
                 std::string(kNoticeTag) +
                     "No file types configured for compression or deletion. Nothing will be processed.\n") +
           "\n";
  }
  if (!facts.overlap.empty()) {
    out += paint(kNoticeCodes, kNoticeTag) + paint(console::kColorYellow, "File extensions present in both lists (") +
           joined(facts.overlap, ", ") + paint(console::kColorYellow, ").") + "\n";
    out += paint(kNoticeCodes, kNoticeTag) + paint(console::kColorYellow, "Overlap policy: ") +
           paint(console::kColorGreen, facts.config.OverlapPolicy) + "\n\n";
  }
  return out;
}

std::vector<std::string> buildLogReport(const ReportFacts& facts) {
  const std::vector<std::size_t> shown = shownFields(facts);
  const std::vector<std::string> values = reportValues(facts);
  std::vector<std::string> shownValues;
  shownValues.reserve(shown.size());
  for (std::size_t i : shown) shownValues.push_back(values[i]);
  // No terminal limits the log, so values are not wrapped and the longest one sets the width.
  const int valueWidth = std::max(longestValue(shownValues), kMinValueWidth);
  const std::string valueRule = console::repeat("─", valueWidth);
  const std::string rule = console::repeat("═", 20);

  std::vector<std::string> messages;
  messages.push_back(fmt::format(" {} ⚙️  Effective Configuration (with sources): {}", rule, rule));
  // Two lines of text when a file was read, yet still a single message.
  messages.push_back(fileLines(facts));
  messages.push_back(fmt::format(" ┌──────────┬────────────────────────┬─{}─┐", valueRule));
  messages.push_back(logRow("Source", "Key", "Value", valueWidth));
  messages.push_back(fmt::format(" ├──────────┼────────────────────────┼─{}─┤", valueRule));
  for (std::size_t i : shown) {
    messages.push_back(logRow(sourceLabel(facts.sources.at(i)), kFieldNames[i], values[i], valueWidth));
  }
  messages.push_back(fmt::format(" └──────────┴────────────────────────┴─{}─┘\n", valueRule));
  messages.push_back(fmt::format("   Merge rule: {}\n", kMergeRule));
  std::ranges::move(buildLogRulesTable(facts.config.Rules), std::back_inserter(messages));
  if (!facts.overlap.empty()) {
    messages.push_back(
        fmt::format("{}File extensions present in both lists ({}).", logTagText(LogTag::notice),
                    joined(facts.overlap, ", ")));
    messages.push_back(fmt::format("{}Overlap policy: {}\n", logTagText(LogTag::notice), facts.config.OverlapPolicy));
  }
  return messages;
}

}  // namespace tez::config
