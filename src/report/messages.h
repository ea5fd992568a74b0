// SPDX-License-Identifier: Apache-2.0
// Console and log texts of the run driver: its phases' own lines, and those
// it prints from more than one place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/cli.h"
#include "config/report.h"
#include "disk/usage.h"
#include "platform/files.h"

namespace tez::report {

// " [ Test & Verbose mode]", " [Test mode]  (Dry-run)", "    [Verbose mode]    " or "".
std::string_view modeLabel(bool test, bool verbose);
// Written to the log only.
std::string runStartMarker();
std::string runEndMarker();

// "\n 💾 See detailed log in: " + path + "\n", coloured.
std::string seeDetailedLogLine(const std::string& logFilePath);
// The start banner with its "Please wait" box, for the console.
std::string startBanner(const std::string& logFilePath, std::string_view label);
void printStartBanner(const std::string& logFilePath, std::string_view label);
// The banner at the start of a rotation run's log.
void logBanner(std::string_view label);
// The opening of a rotation run: on the console the start banner and the
// configuration report; in the log the banner and the report, written
// before anything the run logs later.
void printRunOpening(const config::ReportFacts& facts, std::string_view label);
void logRunOpening(const config::ReportFacts& facts, std::string_view label);
// The warning of a logs volume nearly full (none when there is room), in
// the log before the run's next lines.
void reportHighDiskUsage(const disk::DiskUsageInfo& usage);
// The log's header of an informational mode; with the run's end marker on
// its closing line when the mode writes nothing more to the log.
void writeModeHeader(std::string_view title, bool endMarkerOnClosingLine);

// The two reports of a logs directory that takes no new file: the write
// check's own line (standard output and the log), then the run's refusal
// with the hint (standard error and the log).
void reportWriteCheckFailure(const std::string& logsDir, const Error& error);

// The log and console lines of a failed disk-usage reading.
void reportDiskUsageError(const Error& error);

// The run's first line: the verbose notice, or an empty line.
void reportFirstLine(bool verbose);
// Create-config's outcome.
void reportConfigCreated(const std::string& path);
void reportConfigNotCreated(const Error& error);
// A rotation run refused for want of the configuration file it was given.
void reportConfigRefusal(const Error& loadError);
// A refused run's error lines: `logText` to the log and `consoleText` to
// standard error, each with "Exiting on error".
void reportRefusal(const std::string& logText, const std::string& consoleText);
// A fault the run could not go on after (a thread or an allocation the
// machine refused).
void reportCannotGoOn(std::string_view cause);
// The stop handler's lines: a stop signal received, and the forced exit
// after the grace (then in the log before the process ends).
void reportInterrupted();
void reportForcedExit();
// A summary file the run may fail to write at its end.
void reportSummaryPathProblem(const Error& problem);
// Whether the volume, measured again after the run, has the free room
// MinFreePercent asks for.
void reportFreeRoomAfterRun(std::int64_t minFreePercent, bool reached, std::int64_t freeBytes,
                            std::int64_t volumeBytes);
// Help, version, about or the configuration display, with the log's
// header of the mode.
void printInformationalMode(const config::ModeSwitches& modes, const std::vector<std::string>& args,
                            platform::FileSystem& fs);

}  // namespace tez::report
