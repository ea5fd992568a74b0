// SPDX-License-Identifier: Apache-2.0
#include "config/cli.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <type_traits>

#include "base/text.h"
#include "base/utf8.h"
#include "console/color.h"
#include "console/layout.h"
#include "console/output.h"
#include "platform/terminal.h"

namespace tez::config {
namespace {

// These tables hold names without dashes or slashes, because the parsers strip those before
// comparing. Case matters only for the one-character names, so "v" and "V" can stand for different
// rows.
constexpr std::string_view kHelpNames[] = {"?", "h", "help", "usage"};
constexpr std::string_view kVersionNames[] = {"v", "ver", "version"};
constexpr std::string_view kAboutNames[] = {"a", "about"};
// Only the bare-word search looks at these: "info" alone shows the about text, while "--info" is
// an undefined flag, since findOption reads just the names column.
constexpr std::string_view kAboutBareNames[] = {"info"};
constexpr std::string_view kVerboseNames[] = {"V", "vv", "verbose"};
constexpr std::string_view kTestNames[] = {"t", "test", "dry-run"};
constexpr std::string_view kCreateConfigNames[] = {"create-config", "createconfig"};
constexpr std::string_view kShowConfigNames[] = {"show-config", "showconfig"};
constexpr std::string_view kNoColorNames[] = {"no-color", "nocolor"};
constexpr std::string_view kForceColorNames[] = {"force-color", "forcecolor", "color"};
constexpr std::string_view kConfigNames[] = {"config"};
constexpr std::string_view kConfigDirNames[] = {"config-dir"};

// A row with a ModeSwitches target sets a mode; the two Text rows write straight into OptionValues
// and have no setting field, so applyOverrides does not see them. Those two also work as bare
// keys, as in "config=my.json".
constexpr OptionSpec kFixedOptions[] = {
    {kHelpNames, {}, OptionKind::Switch, "Display help", &ModeSwitches::help, std::nullopt},
    {kVersionNames, {}, OptionKind::Switch, "Display version information", &ModeSwitches::version, std::nullopt},
    {kAboutNames, kAboutBareNames, OptionKind::Switch, "Show more info about how the app works and its settings",
     &ModeSwitches::about, std::nullopt},
    {kVerboseNames, {}, OptionKind::Switch, "Enable verbose RunMode", &ModeSwitches::verbose, std::nullopt},
    {kTestNames,
     {},
     OptionKind::Switch,
     "Simulate operations without making changes",
     &ModeSwitches::test,
     std::nullopt},
    {kCreateConfigNames,
     {},
     OptionKind::Switch,
     "Generate default config file at OS-specific location",
     &ModeSwitches::createConfig,
     std::nullopt},
    {kShowConfigNames,
     {},
     OptionKind::Switch,
     "Display config file or defaults with syntax highlighting",
     &ModeSwitches::showConfig,
     std::nullopt},
    {kNoColorNames, {}, OptionKind::Switch, "Disable ANSI colors", &ModeSwitches::noColor, std::nullopt},
    {kForceColorNames, {}, OptionKind::Switch, "Force enable ANSI colors", &ModeSwitches::forceColor, std::nullopt},
    {kConfigNames, {}, OptionKind::Text, "Path to config file (JSON)", &OptionValues::configPath, std::nullopt},
    {kConfigDirNames, {}, OptionKind::Text, "Run once for each *.json file in the folder, in name order",
     &OptionValues::configDir, std::nullopt},
};

// A setting's row: named after its field (and its alias), its kind that of
// its member; a list is given as comma-separated text.
constexpr OptionSpec settingOption(const Setting& setting) {
  // Text covers both string members and string lists. The parsers store such a value as one
  // std::string, which is the type applyOverrides later takes out again, so the kinds here and the
  // std::get calls there must agree.
  const OptionKind kind = std::holds_alternative<bool Config::*>(setting.member)           ? OptionKind::Switch
                          : std::holds_alternative<std::int64_t Config::*>(setting.member) ? OptionKind::Integer
                                                                                           : OptionKind::Text;
  // The row borrows the setting's name array instead of copying it, so the Setting must outlive
  // the row. The empty target sends values through the field.
  return OptionSpec{std::span<const std::string_view>(setting.names.data(), setting.nameCount()),
                    {},
                    kind,
                    setting.spec.description,
                    std::monostate{},
                    setting.field};
}

// The table is joined at compile time and sized from both sources, so a new fixed row needs no
// other change here. Searches return the first match, hence a fixed option wins over a setting
// with the same name.
constexpr auto kOptions = [] {
  std::array<OptionSpec, std::size(kFixedOptions) + kFieldCount> all{};
  std::ranges::copy(kFixedOptions, all.begin());
  for (std::size_t i = 0; i < kFieldCount; ++i) all[std::size(kFixedOptions) + i] = settingOption(kSettings[i]);
  return all;
}();

// Works on ASCII alone and ignores the locale; bytes of multi-byte UTF-8 characters pass through
// unchanged.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test must come first: std::equal gets no end for b and would read past it if b were
// shorter.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

// Strips any leading mix of the two characters, so "--test", "/test" and "test" all give "test".
// An argument of nothing else gives an empty view. The result points into the argument, which must
// stay alive.
std::string_view stripDashesAndSlashes(std::string_view arg) {
  const std::size_t start = arg.find_first_not_of("-/");
  return start == std::string_view::npos ? std::string_view{} : arg.substr(start);
}

// definedName is the spelling from the table, not the one typed. It points to static text, so it
// may be kept after the arguments are gone.
struct OptionMatch {
  const OptionSpec* spec;
  std::string_view definedName;
};

// Names of two or more characters match without regard to case; a name of
// one character only exactly ("V" is verbose, "v" version).
std::optional<OptionMatch> findOption(std::string_view name) {
  for (const OptionSpec& spec : kOptions) {
    for (std::string_view defined : spec.names) {
      if (name.size() >= 2 ? equalsIgnoreCase(defined, name) : defined == name) return OptionMatch{&spec, defined};
    }
  }
  return std::nullopt;
}

// A one-character bare word: an exact match first, so "V" and "v" stay
// apart; the other letters in either case.
const OptionSpec* findBareLetter(char letter) {
  // The exact pass has to cover the whole table before case is ignored. With a single pass, "V"
  // would stop at the "v" of the version row, which stands before the verbose row.
  for (int pass = 0; pass < 2; ++pass) {
    for (const OptionSpec& spec : kOptions) {
      for (std::string_view defined : spec.names) {
        if (defined.size() != 1) continue;
        if (pass == 0 ? defined[0] == letter : lowerAscii(defined[0]) == lowerAscii(letter)) return &spec;
      }
    }
  }
  return nullptr;
}

// Finds mode switches only, since a setting named as a bare word needs a value and goes through
// findSettingKey. One-character names are left to findBareLetter.
const OptionSpec* findBareKeyword(std::string_view word) {
  for (const OptionSpec& spec : kOptions) {
    if (!spec.isModeSwitch()) continue;
    for (auto names : {spec.names, spec.bareNames}) {
      for (std::string_view defined : names) {
        if (defined.size() >= 2 && equalsIgnoreCase(defined, word)) return &spec;
      }
    }
  }
  return nullptr;
}

// Compares the first name alone, so an alias is not accepted as a bare key. Each row therefore
// needs at least one name, as front() on an empty span is undefined.
const OptionSpec* findSettingKey(std::string_view key) {
  for (const OptionSpec& spec : kOptions) {
    if (!spec.isModeSwitch() && equalsIgnoreCase(spec.names.front(), key)) return &spec;
  }
  return nullptr;
}

// A row has either a mode target or a setting field, so one of the two lines takes effect. A
// repeated switch overwrites the earlier value.
void setSwitch(const OptionSpec& spec, bool value, ParsedCommandLine& into) {
  if (const auto* mode = std::get_if<bool ModeSwitches::*>(&spec.target)) into.modes.*(*mode) = value;
  if (spec.field) into.values.set(*spec.field, value);
}

// Accepts exactly these spellings; "yes" or "tRUE" give no value, which parseOptionForm turns into
// an error. The bare form has its own, different rule in applyBareSetting.
std::optional<bool> parseBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::ranges::find(kTrue, text) != std::end(kTrue)) return true;
  if (std::ranges::find(kFalse, text) != std::end(kFalse)) return false;
  return std::nullopt;
}

