// SPDX-License-Identifier: Apache-2.0
// Every setting of the configuration record, declared once: its member of
// Config, its JSON key (= option name), its other option spelling, whether
// it is a core field, when the command line overrides it, its option
// table's and help's lines, the range the start-up check holds it to and
// what the bash completion offers for it. The record, the Field enum and
// kSettings are all expanded from TEZ_SETTINGS, so a new setting is one
// entry there; the completion script and the manual page are written by
// hand, and their tests hold them to this table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "config/rules.h"
#include "console/texts.h"

namespace tez::config {

// When a value given on the command line replaces the record's.
enum class CliRule {
  nonEmpty,  // a text, or a list once split, that is not empty
  positive,  // an integer above 0
  nonZero,   // an integer other than 0
  given,     // given at all and read, 0, negative and false included
};

// How a list setting's option text is split.
enum class ListSyntax {
  none,        // not a list
  extensions,  // parseExtList: ".log" forms, lower-cased
  patterns,    // parsePatternList: globs as written
};

// The start-up check's bounds. `span` words one error ("from 0 to 100");
// `bounds` words each side on its own ("0 or more", "at most N").
struct Range {
  enum class Wording { span, bounds };
  std::int64_t min = 0;
  std::int64_t max = std::numeric_limits<std::int64_t>::max();
  Wording wording = Wording::span;
};

enum class Completion { none, directory, file, choices };

// "--Name ..... <placeholder><text>" in one of the help's groups; the text
// on a line of its own when ownLine.
struct HelpLine {
  console::HelpGroup group = console::HelpGroup::administrators;
  std::string_view placeholder = {};
  std::string_view text = {};
  bool ownLine = false;
};

struct SettingSpec {
  bool core = false;  // create-config writes it and the report always lists it
  CliRule rule = CliRule::given;
  ListSyntax list = ListSyntax::none;
  std::string_view alias = {};        // a second option spelling, e.g. "report-json"
  std::string_view description = {};  // the option table's line, never printed by the parser
  std::optional<Range> range = {};    // checked once at start-up
  HelpLine help = {};                 // the setting's line in the help's option groups
  // What the bash completion offers as the value; a switch always offers
  // "true false".
  Completion completion = Completion::none;
  std::string_view choices = {};  // the words of Completion::choices, space-separated
};

// The largest size limit whose bytes fit in 64 bits.
inline constexpr std::int64_t kMaxTotalSizeMBLimit =
    std::numeric_limits<std::int64_t>::max() / (std::int64_t{1024} * 1024);

// X(type, name, initial value, spec), in field order: the file is written in
// it, the report lists it and ConfigSources follows it. The core fields
// come first; the administrators' settings after them are opt-in (their
// defaults change nothing, and the report lists one only when the file or
// the command line set it).
#define TEZ_SETTINGS(X)                                                                                                \
  X(std::string, LogsDir, {},                                                                                          \
    (SettingSpec{                                                                                                      \
        .core = true,                                                                                                  \
        .rule = CliRule::nonEmpty,                                                                                     \
        .description = "Logs directory to scan",                                                                       \
        .help = {.group = console::HelpGroup::targetedLogs, .placeholder = "\"/path/to/logs-directory\"", .text = ""}, \
        .completion = Completion::directory}))                                                                         \
  X(std::string, LogFilePath, {},                                                                                      \
    (SettingSpec{                                                                                                      \
        .core = true,                                                                                                  \
        .rule = CliRule::nonEmpty,                                                                                     \
        .description = "Application's log file path",                                                                  \
        .help = {.group = console::HelpGroup::targetedLogs, .placeholder = "\"/path/to/app-log.log\"", .text = ""},    \
        .completion = Completion::file}))                                                                              \
  X(std::string, CompressMethod, {},                                                                                   \
    (SettingSpec{.core = true,                                                                                         \
                 .rule = CliRule::nonEmpty,                                                                            \
                 .description = "Compression method (gzip, zstd, lz4)",                                                \
                 .help = {.group = console::HelpGroup::targetedLogs,                                                   \
                          .placeholder = "{gzip | zstd | lz4}  ",                                                      \
                          .text = "compression algorithm [default: gzip]"},                                            \
                 .completion = Completion::choices,                                                                    \
                 .choices = "gzip zstd lz4"}))                                                                         \
  X(std::int64_t, CompressLevel, 0,                                                                                    \
    (SettingSpec{.core = true,                                                                                         \
                 .rule = CliRule::given,                                                                               \
                 .description = "Compression level (method-specific)",                                                 \
                 .help = {.group = console::HelpGroup::targetedLogs,                                                   \
                          .placeholder = "n  ",                                                                        \
                          .text = "compression level (algorithm-specific, see below) [gzip default: 9]"}}))            \
  X(std::int64_t, CompressAfterDays, 2,                                                                                \
    (SettingSpec{.core = true,                                                                                         \
                 .rule = CliRule::positive,                                                                            \
                 .description = "Days threshold for compression (>0)",                                                 \
                 .help = {.group = console::HelpGroup::targetedLogs,                                                   \
                          .placeholder = "n  ",                                                                        \
                          .text = "days threshold for compression (>0)"}}))                                            \
  X(std::int64_t, DeleteAfterDays, 365,                                                                                \
    (SettingSpec{.core = true,                                                                                         \
                 .rule = CliRule::positive,                                                                            \
                 .description = "Days threshold for deletion (>0)",                                                    \
                 .help = {.group = console::HelpGroup::targetedLogs,                                                   \
                          .placeholder = "n  ",                                                                        \
                          .text = "days threshold for deletion (>0)"}}))                                               \
  X(std::int64_t, WorkerCount, 0,                                                                                      \
    (SettingSpec{.core = true,                                                                                         \
                 .rule = CliRule::positive,                                                                            \
                 .description = "Number of worker processes (>0)",                                                     \
                 .help = {.group = console::HelpGroup::targetedLogs,                                                   \
                          .placeholder = "n  ",                                                                        \
                          .text = "number of worker processes (>0)"}}))                                                \
  X(std::vector<std::string>, CompressFileTypes, (std::vector<std::string>{".log", ".csv", ".txt", ".out", ".bak"}),   \
    (SettingSpec{.core = true,                                                                                         \
                 .rule = CliRule::nonEmpty,                                                                            \
                 .list = ListSyntax::extensions,                                                                       \
                 .description = "Comma-separated file extensions to compress (e.g., .log,.txt)",                       \
                 .help = {.group = console::HelpGroup::targetedLogs,                                                   \
                          .placeholder = ".log,.out,.txt  ",                                                           \
                          .text = "comma separated list of file types extentions"}}))                                  \
  X(std::vector<std::string>, DeleteFileTypes,                                                                         \
    (std::vector<std::string>{".log", ".csv", ".txt", ".out", ".bak", ".gz", ".zst", ".lz4", ".zip"}),                 \
    (SettingSpec{.core = true,                                                                                         \
                 .rule = CliRule::nonEmpty,                                                                            \
                 .list = ListSyntax::extensions,                                                                       \
                 .description = "Comma-separated file extensions to delete (e.g., .gz,.zip)",                          \
                 .help = {.group = console::HelpGroup::targetedLogs,                                                   \
                          .placeholder = ".gz,.zst,.zip,.xz  ",                                                        \
                          .text = "comma separated list of file types extentions"}}))                                  \
  X(std::string, OverlapPolicy, "compress_wins",                                                                       \
    (SettingSpec{.core = true,                                                                                         \
                 .rule = CliRule::nonEmpty,                                                                            \
                 .description = "What to do with overlapped file types {compress_wins | delete_wins | skip | "         \
                                "compress_then_delete}",                                                               \
                 .help = {.group = console::HelpGroup::targetedLogs,                                                   \
                          .placeholder = "{compress_wins | delete_wins | skip | compress_then_delete} ",               \
                          .text = "what to do with overlapped file types",                                             \
                          .ownLine = true},                                                                            \
                 .completion = Completion::choices,                                                                    \
                 .choices = "compress_wins delete_wins skip compress_then_delete"}))                                   \
  X(std::int64_t, PostCompressDeleteDays, 0,                                                                           \
    (SettingSpec{.core = true,                                                                                         \
                 .rule = CliRule::nonZero,                                                                             \
                 .description = "Optional grace window if using compress_then_delete (>=0) (disabled unless set)",     \
                 .help = {.group = console::HelpGroup::targetedLogs,                                                   \
                          .placeholder = "n  ",                                                                        \
                          .text = "optional days grace window if using compress_then_delete (>=0)"}}))                 \
  X(std::int64_t, RotateSizeMB, 10,                                                                                    \
    (SettingSpec{.core = true,                                                                                         \
                 .rule = CliRule::nonZero,                                                                             \
                 .description = "Rotate app's log file when it is > N MB (<=0 disables)",                              \
                 .help = {.group = console::HelpGroup::appLogRotation,                                                 \
                          .placeholder = "n  ",                                                                        \
                          .text = "rotate app's log file when it is > n MB (<=0 disables)"}}))                         \
  X(std::int64_t, RotateMaxBackups, 10,                                                                                \
    (SettingSpec{.core = true,                                                                                         \
                 .rule = CliRule::positive,                                                                            \
                 .description = "Max number of rotated backups to keep",                                               \
                 .help = {.group = console::HelpGroup::appLogRotation,                                                 \
                          .placeholder = "n  ",                                                                        \
                          .text = "max number of rotated backups to keep"}}))                                          \
  X(std::int64_t, RotateMaxAgeDays, 90,                                                                                \
    (SettingSpec{.core = true,                                                                                         \
                 .rule = CliRule::nonZero,                                                                             \
                 .description = "Delete rotated logs older than N days (<=0 disables)",                                \
                 .help = {.group = console::HelpGroup::appLogRotation,                                                 \
                          .placeholder = "n  ",                                                                        \
                          .text = "delete rotated logs older than n days (<=0 disables)"}}))                           \
  X(bool, RotateCompress, true,                                                                                        \
    (SettingSpec{.core = true,                                                                                         \
                 .rule = CliRule::given,                                                                               \
                 .description = "Compress rotated app logs {true | false}",                                            \
                 .help = {.group = console::HelpGroup::appLogRotation, .placeholder = "{true | false}", .text = ""}})) \
  /* Exit code of a run in which an action failed or a place could not be read; 0 keeps it at 0. */                    \
  X(std::int64_t, FailureExitCode, 0,                                                                                  \
    (SettingSpec{.rule = CliRule::given,                                                                               \
                 .description = "Exit code of a run with failed actions or unreadable places (0-255, 0 keeps 0)",      \
                 .range = Range{.min = 0, .max = 255},                                                                 \
                 .help = {.group = console::HelpGroup::administrators,                                                 \
                          .placeholder = "n  ",                                                                        \
                          .text = "exit code of a run with failures (1-255; 0 keeps 0)"}}))                            \
  /* The machine-readable run summary; "-" is standard output. */                                                      \
  X(std::string, ReportJson, {},                                                                                       \
    (SettingSpec{.rule = CliRule::nonEmpty,                                                                            \
                 .alias = "report-json",                                                                               \
                 .description = "Write a JSON run summary to this file",                                               \
                 .help = {.group = console::HelpGroup::administrators,                                                 \
                          .placeholder = "\"/path/to/run-summary.json\"",                                              \
                          .text = ""},                                                                                 \
                 .completion = Completion::file}))                                                                     \
  /* The same figures in the Prometheus text format. */                                                                \
  X(std::string, MetricsFile, {},                                                                                      \
    (SettingSpec{.rule = CliRule::nonEmpty,                                                                            \
                 .alias = "metrics-file",                                                                              \
                 .description = "Write the run's figures in the Prometheus text format to this file",                  \
                 .help = {.group = console::HelpGroup::administrators,                                                 \
                          .placeholder = "\"/path/to/tez-log-rotation.prom\"",                                         \
                          .text = ""},                                                                                 \
                 .completion = Completion::file}))                                                                     \
  /* The logs directory's size limit; 0 is off. */                                                                     \
  X(std::int64_t, MaxTotalSizeMB, 0,                                                                                   \
    (SettingSpec{.rule = CliRule::given,                                                                               \
                 .description = "Delete the oldest deletable files while the logs directory is above N MB (0 "         \
                                "disables)",                                                                           \
                 .range = Range{.min = 0, .max = kMaxTotalSizeMBLimit, .wording = Range::Wording::bounds},             \
                 .help = {.group = console::HelpGroup::administrators,                                                 \
                          .placeholder = "n  ",                                                                        \
                          .text = "delete the oldest files while LogsDir holds > n MB (0 disables)"}}))                \
  /* Free space the volume keeps, 0 to 100; 0 is off. */                                                               \
  X(std::int64_t, MinFreePercent, 0,                                                                                   \
    (SettingSpec{.rule = CliRule::given,                                                                               \
                 .description = "Delete the oldest deletable files while the volume has less than N % free (0 "        \
                                "disables)",                                                                           \
                 .range = Range{.min = 0, .max = 100},                                                                 \
                 .help = {.group = console::HelpGroup::administrators,                                                 \
                          .placeholder = "n  ",                                                                        \
                          .text = "delete the oldest files while its volume has < n % free (0 disables)"}}))           \
  /* Space retention never deletes younger files. The default is the record's own, as create-config's file does        \
     not name it. */                                                                                                   \
  X(std::int64_t, MinKeepDays, 1,                                                                                      \
    (SettingSpec{.rule = CliRule::given,                                                                               \
                 .description = "Space retention never deletes files younger than N days",                             \
                 .range = Range{.min = 0, .wording = Range::Wording::bounds},                                          \
                 .help = {.group = console::HelpGroup::administrators,                                                 \
                          .placeholder = "n  ",                                                                        \
                          .text = "space retention never deletes files younger than n days [default: 1]"}}))           \
  /* Globs relative to LogsDir, never touched. */                                                                      \
  X(std::vector<std::string>, ExcludePatterns, {},                                                                     \
    (SettingSpec{.rule = CliRule::nonEmpty,                                                                            \
                 .list = ListSyntax::patterns,                                                                         \
                 .description = "Comma-separated globs relative to LogsDir that are never compressed or deleted",      \
                 .help = {.group = console::HelpGroup::administrators,                                                 \
                          .placeholder = "\"legal-hold/**,**/*.keep.log\"",                                            \
                          .text = "  never compressed or deleted"}}))                                                  \
  X(bool, RemoveEmptyDirs, false,                                                                                      \
    (SettingSpec{.rule = CliRule::given,                                                                               \
                 .description = "Remove folders left empty below LogsDir {true | false}",                              \
                 .help = {.group = console::HelpGroup::administrators, .placeholder = "{true | false}", .text = ""}})) \
  /* On a volume other hosts may write, a due file changed less than this many minutes ago is left for a later         \
     run; 0 leaves the check to what this machine can see. */                                                          \
  X(std::int64_t, NetworkQuietMinutes, 60,                                                                             \
    (SettingSpec{.rule = CliRule::given,                                                                               \
                 .description = "On a network volume, leave due files changed less than N minutes ago (0 disables)",   \
                 .range = Range{.min = 0, .max = 525'600},                                                             \
                 .help = {.group = console::HelpGroup::administrators,                                                 \
                          .placeholder = "n  ",                                                                        \
                          .text = "on a network volume, leave due files changed < n minutes ago [default: 60]"}}))     \
  /* In each folder, the newest this many files of a delete type are never deleted, whatever their age or the          \
     space budget; 0 keeps none back. */                                                                               \
  X(std::int64_t, KeepNewest, 0,                                                                                       \
    (SettingSpec{.rule = CliRule::given,                                                                               \
                 .description = "In each folder, never delete the newest N files of a delete type (0 disables)",       \
                 .range = Range{.min = 0, .max = kMaxKeepNewest},                                                      \
                 .help = {.group = console::HelpGroup::administrators,                                                 \
                          .placeholder = "n  ",                                                                        \
                          .text = "in each folder, never delete the newest n files [default: 0, keeps none]"}}))       \
  /* The clock a file is aged by: "mtime" (its modification time) or "name" (the date its name carries, else its       \
     modification time). */                                                                                            \
  X(std::string, AgeFrom, "mtime",                                                                                     \
    (SettingSpec{.rule = CliRule::nonEmpty,                                                                            \
                 .description = "Age files by their modification time (mtime) or the date in their name (name)",       \
                 .help = {.group = console::HelpGroup::administrators,                                                 \
                          .placeholder = "{mtime | name}",                                                             \
                          .text = "  age by modification time or the date in the name [default: mtime]"},              \
                 .completion = Completion::choices,                                                                    \
                 .choices = "mtime name"}))

struct Config {
#define TEZ_SETTING_MEMBER(type, name, init, spec) type name = init;
  TEZ_SETTINGS(TEZ_SETTING_MEMBER)
#undef TEZ_SETTING_MEMBER
  // Policies per path, in order; the first whose pattern matches a file
  // decides it, and a file none matches follows the settings above. Read
  // from the configuration file only, so it is no setting of the table.
  std::vector<Rule> Rules = {};

  bool operator==(const Config&) const = default;
};

enum class Field : std::size_t {
#define TEZ_SETTING_ENUM(type, name, init, spec) name,
  TEZ_SETTINGS(TEZ_SETTING_ENUM)
#undef TEZ_SETTING_ENUM
};

// A field's member, so code that treats every field the same way (encode,
// decode, compare, report) walks one table.
using FieldMember =
    std::variant<std::string Config::*, std::int64_t Config::*, std::vector<std::string> Config::*, bool Config::*>;

// Visits a FieldMember with one lambda per member type.
template <class... Fns>
struct Overloaded : Fns... {
  using Fns::operator()...;
};
// Spelled out for compilers without aggregate deduction (clang 16).
template <class... Fns>
Overloaded(Fns...) -> Overloaded<Fns...>;

struct Setting {
  Field field;
  std::array<std::string_view, 2> names;  // names[0] is the JSON key; an empty second is no alias
  FieldMember member;
  SettingSpec spec;

  constexpr std::string_view key() const { return names[0]; }
  constexpr std::size_t nameCount() const { return names[1].empty() ? 1 : 2; }
};

inline constexpr Setting kSettings[] = {
#define TEZ_SETTING_ROW(type, name, init, spec) \
  Setting{Field::name, {#name, (spec).alias}, FieldMember(std::in_place_type<type Config::*>, &Config::name), spec},
    TEZ_SETTINGS(TEZ_SETTING_ROW)
#undef TEZ_SETTING_ROW
};

inline constexpr std::size_t kFieldCount = std::size(kSettings);

constexpr const Setting& setting(Field field) { return kSettings[static_cast<std::size_t>(field)]; }

namespace settings_checks {
consteval bool inFieldOrder() {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (static_cast<std::size_t>(kSettings[i].field) != i) return false;
  }
  return true;
}
consteval std::size_t coreCount() {
  std::size_t count = 0;
  while (count < kFieldCount && kSettings[count].spec.core) ++count;
  return count;
}
consteval bool coreFirst() {
  for (std::size_t i = coreCount(); i < kFieldCount; ++i) {
    if (kSettings[i].spec.core) return false;
  }
  return true;
}
constexpr bool equalFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
// The parser and the decoder match names without regard to case, so no two
// spellings may fold to the same text.
consteval bool namesUnique() {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    for (std::size_t a = 0; a < kSettings[i].nameCount(); ++a) {
      for (std::size_t j = i; j < kFieldCount; ++j) {
        for (std::size_t b = (j == i ? a + 1 : 0); b < kSettings[j].nameCount(); ++b) {
          if (equalFolded(kSettings[i].names[a], kSettings[j].names[b])) return false;
        }
      }
    }
  }
  return true;
}
consteval bool listsHaveSyntax() {
  for (const Setting& s : kSettings) {
    const bool isList = std::holds_alternative<std::vector<std::string> Config::*>(s.member);
    if (isList != (s.spec.list != ListSyntax::none)) return false;
  }
  return true;
}
consteval bool rulesFitKinds() {
  for (const Setting& s : kSettings) {
    const bool integer = std::holds_alternative<std::int64_t Config::*>(s.member);
    const bool numeric = s.spec.rule == CliRule::positive || s.spec.rule == CliRule::nonZero;
    if (numeric && !integer) return false;
    if (s.spec.range && !integer) return false;
    if (std::holds_alternative<bool Config::*>(s.member) && s.spec.rule != CliRule::given) return false;
    if (s.spec.list != ListSyntax::none && s.spec.rule != CliRule::nonEmpty) return false;
  }
  return true;
}
consteval bool completionsFitKinds() {
  for (const Setting& s : kSettings) {
    if ((s.spec.completion == Completion::choices) != !s.spec.choices.empty()) return false;
    if (s.spec.completion != Completion::none && !std::holds_alternative<std::string Config::*>(s.member)) return false;
  }
  return true;
}
}  // namespace settings_checks

static_assert(settings_checks::completionsFitKinds(),
              "only a text completes to paths or choices, and choices are listed");
static_assert(settings_checks::inFieldOrder(), "kSettings must follow the Field order");
static_assert(settings_checks::coreFirst(), "the core fields come first");
static_assert(settings_checks::namesUnique(), "every option spelling must differ from the others in any case");
static_assert(settings_checks::listsHaveSyntax(), "a list setting, and only a list, says how its option text splits");
static_assert(settings_checks::rulesFitKinds(),
              "numeric rules and ranges only on integers; a switch overrides when given, a list when not empty");

// The core fields: the ones create-config writes and the report always lists.
inline constexpr std::size_t kCoreFieldCount = settings_checks::coreCount();

// The field names (= JSON keys = option names) in field order.
inline constexpr std::array<std::string_view, kFieldCount> kFieldNames = [] {
  std::array<std::string_view, kFieldCount> names{};
  for (std::size_t i = 0; i < kFieldCount; ++i) names[i] = kSettings[i].key();
  return names;
}();

// Each field's member, in field order.
inline constexpr std::array<FieldMember, kFieldCount> kFieldMembers = [] {
  std::array<FieldMember, kFieldCount> members{};
  for (std::size_t i = 0; i < kFieldCount; ++i) members[i] = kSettings[i].member;
  return members;
}();

// The settings' lines of the help, in field order.
inline constexpr std::array<console::SettingHelpLine, kFieldCount> kSettingHelpLines = [] {
  std::array<console::SettingHelpLine, kFieldCount> lines{};
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const HelpLine& help = kSettings[i].spec.help;
    lines[i] = {help.group, kSettings[i].key(), help.placeholder, help.text, help.ownLine};
  }
  return lines;
}();

// Every integer setting held to its range, in field order; the first one
// outside it fails, naming the setting, the bound and the value:
// "MinFreePercent must be from 0 to 100 (got 101)".
Status checkRanges(const Config& config);

}  // namespace tez::config
