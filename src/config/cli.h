// SPDX-License-Identifier: Apache-2.0
// The command line: the one option table, the colour pre-scan, the option
// and bare forms of the arguments, the unknown-argument error box and the
// overrides of the configuration record. Nothing here ends the process or
// prints on its own, apart from printUnknownArgError: the run driver decides.
#pragma once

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

// The value of every option that is not a mode switch, as given (before the
// merge). Texts are empty and integers 0 unless given; RotateCompress is
// true unless given.
struct OptionValues {
  std::string configPath;
  std::string configDir;  // a drop-in folder: one run per *.json in it
  std::string LogsDir;
  std::string LogFilePath;
  std::string CompressMethod;
  std::int64_t CompressLevel = 0;
  std::int64_t CompressAfterDays = 0;
  std::int64_t DeleteAfterDays = 0;
  std::int64_t WorkerCount = 0;
  std::string CompressFileTypes;  // comma-separated, as given
  std::string DeleteFileTypes;    // comma-separated, as given
  std::string OverlapPolicy;
  std::int64_t PostCompressDeleteDays = 0;
  std::int64_t RotateSizeMB = 0;
  std::int64_t RotateMaxBackups = 0;
  std::int64_t RotateMaxAgeDays = 0;
  bool RotateCompress = true;
  // The administrators' settings; each overrides only when given.
  std::int64_t FailureExitCode = 0;
  std::string ReportJson;
  std::string MetricsFile;
  std::int64_t MaxTotalSizeMB = 0;
  std::int64_t MinFreePercent = 0;
  std::int64_t MinKeepDays = 0;
  std::string ExcludePatterns;  // comma-separated, as given
  bool RemoveEmptyDirs = false;
  std::int64_t NetworkQuietMinutes = 0;
  std::int64_t KeepNewest = 0;
  std::string AgeFrom;
};

enum class OptionKind { Switch, Text, Integer };

// Where an option writes its value.
using OptionTarget = std::variant<bool ModeSwitches::*, bool OptionValues::*, std::string OptionValues::*,
                                  std::int64_t OptionValues::*>;

// One row of the option table: the single source of truth for parsing and
// for the names the help text, the manual page and the bash completion show
// (their tests hold them to optionSpellings()).
struct OptionSpec {
  std::span<const std::string_view> names;      // in definition order; names[0] is the main name
  std::span<const std::string_view> bareNames;  // extra names read only in bare form ("info")
  OptionKind kind;
  std::string_view description;                 // never printed by the parser
  OptionTarget target;
  std::optional<Field> field;                   // the Config field it overrides, if any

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
  // A bare compresslevel setting whose value read as an integer.
  bool bareCompressLevel = false;
  // A bare rotatecompress setting of "true" or "false" (any case).
  std::optional<bool> bareRotateCompress;
  // The fields a bare setting gave a value that read, in the order given.
  std::vector<Field> bareFields;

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
// file), labelling every overridden field "CLI".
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
