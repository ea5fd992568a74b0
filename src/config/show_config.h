// SPDX-License-Identifier: Apache-2.0
// Show-config: the configuration file a run would use, shown as stored (never
// parsed or changed) with line numbers and JSON colours, or the places
// searched. Builders return text; displayConfigFile and DisplayJSON print it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "console/color.h"

namespace tez::config {

// The colour code of each token role of the highlighter.
struct jsonPalette {
  std::string_view lineNumber;
  std::string_view keyQuote;
  std::string_view keyText;
  std::string_view valueQuote;
  std::string_view valueText;
  std::string_view number;
  std::string_view boolean;  // true and false
  std::string_view null;
  std::string_view brace;
  std::string_view bracket;
  std::string_view comma;
  std::string_view colon;
  std::string_view escape;  // a backslash inside a text and the character after it
};

// The palette the configuration display uses.
inline constexpr jsonPalette kConfigDisplayPalette = {
    .lineNumber = console::kColorGray,
    .keyQuote = console::kColorYellow,
    .keyText = console::kColorOrange,
    .valueQuote = console::kColorReset,
    .valueText = console::kColorBrightYellow,
    .number = console::kColorBrightGreen,
    .boolean = console::kColorBrightMagenta,
    .null = console::kColorMagenta,
    .brace = console::kColorYellow,
    .bracket = console::kColorYellow,
    .comma = console::kColorYellow,
    .colon = console::kColorReset,
    .escape = console::kColorYellow,
};

// One numbered output line (" %4d │ ") per "\n"-separated line of the text,
// each token coloured by its role when colour is on. Every byte of the text
// is kept; any input, valid JSON or not, is shown. Linear in the text.
std::string highlightJSON(std::string_view text, const jsonPalette& palette);
// Prints highlightJSON's text to standard output.
void DisplayJSON(std::string_view text, const jsonPalette& palette);

// The `config` value found again in the raw arguments (after the program
// name): "config" followed by another argument, or "config=<value>", after
// stripping leading "-" and "/", name in any case; the first match wins.
std::string configValueFromArgs(std::span<const std::string> rawArgs);

// What the display writes: the console text in order, and the messages that
// also go to the application log (coloured; the log strips the codes).
struct ConfigDisplay {
  std::string console;
  std::vector<std::string> logMessages;
};
// The display for a file found or named (read here), or, without one, the
// list of places searched. `columns` is the terminal width of standard
// output, nothing when it cannot be learned (80 is then assumed).
ConfigDisplay renderConfigDisplay(const std::optional<ConfigLocation>& location, std::optional<int> columns,
                                  platform::FileSystem& files);

// The whole mode: finds the file from the raw arguments and prints the
// display (console and log).
void displayConfigFile(std::span<const std::string> rawArgs, platform::FileSystem& files);

}  // namespace tez::config