// The value of a text or integer option in option form; an error text when
// it does not read.
std::optional<std::string> setOptionValue(const OptionSpec& spec, std::string_view name, std::string_view value,
                                          ParsedCommandLine& into) {
  // The config path and folder are stored as given, even when empty. Returning nullopt means
  // success throughout this function.
  if (const auto* text = std::get_if<std::string OptionValues::*>(&spec.target)) {
    into.values.*(*text) = std::string(value);
    return std::nullopt;
  }
  if (!spec.field) return std::nullopt;
  // A list setting arrives here too and is kept as raw comma-separated text; applyOverrides splits
  // it.
  if (spec.kind == OptionKind::Text) {
    into.values.set(*spec.field, std::string(value));
    return std::nullopt;
  }
  const auto number = parseOptionInteger(value);
  if (number) {
    into.values.set(*spec.field, *number);
    return std::nullopt;
  }
  return fmt::format("invalid value {} for flag -{}: {}", quoteText(value), name,
                     number.error() == IntegerError::Range ? "value out of range" : "parse error");
}

// The bare counterpart of setOptionValue differs in how it reads numbers: "010" is 10 here, but
// octal 8 in option form, where prefixes count.
void applyBareSetting(const OptionSpec& spec, std::string_view value, ParsedCommandLine& into) {
  if (const auto* text = std::get_if<std::string OptionValues::*>(&spec.target)) {
    into.values.*(*text) = std::string(value);
    return;
  }
  if (!spec.field) return;
  // A value that does not read is ignored without a message.
  switch (spec.kind) {
    case OptionKind::Text:
      into.values.set(*spec.field, std::string(value));
      break;
    case OptionKind::Integer:
      if (const auto number = parseDecimalInteger(value)) into.values.set(*spec.field, *number);
      break;
    case OptionKind::Switch:
      // Takes true and false in any case, but not "1" or "t", which the option form accepts.
      if (const std::string lowered = toLowerAscii(value); lowered == "true" || lowered == "false") {
        into.values.set(*spec.field, lowered == "true");
      }
      break;
  }
}

