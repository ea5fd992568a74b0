// SPDX-License-Identifier: Apache-2.0
// The end of every rotation run, after an execution, a test listing or an
// empty plan alike: the summary of what failed or was left, the log's
// place, the disk usage of the logs volume, the credit block and the final
// block of the application log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "disk/usage.h"

namespace tez::report {

// What the summary counts.
struct RunTally {
  std::size_t failedActions = 0;
  std::int64_t unreadablePlaces = 0;
  bool stopped = false;            // a stop request ended the run early
  std::size_t notTaken = 0;        // planned actions never started
  std::size_t planned = 0;
  // Run-summary files (JSON report, metrics) that could not be written:
  // errors of their own, one line each.
  std::vector<std::string> summaryFileErrors = {};
  // Empty folders that could not be removed (each reported as it failed).
  std::size_t folderErrors = 0;
};

struct ClosingReport {
  std::string logsDir;
  std::string logFilePath;
  std::string modeLabel;
  std::string runEndMarker;
};
// The summary, the log location, and with the volume's figures (`usage`,
// read at the end of the run) the disk-usage table, the credit block and
// the final log block; without them only the error lines of the reading.
void printSummaryAndClosingReport(const RunTally& tally, const ClosingReport& report,
                                  const Result<disk::DiskUsageInfo>& usage);

}  // namespace tez::report
