// SPDX-License-Identifier: Apache-2.0
// What the fuzz targets share: the one way to report a broken invariant (a
// message on standard error and abort(), which libFuzzer records as a crash
// with its input), the NUL splitting of an input and a strict UTF-8 check.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace tez::fuzz {

[[noreturn]] inline void invariantFailed(std::string_view what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %.*s\n", file, line, static_cast<int>(what.size()), what.data());
  std::abort();
}

// Splits the input at NUL bytes: "" gives one empty piece, "a\0" gives "a", "".
inline std::vector<std::string> splitAtNul(std::string_view data) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = data.find('\0', start);
    if (end == std::string_view::npos) {
      pieces.emplace_back(data.substr(start));
      return pieces;
    }
    pieces.emplace_back(data.substr(start, end - start));
    start = end + 1;
  }
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// Written independently of the code under test, so the two can disagree.
inline bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if ((lead & 0xE0) == 0xC0) {
      length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace tez::fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::tez::fuzz::invariantFailed(#condition, __FILE__, __LINE__))
