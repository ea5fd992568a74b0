// SPDX-License-Identifier: Apache-2.0
#include "base/utf8.h"

namespace tez::utf8 {

// Turns UTF-8 bytes into code points and back. decode judges one sequence at a time; count,
// columns and lossy walk a text by adding the size it returns, which is at least 1 even for an
// invalid byte, so the walks always end. append is the reverse and checks nothing.
CodePoint decode(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t follow = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // C0 and C1 could only start overlong forms, and F5 and above only values past U+10FFFF, so they
  // fall through to invalid.
  if (lead >= 0xC2 && lead <= 0xDF) {
    follow = 1, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    follow = 2, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    follow = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    return {lead, 1, false};
  }
  if (text.size() - at <= follow) return {lead, 1, false};
  for (std::size_t k = 1; k <= follow; ++k) {
    const auto byte = static_cast<unsigned char>(text[at + k]);
    // Only the lead is given up, so a walk resumes at the byte after it: E2 82 41 yields two
    // invalid bytes, then A.
    if (!isContinuation(static_cast<char>(byte))) return {lead, 1, false};
    value = (value << 6) | (byte & 0x3F);
  }
  // The lead ranges still let through E0 80 80 (0, below 0x800), ED A0 80 (U+D800) and F4 90 80 80
  // (0x110000).
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {lead, 1, false};
  return {value, follow + 1, true};
}

void append(std::string& out, char32_t point) {
  const auto byte = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (point < 0x80) {
    byte(point);
  } else if (point < 0x800) {
    byte(0xC0 | (point >> 6));
    byte(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    // U+20AC becomes E2 82 AC.
    byte(0xE0 | (point >> 12));
    byte(0x80 | ((point >> 6) & 0x3F));
    byte(0x80 | (point & 0x3F));
  } else {
    byte(0xF0 | (point >> 18));
    byte(0x80 | ((point >> 12) & 0x3F));
    byte(0x80 | ((point >> 6) & 0x3F));
    byte(0x80 | (point & 0x3F));
  }
}

std::size_t count(std::string_view text) {
  std::size_t total = 0;
  for (std::size_t at = 0; at < text.size(); at += decode(text, at).size) ++total;
  return total;
}

std::size_t columns(std::string_view text) {
  constexpr char32_t kFirstWidePictograph = 0x1F000;
  std::size_t total = 0;
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint point = decode(text, at);
    total += point.valid && point.value >= kFirstWidePictograph ? 2 : 1;
    at += point.size;
  }
  return total;
}

std::string lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint point = decode(text, at);
    if (point.valid) {
      out.append(text.substr(at, point.size));
    } else {
      // Three bytes replace one, so the result can outgrow the reserved size.
      out.append("\xEF\xBF\xBD");  // U+FFFD
    }
    at += point.size;
  }
  return out;
}

}  // namespace tez::utf8
