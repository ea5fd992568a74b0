// SPDX-License-Identifier: Apache-2.0
// A drop-in folder of configuration files: one run for each *.json in it,
// in byte order of the names, each carried out by a child process of this
// executable given --config=FILE and the rest of the command line, so each
// is exactly the run that option would make (its own log, PID file,
// summary files, stop handling and refusals). Files whose logs
// directories overlap are refused before any run starts.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/cli.h"
#include "platform/files.h"
#include "run/session.h"

namespace tez::run {

// The drop-in files of the folder: the names ending in ".json", in byte
// order, joined to the folder. An error names the folder and the cause.
Result<std::vector<std::string>> configFolderFiles(const std::string& folder, platform::FileSystem& fs);

// The arguments a run of one file gets: --config=FILE, then the command
// line without the folder option (and its value).
std::vector<std::string> argumentsForFile(const std::string& file, std::span<const std::string> args);

// Where a logs directory lies, for the overlap check: its cleaned absolute
// path, the path with every link resolved where it exists, and the
// identities of that folder and each folder above it.
struct LogsPlace {
  std::string shown;  // as the file gives it
  std::string absolute;
  std::optional<std::string> resolved;
  std::optional<platform::FileStatus> self;
  std::vector<platform::FileStatus> chain;  // the folder, then each one above it
};
LogsPlace locateLogsDir(const std::string& logsDir, platform::FileSystem& fs);
// One logs directory is the other or lies inside it.
bool overlaps(const LogsPlace& a, const LogsPlace& b);

// Carries out the runs of the folder the command line names and returns
// the worst exit code of them: the highest one (0 only when every run
// ended with 0).
ExitStatus runConfigFolder(const config::ParsedCommandLine& parsed, std::span<const std::string> args,
                           platform::FileSystem& fs);

}  // namespace tez::run
