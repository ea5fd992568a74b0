// SPDX-License-Identifier: Apache-2.0
// The settings of one run, made once from the effective configuration (the
// defaults, the file and the command line, normalised): what the scan, the
// worker pool, the application log and the reports read. Nothing changes
// them after they are made.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/cli.h"
#include "config/config.h"
#include "execute/execute.h"
#include "plan/scan.h"
#include "report/messages.h"
#include "run/admin_settings.h"

namespace tez::run {

struct RunSettings {
  config::Config config;  // normalised
  config::ConfigSources sources;
  std::optional<config::ConfigLocation> location;
  std::vector<std::string> overlap;  // overlapExts of the configuration
  std::string logFilePath;           // absolute
  bool test = false;
  bool verbose = false;
  std::string_view label;  // the mode label of the banners and the log
  int workerCount = 1;     // what the machine can run
  plan::ScanSettings scan;
  execute::ExecutionSettings execution;
  AdminSettings admin;
  // Why the administrators' settings cannot be used; a rotation run ends on
  // it at start-up, before anything is scanned.
  std::optional<Error> adminProblem;
};

// Applies the command line to the assembled configuration, normalises it
// (with the method and level warnings) and derives everything else.
RunSettings makeRunSettings(config::AssembledConfig assembled, const config::ParsedCommandLine& parsed);

// The worker count the machine can run: a few threads per processor, and
// few enough that each keeps its descriptors within the open-file limit.
int usableWorkerCount(std::int64_t configured);

}  // namespace tez::run
