// SPDX-License-Identifier: Apache-2.0
#include "base/text.h"

#include <fmt/format.h>

#include <cstdint>

#include "base/utf8.h"

namespace tez {

// Cleans and cuts text for display and parsing in single passes over its bytes. Only the escaping
// of control characters needs UTF-8 decoding, for bytes from 0x80 up. The split pieces and the
// trimmed text are views into the caller's text, which must outlive them, while the other results
// are new strings.
std::string stripANSI(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inSequence = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inSequence) {
      if (c == 'm') inSequence = false;
      continue;
    }
    if (c == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
      inSequence = true;
      ++i;
      continue;
    }
    out.push_back(c);
  }
  return out;
}


std::string escapeControl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      default: break;
    }
    if (c < 0x80) {  // the rest of C0, and DEL
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    const utf8::CodePoint point = utf8::decode(text, i);
    if (!point.valid) {
      out += fmt::format("\\x{:02x}", c);
    } else if (point.value < 0xA0) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(point.value));  // C1: U+0080..U+009F
    } else {
      out.append(text.substr(i, point.size));
    }
    // The size is 1 for an invalid byte, so the byte after it is judged afresh.
    i += point.size;
  }
  return out;
}

std::vector<std::string_view> splitLines(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      // The rest is pushed even when empty, so an empty text gives one empty piece.
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kSpace);
  // Without this return, a text of white space alone would reach substr with npos as its start,
  // which throws.
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace tez
