// SPDX-License-Identifier: Apache-2.0
// Where the application log lives, the PID file beside it, the write check
// of the logs directory, and the start-up steps that bring the log up with
// their messages. Nothing here ends the process: failures come back as
// values and the run driver picks the exit code.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "applog/file_writer.h"
#include "base/error.h"

namespace tez::applog {

// An absolute path unchanged; otherwise joined to the working directory and
// cleaned (unchanged when the working directory cannot be learned).
std::string normalizeLogFilePath(const std::string& path);
// Creates the folder of the log file and its parents (mode 0755); a bare
// file name needs none.
Status ensureLogDir(const std::string& logPath, platform::FileSystem& files);
// "<dir>/.<name without its extension>.pid": app.log gives .app.pid.
std::string computePIDPathFor(const std::string& logPath);
// Writes "<pid>\n" (mode 0644) as a new file renamed over the name, so an
// earlier PID file is replaced whatever its mode. A link, FIFO or folder at
// the name fails the write and stays as it is.
Status writePID(const std::string& pidPath, platform::FileSystem& files);
// Creates and deletes "<dir>/.write-test". When that name is taken (by a
// probe left by a killed run or anything else) the probe gets a name of its
// own beside it; only the file created here is ever removed. Prints
// nothing: a failure comes back for the caller to report.
Status checkWritePermissions(const std::string& dir, platform::FileSystem& files);

// The ten-character `ls` form of a mode: "-rw-r-----".
std::string modeText(std::filesystem::file_type type, std::filesystem::perms perms);

// Start-up of the application log. The run driver calls, in this order:
//   normalizeLogFilePath, prepareLogDir, startRotateWorkers, InitLogSystem,
//   openLogFile(processLogSystem()->fileWriter()), logCommandLine,
//   writeStartupDiagnostics.
// Each prints and logs its own messages; an error result means exit code 1.

// ensureLogDir, reporting a failure on standard error.
Status prepareLogDir(const std::string& logPath, platform::FileSystem& files);
// Reopen of the writer, then one empty Write (a stamp-only line); each
// failure is reported on standard error (the first also in the log, and
// with its cause on the console).
Status openLogFile(FileWriter& writer);
// Logs the run's start marker with the full command line, then the
// arguments after the program name.
void logCommandLine(std::string_view runStartMarker, const std::vector<std::string>& argv);
// PID file, log path, log file state, flush, and an independent append test
// stamped with the start time. Never fails the run; returns the PID path,
// which the driver removes at the end of a complete run, or "" when the PID
// file could not be written (what holds that name is not the run's).
std::string writeStartupDiagnostics(const std::string& logPath, bool verbose, platform::FileSystem& files);

}  // namespace tez::applog
