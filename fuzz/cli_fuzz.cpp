// SPDX-License-Identifier: Apache-2.0
// Fuzzes the command-line parser: the input split at NUL bytes is the
// argument vector. Any error text goes through the error box at several
// widths, the result through the overrides, and each argument through the
// integer readers (checked against a reference reader) and the quoting.
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "config/cli.h"
#include "config/config.h"
#include "console/color.h"
#include "fuzz_check.h"

namespace {

using namespace tez::config;

// Code points, for the frame check: with ASCII contents every frame row is
// as many columns wide as it has code points.
std::size_t codePoints(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Nothing a terminal takes for a control: no C0 control or DEL byte, and no
// C1 control (U+0080..U+009F, written C2 80..C2 9F).
bool printsNoControls(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

bool isAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

void checkErrorBox(const std::string& text) {
  // Unknown (80), the widest, and one from the narrowest (40) up that moves
  // with the text, so the fuzzer reaches every wrap without a box per width.
  const std::optional<int> widths[] = {std::nullopt, INT_MAX, 40 + static_cast<int>(text.size() % 160)};
  for (const std::optional<int> columns : widths) {
    tez::console::setColorEnabled(false);
    const std::vector<std::string> plain = formatUnknownArgErrorBox(text, columns);
    tez::console::setColorEnabled(true);
    const std::vector<std::string> coloured = formatUnknownArgErrorBox(text, columns);
    tez::console::setColorEnabled(false);

    FUZZ_CHECK(plain.size() >= 9);  // the frame and seven rows
    FUZZ_CHECK(coloured.size() == plain.size());
    FUZZ_CHECK(plain.front().starts_with("\n ╔") && plain.back().starts_with(" ╚") && plain.back().ends_with("╝\n"));
    // A row without the newlines that open and close the box.
    const auto row = [&](std::size_t i) {
      std::string_view line = plain[i];
      if (i == 0) line.remove_prefix(1);
      if (i + 1 == plain.size()) line.remove_suffix(1);
      return line;
    };
    for (std::size_t i = 0; i < plain.size(); ++i) {
      // The colours are the only difference.
      FUZZ_CHECK(tez::stripANSI(coloured[i]) == plain[i]);
      // The argument is shown escaped: no code or control byte reaches the
      // terminal.
      FUZZ_CHECK(printsNoControls(row(i)));
      if (i > 0 && i + 1 < plain.size()) FUZZ_CHECK(row(i).starts_with(" ║ ") && row(i).ends_with(" ║"));
    }
    // Widths count bytes, so the frame is straight when the text is ASCII.
    if (isAscii(text)) {
      for (std::size_t i = 0; i < plain.size(); ++i) FUZZ_CHECK(codePoints(row(i)) == codePoints(row(1)));
    }
  }
}

// A reader written from the documented rules, independent of the parser:
// optional sign, then decimal, 0x, 0o, 0b or leading-0 octal digits, "_"
// only between digits or right after a base prefix.
std::optional<std::int64_t> referenceOptionInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int base = 10;
  bool prefixed = false;
  if (text[0] == '0' && text.size() >= 3) {
    const char letter = static_cast<char>(text[1] | 0x20);
    if (letter == 'b' || letter == 'o' || letter == 'x') {
      base = letter == 'b' ? 2 : letter == 'o' ? 8 : 16;
      prefixed = true;
      text.remove_prefix(2);
    }
  }
  if (!prefixed && text[0] == '0') base = 8;
  std::string digits;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '_') {
      digits += text[k];
      continue;
    }
    const bool before = k == 0 ? prefixed : text[k - 1] != '_';
    const bool after = k + 1 < text.size() && text[k + 1] != '_';
    if (!before || !after) return std::nullopt;
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  if (negative ? magnitude > kLimit : magnitude >= kLimit) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> referenceDecimalInteger(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void checkArgument(const std::string& arg) {
  const auto option = parseOptionInteger(arg);
  const auto reference = referenceOptionInteger(arg);
  FUZZ_CHECK(option.has_value() == reference.has_value());
  if (option) FUZZ_CHECK(*option == *reference);
  FUZZ_CHECK(parseDecimalInteger(arg) == referenceDecimalInteger(arg));

  const std::string quoted = quoteText(arg);
  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  FUZZ_CHECK(tez::fuzz::isValidUtf8(quoted));
  FUZZ_CHECK(printsNoControls(quoted));
}

bool entriesNormalised(const std::vector<std::string>& list) {
  for (const std::string& entry : list) {
    if (!entry.starts_with('.') || entry != tez::toLowerAscii(entry) || tez::trimSpace(entry) != entry) return false;
  }
  return true;
}

void checkOverrides(const ParsedCommandLine& parsed) {
  static const Config defaults = loadDefaults();
  Config config = defaults;
  ConfigSources sources;
  applyOverrides(config, sources, parsed);
  Config untouched = config;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const ValueSource source = sources.at(i);
    FUZZ_CHECK(source == ValueSource::commandLine || source == ValueSource::defaults);
    if (source == ValueSource::commandLine) continue;
    // A field the command line did not set keeps its default.
    std::visit([&](auto member) { untouched.*member = defaults.*member; }, kFieldMembers[i]);
  }
  FUZZ_CHECK(untouched == config);
  if (sources.get(Field::CompressFileTypes) == ValueSource::commandLine) {
    FUZZ_CHECK(!config.CompressFileTypes.empty() && entriesNormalised(config.CompressFileTypes));
  }
  if (sources.get(Field::DeleteFileTypes) == ValueSource::commandLine) {
    FUZZ_CHECK(!config.DeleteFileTypes.empty() && entriesNormalised(config.DeleteFileTypes));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args =
      tez::fuzz::splitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));

  const std::vector<std::string> normalized = normalizeFlagArgs(args);
  FUZZ_CHECK(normalized.size() == args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Only letter case changes, and only in option names.
    FUZZ_CHECK(tez::toLowerAscii(normalized[i]) == tez::toLowerAscii(args[i]));
  }
  static_cast<void>(colorPrescan(args));

  const CommandLine result = parseCommandLine(args);
  if (result.errorText) checkErrorBox(*result.errorText);
  checkOverrides(result.parsed);
  for (const std::string& arg : args) checkArgument(arg);
  return 0;
}
