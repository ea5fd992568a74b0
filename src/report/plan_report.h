// SPDX-License-Identifier: Apache-2.0
// The printing of the scan: the walk run with its lines on the console and
// in the log (per-entry errors, skipped files, the skip header and totals),
// the block that gives the number of files to process, and the test-mode
// listing.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "execute/action_results.h"
#include "plan/plan_rules.h"
#include "plan/scan.h"

namespace tez::report {

// What the run does with the walk's findings before their totals are told
// (the put-back of files a killed run was removing, which judges them into
// the plan), with the observer that prints the walk's lines.
using AfterWalk = std::function<void(plan::ScanResult&, plan::ScanObserver&)>;

// Walks the directory through `fs`, prints and logs the skip header,
// totals and per-entry errors, and returns what the walk found; `afterWalk`,
// when given, runs between the walk and the totals.
plan::ScanResult walkTreeAndReport(const std::string& logsDir, const plan::ScanSettings& settings,
                                   platform::FileSystem& fs, std::vector<execute::PlaceProblem>* unreadable = nullptr,
                                   const AfterWalk& afterWalk = {});

// The "Total files to process" block (with the room for messages above the
// progress bar in verbose mode outside test mode), or the "No files to
// process" block for an empty plan.
void printPlanTotals(const plan::ActionPlan& plan, bool verbose, bool test);
// The test-mode listing of a non-empty plan; a deletion space retention
// added says why.
void printTestListing(const plan::ActionPlan& plan);
// The same, in a verbose dry run: below each file's line, when the
// configuration has rules or ages a file from its name, the rule that
// decided the file and the clock that aged it.
void printTestListing(const plan::ActionPlan& plan, const plan::ScanSettings& scan);
// Warns of each rule that decided no file the walk met.
void warnRulesMatchingNothing(const plan::ScanSettings& scan, const plan::ScanResult& walked);
// The files a pattern kept out of the plan, with the pattern (a verbose dry
// run lists them before the plan).
void printExcludedFiles(const std::vector<plan::ExcludedFile>& excluded);
// One line per file age alone would delete, kept as one of its folder's
// newest: "kept: one of the N newest in its folder".
void printKeptNewest(const std::vector<plan::KeptFile>& kept);
// Each exclusion pattern as it is matched, and as given when that differs
// (a verbose dry run lists them before the plan).
void printExclusionPatterns(const plan::Exclusions& exclusions);
// Whether space retention's targets are, or in a dry run would be, reached.
void printRetentionOutlook(const plan::RetentionOutlook& outlook, const plan::SpaceTargets& targets, bool test);

}  // namespace tez::report
