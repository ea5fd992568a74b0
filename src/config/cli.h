// SPDX-License-Identifier: Apache-2.0
// The command line: the one option table, the colour pre-scan, the option
// and bare forms of the arguments, the unknown-argument error box and the
// overrides of the configuration record. Nothing here ends the process or
// prints on its own, apart from printUnknownArgError: the run driver decides.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config.h"

namespace tez::config {

// The run switches the command line sets.
struct ModeSwitches {
  bool help = false;
  bool version = false;
  bool about = false;
  bool verbose = false;
  bool test = false;
  bool createConfig = false;
  bool showConfig = false;
  bool noColor = false;     // accepted; the colour pre-scan gives it its effect
  bool forceColor = false;  // accepted; the colour pre-scan gives it its effect

  // Help, version, about or show-config: the run only prints.
  bool informational() const { return help || version || about || showConfig; }
};

// A setting's value as the command line gave it: a text (a list still
// comma-separated, as given), an integer or a switch.
using OptionValue = std::variant<std::string, std::int64_t, bool>;

// The value of every option that is not a mode switch, as given (before the
// merge). A setting holds a value only once an option or a bare setting for
// it was read; the later one wins.
struct OptionValues {
  std::string configPath;
  std::string configDir;  // a drop-in folder: one run per *.json in it
  std::array<std::optional<OptionValue>, kFieldCount> settings = {};

  const std::optional<OptionValue>& given(Field field) const { return settings[static_cast<std::size_t>(field)]; }
  void set(Field field, OptionValue value) { settings[static_cast<std::size_t>(field)] = std::move(value); }
  // The typed value, nothing unless given.
  std::optional<std::string> text(Field field) const { return typed<std::string>(field); }
  std::optional<std::int64_t> integer(Field field) const { return typed<std::int64_t>(field); }
  std::optional<bool> flag(Field field) const { return typed<bool>(field); }

 private:
  template <class T>
  std::optional<T> typed(Field field) const {
    const auto& value = given(field);
    if (!value || !std::holds_alternative<T>(*value)) return std::nullopt;
    return std::get<T>(*value);
  }
};

enum class OptionKind { Switch, Text, Integer };

// Where an option writes its value; a setting's row (monostate) writes the
// setting its field names.
using OptionTarget = std::variant<std::monostate, bool ModeSwitches::*, std::string OptionValues::*>;

// One row of the option table: the single source of truth for parsing and
// for the names the help text, the manual page and the bash completion show
// (their tests hold them to optionSpellings()). The settings' rows are made
// from kSettings.
struct OptionSpec {
  std::span<const std::string_view> names = {};      // in definition order; names[0] is the main name
  std::span<const std::string_view> bareNames = {};  // extra names read only in bare form ("info")
  OptionKind kind = OptionKind::Switch;
  std::string_view description = {};  // never printed by the parser
  OptionTarget target = {};
  std::optional<Field> field = {};  // the Config field it overrides, if any

  // A mode switch; the others (config and the Config fields) are settings,
  // which the bare form also reads as key=value or as a key and a value.
  bool isModeSwitch() const { return std::holds_alternative<bool ModeSwitches::*>(target); }
};

// The options in definition order; read-only, alive for the whole process.
std::span<const OptionSpec> optionTable();

// How a name takes a value, as the help, the manual page and the completion
// show it.
enum class OptionValueUse {
  None,      // a mode or colour switch: --help
  Required,  // a text or integer setting: --LogsDir=DIR, or the next argument
  Optional,  // a setting that is a switch: --RotateCompress[=true|false], never the next argument
};

// One name a user can type, with the row it belongs to.
struct OptionSpelling {
  std::string_view name;  // as the table spells it: "V", "dry-run", "LogsDir", "info"
  bool bareOnly;          // read only as a bare word, never after dashes ("info")
  OptionValueUse value;
  const OptionSpec* spec;

