// SPDX-License-Identifier: Apache-2.0
// Plain-text layout for boxes and tables. Every width and length here counts
// bytes of the UTF-8 text, not display columns; nothing is ever cut short
// unless the function says so.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace tez::console {

using tez::stripANSI;

// Fills the text with spaces to a visible width (colour codes not counted):
// after it when alignLeft, before it otherwise. Never cuts.
std::string padCell(std::string_view text, int width, bool alignLeft);
// Centres the text in a field of spaces; the odd space goes to the right.
std::string center(std::string_view text, int width);
// left + ("─" x (w+2)) joined by separator for each width + right.
std::string makeLine(std::string_view left, std::string_view separator, std::string_view right,
                     std::span<const int> widths);
// Breaks the text into lines of at most width bytes, at the last space when
// there is one past the first byte, hard otherwise.
std::vector<std::string> wrapText(std::string_view text, int width);
// Puts `spaces` spaces before every line (empty ones included).
std::string forceIndent(std::string_view text, int spaces);

// `count` copies of a piece ("═", "─", "=").
std::string repeat(std::string_view piece, int count);

}  // namespace tez::console
