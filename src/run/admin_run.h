// SPDX-License-Identifier: Apache-2.0
// A rotation run's plan from the walk to the run's end: the start-up check
// of the administrators' settings, their rules applied to the plan, the
// execution of every plan (in two parts when space retention waits for the
// new copies), the removal of empty folders, and at the end the run-summary
// files and the exit code. With none of the administrators' settings used
// their steps are no-ops, so the run's texts, rows, files and exit code are
// exactly as without them.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "execute/action_results.h"
#include "execute/empty_folders.h"
#include "execute/execute.h"
#include "plan/plan_rules.h"
#include "plan/scan.h"
#include "platform/files.h"
#include "report/run_report.h"
#include "report/summary.h"
#include "run/settings.h"

namespace tez::run {

// Why the run must not start: a setting that cannot be used. Checked before
// anything is scanned; a summary file that cannot be written is only told
// (a warning), never a reason to skip the rotation.
std::optional<Error> adminStartProblem(const RunSettings& settings, platform::FileSystem& fs);

// Every rotation run that executes its plan does so through this object,
// administrators' settings or not.
class PlanExecution {
 public:
  // Notes the start of the run.
  PlanExecution(const RunSettings& settings, platform::FileSystem& fs);

  // Takes excluded files out of the plan and adds space retention's
  // deletions; lists the excluded files in a verbose dry run and says
  // whether the space targets are reached.
  plan::RuledPlan applyRules(plan::ScanResult& scanned);

  // Carries out the plan with `runPlan` (the worker pool). When space
  // retention added deletions and the plan also compresses, the deletions
  // wait: the rest runs first, the compressed copies are measured, and only
  // the deletions still needed with the copies at their new size follow,
  // oldest first (the copies that failed, named in `errors`, saved
  // nothing). Otherwise the plan runs as one.
  using PlanRunner = std::function<execute::ExecutionOutcome(const plan::ActionPlan&)>;
  execute::ExecutionOutcome execute(const plan::ActionPlan& plan, const plan::RuledPlan& ruled,
                                    const PlanRunner& runPlan, const execute::ErrorList& errors);

  // With RemoveEmptyDirs: removes the folders the run left empty, and those
  // that stood empty and older than DeleteAfterDays (a dry run lists them).
  // Nothing is removed after a stop.
  void removeEmptyFolders(const plan::ScanResult& scanned, bool stopped);

  // What the run did, once every worker has ended.
  struct Ending {
    const plan::ScanResult& scanned;
    const plan::RuledPlan& ruled;
    execute::ExecutionOutcome executed;
    std::vector<execute::ActionFailure> failures;  // the execution's, with their causes
    bool stopped = false;
    const std::vector<execute::PlaceProblem>& unreadable;
  };
  // How the run ends: its exit code (the failure exit code when an action
  // failed, a place could not be read, a folder could not be removed or a
  // summary file could not be written, else 0), and the failures the
  // summary counts besides the actions'.
  struct Finished {
    int exitCode = 0;
    std::size_t folderErrors = 0;                // folders that could not be removed
    std::vector<std::string> summaryFileErrors;  // summary files that could not be written
  };
  // Writes the summary files when set and tells how the run ends.
  Finished finish(const Ending& ending);

 private:
  bool wantsFigures() const;
  report::RunFigures figuresOf(const Ending& ending, const std::optional<report::DiskFigures>& diskAfter,
                               std::optional<bool> freeReached) const;
  // Writes the metrics file and the JSON report that are set, and returns
  // what could not be written; `figures.exitCode` becomes the failure code
  // when one could not.
  std::vector<std::string> writeSummaryFiles(report::RunFigures& figures) const;
  // After a run that aimed at MinFreePercent: whether the volume, measured
  // again, has the room (told on the console); nothing in a dry run or
  // without the volume's figures.
  std::optional<bool> reportRoomMade(const Ending& ending, const std::optional<report::DiskFigures>& diskAfter) const;
  std::string_view copyExtension() const;
  // The copies' extension of each rule's files, in rule order.
  std::vector<std::string> ruleExtensions() const;

  // A part of the plan handed to the pool, and how many of its actions were
  // never started. It points at the run's plan or at a part split off from
  // it: a plan of a million files is never copied whole.
  struct Stage {
    const plan::ActionPlan* actions = nullptr;
    std::size_t notTaken = 0;
  };

  const RunSettings& settings_;
  platform::FileSystem& fs_;
  std::chrono::system_clock::time_point started_;
  std::chrono::steady_clock::time_point startedSteady_;  // for the duration: never set back
  std::optional<report::DiskFigures> diskBefore_;
  std::vector<Stage> stages_;                // empty: execute was not used
  std::deque<plan::ActionPlan> parts_;       // the parts split off the plan; they never move
  std::optional<plan::RetentionResult> recheck_;  // retention after compression
  execute::CountAndBytes retentionCarriedOut_;
  execute::FolderRemovals folders_;
};

}  // namespace tez::run
