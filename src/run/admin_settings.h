// SPDX-License-Identifier: Apache-2.0
// The administrators' settings made ready for a run: failure exit code,
// run-summary files, space retention, exclusions and empty folders. Each
// is checked at start-up, so a bad value ends the run before anything is
// scanned; with none of them set, a run is exactly what it was without.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "plan/plan_rules.h"
#include "platform/files.h"

namespace tez::run {

struct AdminSettings {
  plan::PlanRules rules;
  int failureExitCode = 0;
  std::string reportJson;   // "" for none, "-" for standard output
  std::string metricsFile;  // "" for none
  bool removeEmptyDirs = false;
  // ns: on a network volume, due files changed within it wait (0 is off).
  std::int64_t networkQuiet = 0;
};

// The settings from the effective configuration; fails with a text naming
// the setting, the value and the rule it breaks (exit code 0 to 255, sizes
// and days not negative, a percentage from 0 to 100, patterns that parse,
// a network quiet period of at most a year's minutes).
Result<AdminSettings> makeAdminSettings(const config::Config& config);

// Whether the run-summary files can be written: each one's folder is
// reached with no link another user could have planted on the way
// (reachTrustedFolder), takes a new file (a probe under an unpredictable
// name, created and removed at once), and the name is not a folder. One
// error per file that cannot be, naming the setting and the path; none
// when both can.
std::vector<Error> checkSummaryPaths(const AdminSettings& admin, platform::FileSystem& fs);

}  // namespace tez::run
