/*
 * Builds the texts that frame a run as strings for the caller to print, and reports a failed disk
 * usage query itself, to the log and the console.
 */
#include "run/messages.h"

#include <fmt/format.h>

#include "base/log.h"
#include "console/color.h"
#include "console/layout.h"
#include "console/output.h"

namespace tez::run {

// Test mode is checked first; with neither flag set the label is the empty string.
std::string_view modeLabel(bool test, bool verbose) {
  if (test) return verbose ? " [Test & Verbose mode]" : " [Test mode]  (Dry-run)";
  return verbose ? "    [Verbose mode]    " : "";
}

std::string runStartMarker() { return "\n\n" + console::repeat("█", 84) + "\n" + console::repeat("▼", 84) + "\n\n"; }

std::string runEndMarker() { return "\n" + console::repeat("▲", 84) + "\n" + console::repeat("█", 84) + "\n\n"; }

std::string seeDetailedLogLine(const std::string& logFilePath) {
  return console::paint(console::kYellowBold, "\n 💾 See detailed log in: ") +
         console::paint(console::kOrangeBold, logFilePath + "\n");
}

// The log gets the text without paint; on the console just the label is red.
void reportDiskUsageError(const Error& error) {
  logMessage(" [ Error  ]  Error getting disk usage: " + error.text());
  console::writeOut("\n" + console::paint(console::kColorRed, " [ ✖  Error   ]  Disk usage info unavailable") + ": " +
                    error.text() + "\n" + "\n");
}

}  // namespace tez::run
