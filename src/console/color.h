// SPDX-License-Identifier: Apache-2.0
// The colour switch, the colour codes and the one helper through which every
// coloured piece of console text is built. The switch is settled once by
// initColorMode before any thread starts and only read afterwards.
#pragma once

#include <string>
#include <string_view>

namespace tez::console {

inline constexpr std::string_view kColorReset = "\033[0m";
inline constexpr std::string_view kColorBold = "\033[1m";
inline constexpr std::string_view kColorBlink = "\033[6m";
inline constexpr std::string_view kColorRed = "\033[31m";
inline constexpr std::string_view kColorGreen = "\033[32m";
inline constexpr std::string_view kColorYellow = "\033[33m";
inline constexpr std::string_view kColorBlue = "\033[34m";
inline constexpr std::string_view kColorMagenta = "\033[35m";
inline constexpr std::string_view kColorCyan = "\033[36m";
inline constexpr std::string_view kColorWhite = "\033[37m";
inline constexpr std::string_view kColorGray = "\033[90m";
inline constexpr std::string_view kColorBrightRed = "\033[91m";
inline constexpr std::string_view kColorBrightGreen = "\033[92m";
inline constexpr std::string_view kColorBrightYellow = "\033[93m";
inline constexpr std::string_view kColorBrightBlue = "\033[94m";
inline constexpr std::string_view kColorBrightMagenta = "\033[95m";
inline constexpr std::string_view kColorBrightCyan = "\033[96m";
inline constexpr std::string_view kColorBrightWhite = "\033[97m";
inline constexpr std::string_view kColorOrange = "\033[38;5;208m";
inline constexpr std::string_view kColorBgRed = "\033[41m";
inline constexpr std::string_view kColorBgBlue = "\033[44m";

// Compound codes in the order the messages list them (bold first, or the
// colour first: both orders occur and each is kept as written).
inline constexpr std::string_view kBoldGreen = "\033[1m\033[32m";
inline constexpr std::string_view kBoldYellow = "\033[1m\033[33m";
inline constexpr std::string_view kBoldCyan = "\033[1m\033[36m";
inline constexpr std::string_view kBoldOrange = "\033[1m\033[38;5;208m";
inline constexpr std::string_view kOrangeBold = "\033[38;5;208m\033[1m";
inline constexpr std::string_view kYellowBold = "\033[33m\033[1m";
inline constexpr std::string_view kCyanBold = "\033[36m\033[1m";
inline constexpr std::string_view kGreenBold = "\033[32m\033[1m";
inline constexpr std::string_view kRedBold = "\033[31m\033[1m";
inline constexpr std::string_view kGrayBold = "\033[90m\033[1m";
inline constexpr std::string_view kBoldBlue = "\033[1m\033[34m";
inline constexpr std::string_view kBoldWhite = "\033[1m\033[37m";
inline constexpr std::string_view kWhiteOnBlue = "\033[44m\033[97m";
inline constexpr std::string_view kBoldWhiteOnBlue = "\033[1m\033[44m\033[97m";
inline constexpr std::string_view kGreenBoldBlinking = "\033[32m\033[1m\033[6m";

// Cursor codes, written only when colour is on and standard output is a
// terminal.
inline constexpr std::string_view kClearLine = "\r\033[K";
// Erases from the cursor to the end of the line.
inline constexpr std::string_view kEraseToLineEnd = "\033[K";
inline constexpr std::string_view kCursorUp = "\033[1A";
inline constexpr std::string_view kCursorDown = "\033[1B";

// Settles the switch: off with the no-colour switch or a non-empty NO_COLOR;
// otherwise on when standard output or standard error is a terminal that
// interprets codes. When it stays off although colour was forced (the
// switch, or FORCE_COLOR other than "", "0" and "false"), a warning goes to
// standard error.
void initColorMode(bool noColor, bool forceColor);

bool colorEnabled();
// For tests and tools that render text with a fixed switch.
void setColorEnabled(bool enabled);

// codes + text + reset when colour is on; the text alone when it is off.
std::string paint(std::string_view codes, std::string_view text);

// One code of the 15-entry random palette, uniformly chosen from a
// generator seeded per run. Thread-safe.
std::string_view getRandomColor();

}  // namespace tez::console