  // How the texts for users write it: "-V" for a one-letter name, "--LogsDir"
  // for a longer one, a bare-only word as it is.
  std::string written() const;
};

// Every name of the table, aliases and bare-only words included, in
// definition order: the list the help, the manual page's options and the
// completion's word list must show.
std::vector<OptionSpelling> optionSpellings();

// What the command line gave, before the merge.
struct ParsedCommandLine {
  ModeSwitches modes;
  OptionValues values;
  // The defined names (table spelling) accepted in option form, in the order
  // first given.
  std::vector<std::string_view> passedNames;

  // True when the option defined under that name was given in option form
  // and accepted. The name is looked up as the parser does (names of two or
  // more characters without regard to case); an alias is its own name, so
  // "h" and "help" are told apart.
  bool isFlagPassed(std::string_view name) const;
};

// Colour switches of the pre-scan: each argument stripped of all leading
// "-" and "/" and lower-cased must equal a keyword as a whole.
struct ColorSwitches {
  bool noColor = false;
  bool forceColor = false;
};
ColorSwitches colorPrescan(std::span<const std::string> args);

// Lower-cases option names of two or more characters ("-LogsDir=X" gives
// "-logsdir=X"); values after "=" and every other argument stay as they are.
std::vector<std::string> normalizeFlagArgs(std::span<const std::string> args);

// The option form over normalised arguments: sets values into `into` and
// gives the arguments left over, and the first error text if any (the
// arguments after the failing one are then the left-overs).
struct OptionFormResult {
  std::vector<std::string> leftover;
  std::optional<std::string> error;
};
OptionFormResult parseOptionForm(std::span<const std::string> normalizedArgs, ParsedCommandLine& into);

// The bare form over the left-overs; gives the first unrecognised argument
// (stripped of its leading "-" and "/"), or nothing.
std::optional<std::string> parseBareArgsIntoFlags(std::span<const std::string> args, ParsedCommandLine& into);

// The whole command line (arguments after the program name): normalisation,
// option form, bare form. errorText is what the error box shows: the parser
// error after its first ": " (trimmed), else the unrecognised bare argument.
// The parse result is always complete, because a box that cannot be written
// lets the run go on with it.
struct CommandLine {
  ParsedCommandLine parsed;
  std::optional<std::string> errorText;
};
CommandLine parseCommandLine(std::span<const std::string> args);

// The lines of the error box (without their final newline; the first starts
// with "\n", the last ends with "\n"), coloured when colour output is on.
// `columns` is the terminal width; nothing or below 40 means 80.
std::vector<std::string> formatUnknownArgErrorBox(std::string_view text, std::optional<int> columns);
// Writes the box to standard error one line at a time, at the width of
// standard output's terminal. False when a line could not be written (the
// rest is not tried). Never ends the process.
bool printUnknownArgError(std::string_view text);

// Applies the command-line values over the record (after the configuration
// file), labelling every overridden field "CLI". Each setting overrides by
// its CliRule: some only with a value that is not empty, above 0 or not 0,
// the others whenever given.
void applyOverrides(Config& config, ConfigSources& sources, const ParsedCommandLine& parsed);

// Integer option values: optional sign, then decimal, 0x hex, 0o or leading
// 0 octal, or 0b binary, "_" allowed only between digits (or after a base
// prefix).
enum class IntegerError { Parse, Range };
std::expected<std::int64_t, IntegerError> parseOptionInteger(std::string_view text);
// The pieces between commas, trimmed, empty ones dropped; case and dots
// kept (a glob is matched as written).
std::vector<std::string> parsePatternList(std::string_view text);

// Bare-setting integers: optional "+" or "-", then decimal digits only.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);
// The text in double quotes; \" and \\ escaped, \a \b \f \n \r \t \v, other
// control or invalid bytes as \xNN, invisible code points as \uNNNN or
// \UNNNNNNNN; printable UTF-8 kept as is.
std::string quoteText(std::string_view text);

}  // namespace tez::config
