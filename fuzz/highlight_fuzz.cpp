// SPDX-License-Identifier: Apache-2.0
// Fuzzes the JSON highlighter with arbitrary text. Without colour the output
// is each line of the input, byte for byte, after its line-number prefix;
// with colour, removing the codes gives the same output back.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "config/show_config.h"
#include "console/color.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto& palette = tez::config::kConfigDisplayPalette;

  tez::console::setColorEnabled(false);
  const std::string plain = tez::config::highlightJSON(text, palette);
  tez::console::setColorEnabled(true);
  const std::string coloured = tez::config::highlightJSON(text, palette);
  tez::console::setColorEnabled(false);

  std::string expected;
  std::size_t lines = 0;
  for (const std::string_view line : tez::splitLines(text)) {
    expected += fmt::format(" {:>4} │ ", ++lines);
    expected += line;
    expected += '\n';
  }
  FUZZ_CHECK(plain == expected);

  // An escape byte in the input could pair with a code's "[" or "m" when the
  // codes are stripped, so the comparison needs input without one.
  if (text.find('\033') == std::string_view::npos) FUZZ_CHECK(tez::stripANSI(coloured) == plain);
  // At most one colour code and one reset around each input byte and each
  // line-number prefix.
  constexpr std::size_t kLongestCode = std::string_view("\033[38;5;208m").size() + std::string_view("\033[0m").size();
  FUZZ_CHECK(coloured.size() <= plain.size() + (size + lines) * kLongestCode);
  return 0;
}
