// SPDX-License-Identifier: Apache-2.0
// Letter case ignored as Unicode's simple case folding does: one code point
// to one code point, so "K" (U+212A KELVIN SIGN), "K" and "k" all fold to
// "k", "ſ" (U+017F) to "s" and "Å" (U+212B ANGSTROM SIGN) to "å".
#pragma once

#include <string>
#include <string_view>

namespace tez::utf8 {

// The code point's simple case folding (itself when it has none).
char32_t foldCase(char32_t point);

// The text with every code point folded; a byte that is not UTF-8 is kept
// as it is, so it matches only the same byte.
std::string foldCase(std::string_view text);

// The two texts are equal once both are folded.
bool equalFoldingCase(std::string_view a, std::string_view b);

}  // namespace tez::utf8
