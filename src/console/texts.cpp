// SPDX-License-Identifier: Apache-2.0
#include "console/texts.h"

#include <optional>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "base/utf8.h"
#include "console/banner.h"
#include "console/color.h"
#include "console/layout.h"
#include "platform/places.h"

namespace tez::console {
namespace {

// Builds the help, version and about texts as finished strings and prints nothing itself. Fixed
// tables hold the wording; small builders turn their rows into aligned, painted lines, and the
// three public functions join the pieces from banner to credits. The settings in the help come
// from the caller and are placed under the fixed groups. Padding is worked out from the unpainted
// text, so columns line up with colour on or off. Each call draws a random banner colour, so two
// calls may differ.
constexpr std::string_view kHeading = kBoldWhiteOnBlue;

constexpr std::string_view kTitle = "Tez Log Rotation Utility 📦";
constexpr std::string_view kTagline = "  A utility to compress and delete log files based on age  ";
// Columns between the side borders: the 59 of kTagline and one space on each side. A tagline of
// another length needs a new value here.
constexpr int kTaglineInner = 61;

// A negative count gives no spaces; converted to std::size_t as it is, it would become a huge
// length.
std::string spaces(int count) { return std::string(static_cast<std::size_t>(count > 0 ? count : 0), ' '); }

std::string versionLine() { return fmt::format("Version: {}", kVersionText); }

// Columns, not bytes: an emoji takes several bytes in UTF-8 but fewer columns, so padding by
// size() would come out short.
int displayColumns(std::string_view text) { return static_cast<int>(utf8::columns(text)); }

// The boxed tagline of the help and about texts: top, tagline, bottom, the
// bottom line ending in `bottomEnd`.
std::string taglineBox(int indent, std::string_view bottomEnd) {
  const std::string pad = spaces(indent);
  std::string out = paint(kBoldYellow, pad + "╭" + repeat("─", kTaglineInner) + "╮\n");
  out += paint(kBoldYellow, pad + "│ ");
  out += paint(kBoldGreen, kTagline);
  out += paint(kBoldYellow, " │\n");
  out += paint(kBoldYellow, pad + "╰" + repeat("─", kTaglineInner) + "╯" + std::string(bottomEnd));
  return out;
}

// The cell brings its own outer spaces and has to be ASCII of at most 22 bytes, because modeTable
// pads it by its byte count.
struct ModeRow {
  std::string_view cell;
  std::string_view description;
};

constexpr ModeRow kModeRows[] = {
    {" no options ", "Perform log rotation with defaults on (/remote-logs) 📁"},
    {" ?, h, help, usage ", "Display this usage help message"},
    {" V, vv, verbose ", "Enable verbose mode (show compressed and deleted files)"},
    {" t, test, dry-run ", "Simulate operations without making changes"},
    {" v, version ", "Display version information"},
    {" a, about ", "Show details about how the app works and its settings"},
};

std::string modeTable() {
  constexpr int kLeft = 22;
  constexpr int kRight = 57;
  // One space on each side of the text leaves 55 columns; a wider description gets no padding and
  // pushes the right border out.
  constexpr int kDescription = kRight - 2;
  std::string out = "  ╭" + repeat("─", kLeft) + "┬" + repeat("─", kRight) + "╮\n";
  bool first = true;
  for (const ModeRow& row : kModeRows) {
    // The spaces follow the painted cell, so no code is counted: the 19 bytes of " ?, h, help,
    // usage " get 22 - 19 = 3 spaces.
    out += "  │" + paint(kColorYellow, row.cell) + spaces(kLeft - static_cast<int>(row.cell.size()));
    out += "│ " + std::string(row.description) + spaces(kDescription - displayColumns(row.description)) + " │\n";
    if (first) out += "  ├" + repeat("─", kLeft) + "┼" + repeat("─", kRight) + "┤\n";
    first = false;
  }
  out += "  ╰" + repeat("─", kLeft) + "┴" + repeat("─", kRight) + "╯\n\n";
  return out;
}

struct OptionLine {
  std::string_view option;
  // optionLine puts the description straight after this, so one shown on the same line needs its
  // own leading spaces to stand apart, as --config-dir's has.
  std::string_view placeholder;
  std::string_view description;
  bool mutedDescription;       // dark grey, else plain
  bool descriptionOnOwnLine;   // on a line of its own, indented by 37 spaces
};

constexpr OptionLine kConfigFileOptions[] = {
    {"--config", "\"/path/to/config-file.json\"", "", false, false},
    {"--config-dir", "\"/path/to/conf.d\"", "  one run per *.json file in it", false, false},
    {"--create-config", "", "Generate default config file at OS-specific location", false, false},
    {"--show-config", "", "Display config file with syntax highlighting", false, false},
};

constexpr OptionLine kColorOptions[] = {
    {"--no-color", "", "Disable ANSI colors in output", false, false},
    {"--force-color", "", "Force enable ANSI colors in output", false, false},
};

// The groups in the order shown: a fixed group's lines, or the settings of
// a settings group.
struct OptionGroup {
  std::string_view heading;
  std::span<const OptionLine> lines;
  // When empty, the group shows its lines alone; otherwise optionGroups adds the settings of this
  // group after them.
  std::optional<HelpGroup> settings;
};

constexpr OptionGroup kOptionGroups[] = {
    {"Config file options:", kConfigFileOptions, std::nullopt},
    {"Targeted logs options:", {}, HelpGroup::targetedLogs},
    {"Built-in rotation for the app own log options:", {}, HelpGroup::appLogRotation},
    {"Administrators' options (off unless set):", {}, HelpGroup::administrators},
    {"Color mode options:", kColorOptions, std::nullopt},
};

// Option and its dot leader always fill 28 columns, so every placeholder
// starts in column 35.
constexpr int kOptionField = 28;
// Three columns right of where placeholders start, since those follow 34 characters.
constexpr int kOwnLineIndent = 37;

std::string optionLine(const OptionLine& line) {
  // The 2 is the space on each side of the dots. --config takes 8, so 28 - 2 - 8 = 18 dots follow,
  // and 6 + 28 = 34 columns precede the placeholder. An option has to stay within 26 bytes for
  // this.
  const int dots = kOptionField - 2 - static_cast<int>(line.option.size());
  std::string out = spaces(6) + paint(kColorYellow, line.option);
  out += paint(kColorGray, " " + std::string(static_cast<std::size_t>(dots), '.') + " ");
  out += line.placeholder;
  if (!line.description.empty()) {
    if (line.descriptionOnOwnLine) out += "\n" + spaces(kOwnLineIndent);
    out += line.mutedDescription ? paint(kColorGray, line.description) : std::string(line.description);
  }
  out += "\n";
  return out;
}

// Goes through all settings once per settings group, so the groups keep the table's order and
// settings within one keep the caller's. A setting whose group is not in the table is left out.
std::string optionGroups(std::span<const SettingHelpLine> settings) {
  std::string out;
  bool first = true;
  for (const OptionGroup& group : kOptionGroups) {
    if (!first) out += "\n";
    first = false;
    out += "    " + paint(kColorGray, group.heading) + "\n";
    for (const OptionLine& line : group.lines) out += optionLine(line);
    if (!group.settings) continue;
    for (const SettingHelpLine& setting : settings) {
      if (setting.group != *group.settings) continue;
      // Kept in a named string because OptionLine holds views; it has to live until optionLine
      // returns.
      const std::string option = "--" + std::string(setting.name);
      out += optionLine({option, setting.placeholder, setting.description, true, setting.descriptionOnOwnLine});
    }
  }
  return out;
}

// The tag and both texts carry their own leading space or colon; methodNotes joins them as they
// are.
struct MethodNote {
  std::string_view name;
  std::string_view tag;
  std::string_view description;
  std::string_view levels;
};

constexpr MethodNote kMethodNotes[] = {
    {"gzip", " (default)", ": Universal compatibility, good compression",
     " -1=default, 0=none, 1=fastest, 9=best  (app default: 9)"},
    {"zstd", " (recommended)", ": Modern, excellent balance, faster than gzip",
     " 1=fastest, 3=default, 11=better, 22=best  (app default: 11)"},
    {"lz4", " (fastest)", ": Ultra-fast, lower compression ratio",
     " 0=fast mode, 1-9=higher compression  (app default: 1)"},
};

std::string methodNotes() {
  std::string out = "     " + paint(kBoldCyan, "Compression Method Notes:") + "\n";
  bool first = true;
  for (const MethodNote& note : kMethodNotes) {
    if (!first) out += "\n";
    first = false;
    out += spaces(7) + paint(kColorYellow, note.name) + paint(kColorCyan, note.tag) + std::string(note.description) +
           "\n";
    out += spaces(9) + paint(kColorGray, "Levels:") + std::string(note.levels) + "\n";
  }
  return out;
}

// Each example runs as written in a POSIX shell; the Windows edition shows
// Windows paths.
constexpr std::string_view kPosixExamples[] = {
    "tez-log-rotation --create-config",
    "tez-log-rotation --V --config=\"$HOME/tez-log-rotation.json\" --show-config",
    "tez-log-rotation --no-color --LogFilePath \"/tmp/tez-rotation.log\"",
    "tez-log-rotation -vv t --compressAFTERdays 10 /foRce-COLOr --logsdir=\"/var/log/myapp\"",
};
constexpr std::string_view kWindowsExamples[] = {
    "tez-log-rotation --create-config",
    "tez-log-rotation --V --config=\"~\\tez-log-rotation.json\" --show-config",
    "tez-log-rotation --no-color --LogFilePath \"/tmp/tez-rotation.log\"",
    "tez-log-rotation -vv t --compressAFTERdays 10 /foRce-COLOr --logsdir=\"C:\\logs\"",
};
constexpr std::span<const std::string_view> kExamples(platform::kWindowsPaths ? kWindowsExamples : kPosixExamples);

std::string banner(int indent) {
  const std::string art(appBanner());
  // The art is indented before it is painted, so one code and one reset enclose all its lines.
  return paint(getRandomColor(), indent > 0 ? forceIndent(art, indent) : art);
}

}  // namespace

std::string helpMessage(std::span<const SettingHelpLine> settings) {
  std::string out = banner(10);
  out += paint(kBoldGreen, spaces(19) + std::string(kTitle)) + "\n";
  out += paint(kBoldYellow, spaces(26) + versionLine()) + "\n";
  out += taglineBox(11, "\n\n");
  // The heading is 14 columns wide, so the line runs 1 + 34 + 14 + 37 = 86 columns; a new heading
  // text means new repeat counts.
  out += paint(kColorBlue, " " + repeat("═", 34)) + paint(kHeading, "  USAGE HELP  ") + paint(kColorBlue, repeat("═", 37));
  out += "\n\n";
  out += paint(kBoldGreen, "  Usage:  ") + paint(kColorYellow, "tez-log-rotation [options]") + "\n";
  out += modeTable();
  out += "  " + paint(kBoldGreen, "Configuration options: ") +
         "(CLI overrides config file & config file overrides defaults)\n\n";
  out += optionGroups(settings);
  out += "\n" +
         paint(kBoldOrange, "  ♦ Options could be with or without  -, --, /  prefixes (e.g., h, -h, --help, /HElp)") +
         "\n\n";
  out += methodNotes();
  out += "\n\n  " + paint(kBoldGreen, "Examples:") + "\n";
  for (std::string_view example : kExamples) out += "    " + std::string(example) + "\n";
  out += "\n\t" + paint(kColorBold, creditBlock());
  return out;
}

// Draws its own box instead of using taglineBox, because here an empty row stands above and below
// the tagline.
std::string versionMessage() {
  std::string out = banner(0);
  out += paint(kBoldGreen, spaces(17) + std::string(kTitle) + "\n\n");
  out += paint(kBoldYellow, spaces(14) + versionLine() + "\n\n");
  const std::string rule = repeat("─", kTaglineInner);
  const std::string emptyLine = " │" + spaces(kTaglineInner) + "│\n";
  out += paint(kBoldYellow, " ╭" + rule + "╮\n");
  out += paint(kBoldYellow, emptyLine);
  out += paint(kBoldYellow, " │ ") + paint(kBoldGreen, kTagline) + paint(kBoldYellow, " │\n");
  out += paint(kBoldYellow, emptyLine);
  out += paint(kBoldYellow, " ╰" + rule + "╯\n");
  out += paint(kColorBold, spaces(12) + std::string(creditBlock()));
  return out;
}

std::string aboutMessage() {
  std::string out = banner(13);
  out += paint(kBoldGreen, spaces(18) + std::string(kTitle)) + "\n";
  out += paint(kBoldYellow, spaces(28) + versionLine()) + "\n";
  // One newline here, since the rule below opens with another inside its painted text; the help
  // passes both at once.
  out += taglineBox(14, "\n");
  out += paint(kColorBlue, "\n " + repeat("═", 35)) + paint(kHeading, "  ABOUT THE APP  ") +
         paint(kColorBlue, repeat("═", 38));
  out += "\n\n" + std::string(12, '\n');
  out += paint(kColorBold, spaces(12) + std::string(creditBlock()));
  return out;
}

}  // namespace tez::console
