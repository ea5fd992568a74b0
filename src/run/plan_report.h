// The printing of the scan: the walk run with its lines on the console and
// in the log (per-entry errors, skipped files, the skip header and totals),
// the block that gives the number of files to process, and the test-mode
// listing.
#pragma once

#include <string>

#include "run/scan.h"

namespace tez::run {

// Walks the directory through `fs`, prints and logs the skip header,
// totals and per-entry errors, and returns what the walk found.
ScanResult scanTree(const std::string& logsDir, const ScanSettings& settings, platform::FileSystem& fs);
// The plan alone, walked on the machine's own file system and printed the
// same way.
ActionPlan scanAndPlan(const std::string& logsDir, const ScanSettings& settings);

// The "Total files to process" block (with the room for messages above the
// progress bar in verbose mode outside test mode), or the "No files to
// process" block for an empty plan.
void printPlanTotals(const ActionPlan& plan, bool verbose, bool test);
// The test-mode listing of a non-empty plan.
void printTestListing(const ActionPlan& plan);

}  // namespace tez::run