// --- integers --------------------------------------------------------------

char foldCase(char c) { return static_cast<char>(static_cast<unsigned char>(c) | 0x20); }

// "_" only between digits, or between a base prefix and a digit.
bool underscoresOk(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  std::size_t i = 0;
  bool hex = false;
  // The prefix counts as a digit, so "0x_1F" passes, while "_1" fails because saw is still at the
  // start mark. Letters a to f count as digits only after 0x.
  if (s.size() >= 2 && s[0] == '0' && (foldCase(s[1]) == 'b' || foldCase(s[1]) == 'o' || foldCase(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = foldCase(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && foldCase(c) >= 'a' && foldCase(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      // Rejects a leading underscore and a doubled one: in "1__2" the second finds saw already at
      // '_'.
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  // An underscore at the very end, as in "1_", has no digit after it.
  return saw != '_';
}

// A range error is reported as soon as the digits overflow, before any
// later digit is looked at.
std::expected<std::int64_t, IntegerError> parseSigned(std::string_view text, bool withPrefixes) {
  const auto bad = std::unexpected(IntegerError::Parse);
  if (text.empty()) return bad;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return bad;
  // Kept with its base prefix, because underscoresOk must see the prefix that is cut from text
  // below.
  const std::string_view unsignedPart = text;
  std::uint64_t base = 10;
  if (withPrefixes && text[0] == '0') {
    // A letter prefix needs at least one character after it. "0x" alone is therefore read as octal
    // and fails on the x, and a lone "0" leaves no digits to read and yields 0.
    const char prefix = text.size() >= 3 ? foldCase(text[1]) : '\0';
    base = prefix == 'b' ? 2 : prefix == 'o' ? 8 : prefix == 'x' ? 16 : 8;
    // Plain octal drops just the leading zero, the lettered prefixes two characters: "017" and
    // "0o17" both leave "17", which is 15.
    text.remove_prefix(base == 8 && prefix != 'o' ? 1 : 2);
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The smallest n for which n * base no longer fits in 64 bits. For base 16 it is 2^60, since
  // 2^60 * 16 is 2^64.
  const std::uint64_t cutoff = kMax / base + 1;
  std::uint64_t n = 0;
  bool underscores = false;
  for (const char c : text) {
    std::uint64_t digit = 0;
    // Underscores are skipped here and their positions checked after the loop. Without prefixes
    // they fall through to the parse error.
    if (c == '_' && withPrefixes) {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (foldCase(c) >= 'a' && foldCase(c) <= 'z') {
      // Letters give 10 to 35 whatever the base; the comparison with base below rejects the ones
      // that do not belong, such as "a" in a decimal number.
      digit = static_cast<std::uint64_t>(foldCase(c) - 'a') + 10;
    } else {
      return bad;
    }
    if (digit >= base) return bad;
    // The cutoff guards the multiplication, the wrap test below guards the addition. In base 10, n
    // = 1844674407370955161 passes the cutoff and becomes 18446744073709551610; adding 9 wraps to
    // 3, which is less than n.
    if (n >= cutoff) return std::unexpected(IntegerError::Range);
    n *= base;
    const std::uint64_t next = n + digit;
    if (next < n) return std::unexpected(IntegerError::Range);
    n = next;
  }
  if (underscores && !underscoresOk(unsignedPart)) return bad;
  // The negative side reaches one further: a magnitude of 2^63 is valid with a minus and out of
  // range without it. Negating while still unsigned avoids signed overflow for that lowest value.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  if (negative ? n > kLimit : n >= kLimit) return std::unexpected(IntegerError::Range);
  return negative ? static_cast<std::int64_t>(0 - n) : static_cast<std::int64_t>(n);
}

// --- escapes ---------------------------------------------------------------

// Code points that print nothing visible: controls, separators other than
// the space, format characters, private use and non-characters.
bool isInvisible(char32_t c) {
  // A shortcut for ASCII, which makes up nearly all arguments; 0x7F itself goes on to the table,
  // where the second range covers it.
  if (c < 0x7F) return c < 0x20;
  struct Range {
    char32_t first, last;
  };
  // Both ends of a range are included, so a single code point is written twice. The scan is linear
  // and does not depend on the order.
  static constexpr Range kRanges[] = {
      {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
      {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xE000, 0xF8FF},
      {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},   {0xE0001, 0xE0001},
      {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  return std::ranges::any_of(kRanges, [c](const Range& r) { return c >= r.first && c <= r.last; });
}

// Escapes what cannot be printed; in quoted form also " and \.
std::string escapeText(std::string_view text, bool quoted) {
  std::string out;
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size();) {
    const utf8::CodePoint rune = utf8::decode(text, i);
    // An invalid byte is shown by itself and only that byte is skipped, so decoding resumes at the
    // next one and the loop moves forward. A stray 0xFF appears as \xff.
    if (!rune.valid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    const std::string_view piece = text.substr(i, rune.size);
    i += rune.size;
    if (quoted && (rune.value == '"' || rune.value == '\\')) {
      out += '\\';
      out += piece;
    } else if (!isInvisible(rune.value)) {
      out += piece;
    } else {
      switch (rune.value) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (rune.value < 0x20 || rune.value == 0x7F) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(rune.value));
          } else if (rune.value < 0x10000) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(rune.value));
          } else {
            out += fmt::format("\\U{:08x}", static_cast<unsigned>(rune.value));
          }
      }
    }
  }
  return out;
}

// The part of a parser error the box shows: after the first ": ", trimmed.
std::string errorBoxText(std::string_view error) {
  // "flag provided but not defined: -foo" becomes "-foo", and an error without ": " is shown
  // whole. The box text thus depends on the wording of the messages in parseOptionForm.
  const std::size_t colon = error.find(": ");
  if (colon == std::string_view::npos) return std::string(error);
  return std::string(trimSpace(error.substr(colon + 2)));
}

}  // namespace

// The span covers a constant with static storage, so callers may keep it and pointers to its rows.
std::span<const OptionSpec> optionTable() { return kOptions; }

// One-character names get one dash and longer ones two, as in "-h" and "--help"; a bare-only name
// is written as it is.
std::string OptionSpelling::written() const {
  if (bareOnly) return std::string(name);
  return (name.size() == 1 ? "-" : "--") + std::string(name);
}

std::vector<OptionSpelling> optionSpellings() {
  std::vector<OptionSpelling> spellings;
  for (const OptionSpec& spec : kOptions) {
    // A setting switch may carry a value because "=false" is how it is turned off; a text or
    // integer option cannot do without one.
    const OptionValueUse value = spec.kind != OptionKind::Switch ? OptionValueUse::Required
                                 : spec.isModeSwitch()           ? OptionValueUse::None
                                                                 : OptionValueUse::Optional;
    for (std::string_view name : spec.names) spellings.push_back({name, false, value, &spec});
    for (std::string_view name : spec.bareNames) spellings.push_back({name, true, OptionValueUse::None, &spec});
  }
  return spellings;
}

// Spellings are tracked separately: after "-h", asking for "h" is true and for "help" false. Bare
// words are not recorded in passedNames, so they do not count as passed here.
bool ParsedCommandLine::isFlagPassed(std::string_view name) const {
  const auto match = findOption(name);
  return match && std::ranges::find(passedNames, match->definedName) != passedNames.end();
}

// Looks at every argument whatever its position, before any real parsing, and can set both
// switches. The words are compared whole, so "--no-color=true" does not count. They are spelled
// out again here, so a new alias in the name tables must be added here as well.
ColorSwitches colorPrescan(std::span<const std::string> args) {
  ColorSwitches result;
  for (const std::string& arg : args) {
    const std::string word = toLowerAscii(stripDashesAndSlashes(arg));
    if (word == "no-color" || word == "nocolor") result.noColor = true;
    if (word == "force-color" || word == "forcecolor" || word == "color") result.forceColor = true;
  }
  return result;
}

// Lowers the option name and leaves the value after "=" alone: "--Config=My.json" becomes
// "--config=My.json". Bare words are copied unchanged.
std::vector<std::string> normalizeFlagArgs(std::span<const std::string> args) {
  std::vector<std::string> result;
  result.reserve(args.size());
  for (const std::string& arg : args) {
    std::string out = arg;
    std::size_t dashes = 0;
    if (arg.starts_with("--")) {
      dashes = 2;
    } else if (arg.size() > 1 && arg[0] == '-') {
      dashes = 1;
    }
    if (dashes > 0) {
      // Without "=" find returns npos, and the minimum turns that into the end of the argument.
      const std::size_t end = std::min(arg.find('=', dashes), arg.size());
      // One-character names keep their case, or "-V" would turn into "-v" and ask for the version.
      if (end - dashes >= 2) {
        for (std::size_t k = dashes; k < end; ++k) out[k] = lowerAscii(out[k]);
      }
    }
    result.push_back(std::move(out));
  }
  return result;
}

// Reads options from the front until a bare word, "--" or an error, and returns the rest as
// leftover. Options read before an error stay applied in `into`.
OptionFormResult parseOptionForm(std::span<const std::string> args, ParsedCommandLine& into) {
  OptionFormResult result;
  std::size_t next = 0;
  while (next < args.size()) {
    const std::string_view arg = args[next];
    if (arg.size() < 2 || arg[0] != '-') break;  // a bare word or a lone "-" ends the options
    const std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (arg.size() == 2 && dashes == 2) {  // "--" ends the options and is dropped
      ++next;
      break;
    }
    // Stepping on before the checks keeps a faulty argument out of leftover, so the bare form does
    // not read it a second time.
    ++next;
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      result.error = fmt::format("bad flag syntax: {}", arg);
      break;
    }
    // An absent value differs from an empty one: "--config=" stores an empty path, while
    // "--config" takes the next argument.
    std::optional<std::string_view> value;
    if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const auto match = findOption(name);
    if (!match) {
      result.error = fmt::format("flag provided but not defined: -{}", name);
      break;
    }
    const OptionSpec& spec = *match->spec;
    if (spec.kind == OptionKind::Switch) {
      // A switch never takes the next argument.
      const std::optional<bool> flag = value ? parseBool(*value) : std::optional<bool>(true);
      if (!flag) {  // only a given value can fail to parse
        result.error = fmt::format("invalid boolean value {} for -{}: parse error", quoteText(value.value_or("")), name);
        break;
      }
      setSwitch(spec, *flag, into);
    } else {
      if (!value) {
        if (next == args.size()) {
          result.error = fmt::format("flag needs an argument: -{}", name);
          break;
        }
        // The next argument is taken whatever it looks like, even with a leading dash.
        value = args[next++];
      }
      if (auto error = setOptionValue(spec, name, *value, into)) {
        result.error = std::move(error);
        break;
      }
    }
    // Reached only once the value was accepted, since the errors above leave the loop. Each
    // spelling is listed once, however often it is given.
    if (std::ranges::find(into.passedNames, match->definedName) == into.passedNames.end()) {
      into.passedNames.push_back(match->definedName);
    }
  }
  result.leftover.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return result;
}

// Tries each word as a letter or mode keyword, then as key=value, then as a key followed by its
// value. The first word that fits none is returned without its leading dashes and slashes, and the
// rest is not read; what came before it stays applied.
std::optional<std::string> parseBareArgsIntoFlags(std::span<const std::string> args, ParsedCommandLine& into) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = stripDashesAndSlashes(args[i]);
    // Only dashes and slashes (or nothing): no meaning, and skipping it keeps
    // the words after it, so a stray "-" before "t" still gives test mode.
    if (word.empty()) continue;
    if (word.size() == 1) {
      if (const OptionSpec* spec = findBareLetter(word[0])) {
        setSwitch(*spec, true, into);
        continue;
      }
    } else if (const OptionSpec* spec = findBareKeyword(word)) {
      setSwitch(*spec, true, into);
      continue;
    }
    // Splits at the first "=", so the value may itself contain more of them.
    if (const std::size_t equals = word.find('='); equals != std::string_view::npos) {
      if (const OptionSpec* spec = findSettingKey(word.substr(0, equals))) {
        applyBareSetting(*spec, word.substr(equals + 1), into);
        continue;
      }
    }
    // A key with no word after it has no value, so a final "config" is reported as unrecognised.
    if (i + 1 == args.size()) return std::string(word);
    if (const OptionSpec* spec = findSettingKey(word)) {
      // The value is used as given, not stripped, so a path keeps its leading slash. The increment
      // consumes it, or it would be read as a word of its own.
      applyBareSetting(*spec, args[++i], into);
      continue;
    }
    return std::string(word);
  }
  return std::nullopt;
}

// Both forms write into the same parsed result, options first, so a later bare word can replace a
// value given as an option. The views parseOptionForm works with point into `normalized`, but what
// it stores are copies or static table names, so the result can outlive that vector.
CommandLine parseCommandLine(std::span<const std::string> args) {
  CommandLine result;
  const std::vector<std::string> normalized = normalizeFlagArgs(args);
  OptionFormResult optionForm = parseOptionForm(normalized, result.parsed);
  // The bare form runs over the left-overs even after a parser error.
  std::optional<std::string> unrecognised = parseBareArgsIntoFlags(optionForm.leftover, result.parsed);
  // The option form's error comes first in the command line and wins; the unrecognised word is
  // shown only when there is none.
  if (optionForm.error) {
    result.errorText = errorBoxText(*optionForm.error);
  } else if (unrecognised) {
    result.errorText = std::move(unrecognised);
  }
  return result;
}

std::vector<std::string> formatUnknownArgErrorBox(std::string_view text, std::optional<int> columns) {
  using console::paint;
  // An unknown or very narrow width falls back to 80. The longest label takes 15 columns, so at
  // the minimum of 40 the values still get 40 - 15 - 8 = 17.
  const int width = columns && *columns >= 40 ? *columns : 80;
  const auto yellow = [](std::string_view s) { return paint(console::kColorYellow, s); };
  const std::string red = std::string(console::kColorRed);

  struct Row {
    std::string label;
    std::string value;
    bool redValue = false;
  };
  // Control characters of the argument are shown escaped, so they can
  // neither break the frame nor reach the terminal as codes.
  const Row rows[] = {
      {},
      {"Unknown option:", escapeText(text, false), true},
      {},
      {"Run with:", ""},
      {"  " + yellow("-h") + " or " + yellow("--help"), "For usage help."},
      {"  " + yellow("-a") + " or " + yellow("--about"), "For more details about how the app works and its settings."},
      {},
  };

  int labelWidth = 0;
  // Colour codes take no room on screen, so they are removed before measuring.
  for (const Row& row : rows) labelWidth = std::max(labelWidth, static_cast<int>(stripANSI(row.label).size()));

  // The plain value is wrapped and then coloured line by line, so a wrap
  // never cuts through a colour code.
  std::vector<std::vector<std::string>> wrapped;
  int valueWidth = 0;
  for (const Row& row : rows) {
    auto lines = console::wrapText(row.value, width - labelWidth - 8);
    for (std::string& line : lines) {
      valueWidth = std::max(valueWidth, static_cast<int>(line.size()));
      if (row.redValue) line = paint(red, line);
    }
    wrapped.push_back(std::move(lines));
  }

  // The columns between the corners: one space on each side, the label with its two spaces of
  // padding, and the value. The rows below are built to the same sum and must change together with
  // it.
  const int inner = valueWidth + labelWidth + 4;
  // Centres the 13-character badge: (inner - 13) / 2 is the same as this. With a label width of 15
  // and values of 17, inner is 36, with 11 columns to the left and the odd one on the right, 12.
  const int before = (valueWidth + labelWidth - 9) / 2;
  constexpr std::string_view kBadge = "    ERROR    ";
  const std::string rule = paint(red, "═");

  std::vector<std::string> lines;
  lines.push_back(paint(red, "\n ╔") + console::repeat(rule, before) +
                  paint(fmt::format("{}{}{}", console::kColorBold, console::kColorBgRed, console::kColorBrightWhite),
                        kBadge) +
                  console::repeat(rule, inner - before - static_cast<int>(kBadge.size())) + paint(red, "╗"));
  for (std::size_t r = 0; r < std::size(rows); ++r) {
    for (std::size_t k = 0; k < wrapped[r].size(); ++k) {
      // Only the first line of a wrapped value carries the label; the following lines get blank
      // padding of the same width.
      lines.push_back(paint(red, " ║ ") + console::padCell(k == 0 ? rows[r].label : "", labelWidth + 2, true) +
                      console::padCell(wrapped[r][k], valueWidth, true) + paint(red, " ║"));
    }
  }
  // This newline and the one that opens the top border give an empty line around the box, as
  // printUnknownArgError ends each line with its own.
  lines.push_back(paint(red, " ╚" + console::repeat("═", inner) + "╝\n"));
  return lines;
}

// Stops at the first line that cannot be written and returns false.
bool printUnknownArgError(std::string_view text) {
  for (const std::string& line : formatUnknownArgErrorBox(text, platform::columnCount())) {
    if (!console::writeErr(line + "\n")) return false;
  }
  return true;
}

namespace {

// Whether a given text, integer or switch replaces the record's value under
// the setting's rule.
bool overrides(CliRule rule, const OptionValue& given) {
  // The rule must suit the setting's type: nonEmpty expects text, positive and nonZero an integer,
  // and std::get throws std::bad_variant_access on anything else. A value of -1 is taken under
  // nonZero and ignored under positive.
  switch (rule) {
    case CliRule::nonEmpty:
      return !std::get<std::string>(given).empty();
    case CliRule::positive:
      return std::get<std::int64_t>(given) > 0;
    case CliRule::nonZero:
      return std::get<std::int64_t>(given) != 0;
    case CliRule::given:
      return true;
  }
  return false;
}

}  // namespace

// Lays the given values over what config already holds, so it has to run after config is filled
// from elsewhere. The source is marked as the command line only when a value was really taken; an
// ignored one leaves both value and source as they were.
void applyOverrides(Config& config, ConfigSources& sources, const ParsedCommandLine& parsed) {
  for (const Setting& setting : kSettings) {
    const std::optional<OptionValue>& given = parsed.values.given(setting.field);
    if (!given) continue;
    const bool taken =
        std::visit(Overloaded{
                       // A list is judged once split: ", ," gives no entries and changes nothing.
                       [&](std::vector<std::string> Config::*member) {
                         const std::string& text = std::get<std::string>(*given);
                         std::vector<std::string> list =
                             setting.spec.list == ListSyntax::extensions ? parseExtList(text) : parsePatternList(text);
                         if (list.empty()) return false;
                         config.*member = std::move(list);
                         return true;
                       },
                       [&](auto member) {
                         // Handles every member that is not a list; for lists the overload above
                         // is the better match. The member's own type picks the alternative, so
                         // the parser must have stored exactly that type.
                         if (!overrides(setting.spec.rule, *given)) return false;
                         config.*member = std::get<std::remove_cvref_t<decltype(config.*member)>>(*given);
                         return true;
                       },
                   },
                   setting.member);
    if (taken) sources.set(setting.field, ValueSource::commandLine);
  }
}

// Pieces are trimmed and empty ones dropped, keeping order and duplicates: "*.log, ,a b" gives
// "*.log" and "a b".
std::vector<std::string> parsePatternList(std::string_view text) {
  std::vector<std::string> patterns;
  for (const std::string_view piece : splitLines(text, ',')) {
    const std::string_view trimmed = trimSpace(piece);
    if (!trimmed.empty()) patterns.emplace_back(trimmed);
  }
  return patterns;
}

// Accepts base prefixes and underscores: "0x1F" is 31 and "1_000" is 1000.
std::expected<std::int64_t, IntegerError> parseOptionInteger(std::string_view text) { return parseSigned(text, true); }

// Drops the reason for a failure, as applyBareSetting ignores unreadable numbers without a
// message. "0x1F" and "1_000" give no value here.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
  const auto number = parseSigned(text, false);
  return number ? std::optional<std::int64_t>(*number) : std::nullopt;
}

// Escaping quotes and backslashes keeps the end of the value clear in a message: a"b is shown as
// "a\"b".
std::string quoteText(std::string_view text) { return "\"" + escapeText(text, true) + "\""; }

}  // namespace tez::config
