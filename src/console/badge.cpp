// SPDX-License-Identifier: Apache-2.0
#include "console/badge.h"

#include <string>

#include "base/log.h"
#include "console/color.h"
#include "console/output.h"

namespace tez::console {
// Sends the log form first, so the message is handed to the log even when the console write fails.
// The style covers badge and painted text; the blank line stays outside the colour codes.
bool report(const Report& line, Stream stream) {
  const std::string_view before = line.blankLineBefore ? "\n" : "";
  std::string logLine(before);
  logLine.append(logTag(line.badge)).append(line.painted).append(line.plain);
  logMessage(logLine);
  std::string consoleLine(before);
  consoleLine += paint(line.style, std::string(badgeText(line.badge)) + std::string(line.painted));
  consoleLine.append(line.plain).append("\n");
  return stream == Stream::out ? writeOut(consoleLine) : writeErr(consoleLine);
}

}  // namespace tez::console
