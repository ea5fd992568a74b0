// SPDX-License-Identifier: Apache-2.0
#include "report/messages.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "console/badge.h"
#include "console/banner.h"
#include "console/color.h"
#include "console/layout.h"
#include "console/output.h"
#include "console/texts.h"
#include "disk/format.h"
#include "platform/terminal.h"
#include "config/config.h"
#include "config/show_config.h"

namespace tez::report {

using console::paint;

// Builds the texts that open, close and refuse a run, and writes them to the log and the console.
// The functions that return a string do no output themselves; the others hand their text to the
// log, to standard output or standard error, or to `console::report`. Log text is kept free of
// colour, so many messages are put together twice, once plain and once through `paint`. Nothing is
// kept between calls. Order matters most in `logRunOpening`, which flushes the log queue between
// its parts.
std::string_view modeLabel(bool test, bool verbose) {
  if (test) return verbose ? " [Test & Verbose mode]" : " [Test mode]  (Dry-run)";
  return verbose ? "    [Verbose mode]    " : "";
}

// `repeat` takes a string because these signs are several bytes long in UTF-8, which the
// one-character fill constructor of `std::string` could not produce. `runEndMarker` mirrors the
// rows, triangles first, so the two markers enclose what is logged between them.
std::string runStartMarker() { return "\n\n" + console::repeat("█", 84) + "\n" + console::repeat("▼", 84) + "\n\n"; }

std::string runEndMarker() { return "\n" + console::repeat("▲", 84) + "\n" + console::repeat("█", 84) + "\n\n"; }

std::string seeDetailedLogLine(const std::string& logFilePath) {
  return console::paint(console::kYellowBold, "\n 💾 See detailed log in: ") +
         console::paint(console::kOrangeBold, logFilePath + "\n");
}

// The directory name is escaped once and that form is used in both outputs, so control characters
// in a path do not reach the terminal or the log.
void reportWriteCheckFailure(const std::string& logsDir, const Error& error) {
  const std::string shownDir = escapeControl(logsDir);
  logTagged(LogTag::error, "Insufficient permissions for " + shownDir + ": " + error.text());
  console::writeOut("\n" + console::paint(console::kColorRed, " [ ✖  Error   ] ") + " " +
                    console::paint(console::kColorRed, "Insufficient permissions for ") +
                    console::paint(console::kColorYellow, shownDir) + ": " + error.text() + "\n");
  // The second report repeats the error with a hint. The hint is a shared constant so that the log
  // and standard error carry the same words, coloured only on the console.
  constexpr std::string_view kHint = "  Try running with sudo (as admin).";
  logTagged(LogTag::error, error.text() + std::string(kHint));
  console::writeErr(console::paint(console::kColorRed, console::badgeText(console::Badge::error)) + " " + error.text() +
                    console::paint(console::kColorYellow, kHint) + "\n");
}

void reportFirstLine(bool verbose) {
  if (verbose) {
    console::writeOut(paint(console::kColorCyan, "\n [ ℹ  Verbose ]  ") + "Verbose mode has been enabled\n");
  } else {
    console::writeOut("\n");
  }
}

void reportConfigCreated(const std::string& path) {
  console::writeOut(paint(console::kColorGreen, "\n [ ✔  Success ]  Config file created successfully") + "\n" +
                    paint(console::kColorYellow, "                 Location: ") + path + "\n" +
                    paint(console::kColorCyan,
                          "                 You can now edit this file to customize the configuration.\n") +
                    "\n");
}

// The 16 spaces and the one in the format string make 17 columns, which puts the error text under
// the "F" of "Failed": the badge takes 15 columns and two spaces follow it.
void reportConfigNotCreated(const Error& error) {
  console::writeErr("\n" + paint(console::kColorRed, " [ ✖  Error   ]  Failed to create config file") +
                    fmt::format("\n{} {}\n\n", std::string(16, ' '), error.text()));
}

void reportConfigRefusal(const Error& loadError) { console::writeErr(config::configRefusalText(loadError)); }

// The log message already ends with `runEndMarker()`, so a caller that refuses a run this way must
// not write the marker again. The console text has no marker.
void reportRefusal(const std::string& logText, const std::string& consoleText) {
  logMessage(std::string(console::logTag(console::Badge::error)) + logText + "\n\n Exiting on error" + runEndMarker());
  console::writeErr(paint(console::kColorRed, std::string(console::badgeText(console::Badge::error)) + consoleText) +
                    "\n\n Exiting on error.\n\n");
}

// Standard error is named explicitly here, unlike in `reportSummaryPathProblem`, which leaves the
// stream at its default.
void reportCannotGoOn(std::string_view cause) {
  const std::string text = fmt::format("Cannot go on: {}", cause);
  console::report({.badge = console::Badge::error, .style = console::kColorRed, .painted = text,
                   .blankLineBefore = true},
                  console::Stream::err);
}

// Help wins over version, and version over about; the configuration is displayed only when none of
// these three is set. With `help` and `showConfig` both set, the help text is printed. The last
// branch tests nothing, so a call with no switch set prints the about text.
void printInformationalMode(const config::ModeSwitches& modes, const std::vector<std::string>& args,
                            platform::FileSystem& fs) {
  if (modes.showConfig && !(modes.help || modes.version || modes.about)) {
    // `false` keeps the end marker out of the header, because `displayConfigFile` still has to
    // run; the marker follows as a message of its own. The other modes log nothing after their
    // header and pass `true`.
    writeModeHeader("               Display config file option used", false);
    config::displayConfigFile(args, fs);
    logMessage(runEndMarker());
    return;
  }
  std::string text;
  if (modes.help) {
    writeModeHeader("                Display help info option passed", true);
    text = console::helpMessage(config::kSettingHelpLines);
  } else if (modes.version) {
    writeModeHeader("               Display version info option used", true);
    text = console::versionMessage();
  } else {
    writeModeHeader("               Display about info option used", true);
    text = console::aboutMessage();
  }
  console::writeOut(text + "\n");
}

void reportDiskUsageError(const Error& error) {
  logTagged(LogTag::error, "Error getting disk usage: " + error.text());
  console::writeOut("\n" + console::paint(console::kColorRed, " [ ✖  Error   ]  Disk usage info unavailable") + ": " +
                    error.text() + "\n" + "\n");
}

// Only builds the text; `printStartBanner` writes it. The banner's colour comes from
// `getRandomColor`, so two calls with the same arguments may return different strings.
std::string startBanner(const std::string& logFilePath, std::string_view label) {
  constexpr std::string_view kFrame = console::kGreenBoldBlinking;  // green, bold, blinking
  const std::string indent(10, ' ');
  const std::string edge = console::repeat("─", 49);
  const std::string empty = indent + "│" + std::string(49, ' ') + "│\n";

  std::string banner = paint(console::getRandomColor(), console::forceIndent(console::appBanner(), 3));
  banner += paint(console::kBoldGreen, "\n              ✅  Starting Tez log rotation utility 📦\n");
  banner += paint(console::kBoldYellow, "                  Version: ") + paint(console::kColorBold, console::kVersionText) + "\n";
  banner += paint(console::kBoldYellow, std::string(22, ' ') + std::string(label) + "\n");
  banner += seeDetailedLogLine(logFilePath);
  // The box is 49 columns wide inside. The text row has 15 spaces, 20 columns of text (the clock
  // counted as two) and 14 spaces, so a change to the wording needs a change to one of the
  // paddings. The row is painted in three parts because its text has another style than the frame.
  banner += paint(kFrame, "\n" + indent + "╭" + edge + "╮\n" + empty + indent + "│" + std::string(15, ' '));
  banner += paint(console::kBoldYellow, "⏰ ʘ Please wait ...");
  banner += paint(kFrame, std::string(14, ' ') + "│\n" + empty + indent + "╰" + edge + "╯\n");
  return banner;
}

void printRunOpening(const config::ReportFacts& facts, std::string_view label) {
  printStartBanner(facts.logFilePath, label);
  // The configuration report in one write.
  console::writeOut(config::buildConsoleReport(facts, platform::columnCount()));
}

// Each flush comes before the next part is handed over, which keeps the opening ahead of whatever
// the run logs after this returns.
void logRunOpening(const config::ReportFacts& facts, std::string_view label) {
  logBanner(label);
  flushLogQueue();
  // The heading and the file line are on record before the fields.
  const std::vector<std::string> messages = config::buildLogReport(facts);
  // The extra flush comes after the second message. With five messages the queue is flushed after
  // the second and after the fifth; with fewer than two, only the flush after the loop applies.
  for (std::size_t i = 0; i < messages.size(); ++i) {
    logMessage(messages[i]);
    if (i == 1) flushLogQueue();
  }
  flushLogQueue();
}

void reportHighDiskUsage(const disk::DiskUsageInfo& usage) {
  disk::checkHighDiskUsage(usage);
  flushLogQueue();
}

void reportInterrupted() {
  logMessage(" [Interrupted]  Program terminated by user/signal");
  console::writeOut(paint(console::kColorRed, "\n\n\n [✖ Interrupted]  Program terminated by signal\n") + "\n");
}

void reportForcedExit() {
  logMessage(" [Force Exit]  Graceful shutdown timed out.");
  console::writeErr(paint(console::kColorRed, "\n\n [✖ Force Exit ]  Graceful shutdown timed out.\n") + "\n");
}

void reportSummaryPathProblem(const Error& problem) {
  const std::string text = problem.text() + "; the run goes on and tries again at its end";
  console::report({.badge = console::Badge::warning, .style = console::kOrangeBold, .painted = text});
}

// `reached` is the caller's verdict and is not worked out from the byte counts, which are only
// printed. The caller should therefore pass figures from the same measurement. The verdict also
// picks the badge: info when reached, warning when not.
void reportFreeRoomAfterRun(std::int64_t minFreePercent, bool reached, std::int64_t freeBytes,
                            std::int64_t volumeBytes) {
  const std::string text =
      fmt::format("MinFreePercent (at least {} % free): {} after the run ({} free of {}, as the volume reports)",
                  minFreePercent, reached ? "reached" : "not reached", disk::formatSize(freeBytes),
                  disk::formatSize(volumeBytes));
  console::report({.badge = reached ? console::Badge::info : console::Badge::warning,
                   .style = reached ? console::kColorCyan : console::kOrangeBold, .painted = text});
}

void printStartBanner(const std::string& logFilePath, std::string_view label) {
  console::writeOut(startBanner(logFilePath, label));
}

void logBanner(std::string_view label) {
  logMessage(console::forceIndent(console::appBanner(), 10));
  logMessage(fmt::format("                         Starting Tez log rotation utility\n"
                         "                         Version: {}\n"
                         "                              {}\n",
                         console::kVersionText, label));
}

// The whole header goes out as one message. `title` brings its own leading spaces to sit centred
// between the 62-column rules. A caller that passes `false` has to log `runEndMarker()` itself
// once the mode is done.
void writeModeHeader(std::string_view title, bool endMarkerOnClosingLine) {
  const std::string rule = console::repeat("=", 62);
  std::string header = "\n" + rule + "\n" + std::string(title) + "\n" + rule + "\n";
  if (endMarkerOnClosingLine) header += runEndMarker();
  logMessage(header);
}

}  // namespace tez::report
