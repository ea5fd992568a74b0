// SPDX-License-Identifier: Apache-2.0
// Byte-level text helpers shared by every module: colour-code removal and
// splitting. Widths and lengths here count bytes, never display columns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tez {

// Removes every ESC '[' ... 'm' sequence. A sequence that does not end in
// 'm' runs on to the next 'm'; a lone ESC (not followed by '[') is kept.
std::string stripANSI(std::string_view text);

// Splits at every separator, keeping empty pieces ("a\n" gives "a", "").
std::vector<std::string_view> splitLines(std::string_view text, char separator = '\n');

// ASCII lower-casing (names, keys, extensions); other bytes pass unchanged.
std::string toLowerAscii(std::string_view text);

// The text as it may be shown on a terminal or written to a log line:
// control characters (C0, DEL and the C1 range U+0080..U+009F) become
// escapes ("\n", "\t", "\x1b", "\u009b"), and so does a byte that is not
// part of valid UTF-8 ("\xff"), so a file name can neither split a line nor
// send codes to the terminal. A backslash itself is kept as it is.
std::string escapeControl(std::string_view text);

// Trims ASCII white space (space, \t, \n, \v, \f, \r) at both ends.
std::string_view trimSpace(std::string_view text);

}  // namespace tez
