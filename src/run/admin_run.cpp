// SPDX-License-Identifier: Apache-2.0
#include "run/admin_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/time_span.h"
#include "base/time_stamp.h"
#include "compress/registry.h"
#include "console/badge.h"
#include "console/banner.h"
#include "console/color.h"
#include "console/output.h"
#include "disk/format.h"
#include "disk/usage.h"
#include "report/messages.h"
#include "report/plan_report.h"
#include "report/trusted_folder.h"

namespace tez::run {
namespace {

// Gives nothing when the usage cannot be read, so callers treat the volume's figures as unknown
// instead of as zero.
std::optional<report::DiskFigures> readDisk(const std::string& logsDir, platform::FileSystem& fs) {
  const auto usage = disk::getDiskUsage(logsDir, fs);
  if (!usage) return std::nullopt;
  return report::DiskFigures{static_cast<std::int64_t>(usage->Size), static_cast<std::int64_t>(usage->Used),
                             static_cast<std::int64_t>(usage->Free)};
}

// The cast cuts towards zero: 12.9 seconds after the epoch gives 12.
std::int64_t epochSeconds(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

// Takes a range of any element type with a `size`. The bytes go through saturatingAdd because a
// plain signed sum that overflows would be undefined behaviour. No files give 0 and 0.
template <class Files>
execute::CountAndBytes countOf(const Files& files) {
  execute::CountAndBytes figure;
  for (const auto& file : files) {
    ++figure.count;
    figure.bytes = saturatingAdd(figure.bytes, file.size);
  }
  return figure;
}

}  // namespace

// A settings problem returns before the summary paths are checked, so their warnings appear only
// when the run goes ahead.
std::optional<Error> adminStartProblem(const RunSettings& settings, platform::FileSystem& fs) {
  if (settings.adminProblem) return settings.adminProblem;
  // A summary file is never worth the rotation: one that cannot be written
  // is told now, tried again at the end and then counted as a failure.
  for (const Error& problem : checkSummaryPaths(settings.admin, fs)) report::reportSummaryPathProblem(problem);
  return std::nullopt;
}

// Both arguments are kept as references and must outlive this object. The start is taken from two
// clocks: the system clock for the times of day in the figures, the steady one for the duration,
// which a clock change during the run must not distort.
PlanExecution::PlanExecution(const RunSettings& settings, platform::FileSystem& fs)
    : settings_(settings), fs_(fs), started_(std::chrono::system_clock::now()),
      startedSteady_(std::chrono::steady_clock::now()) {}

std::string_view PlanExecution::copyExtension() const {
  const compress::Compressor* compressor = compress::findCompressor(settings_.execution.compressMethod);
  return compressor ? compressor->Extension() : std::string_view{};
}

// A codec without a compressor still adds an empty entry. Leaving it out would shift the later
// ones, and an extension's position is what ties it to its rule.
std::vector<std::string> PlanExecution::ruleExtensions() const {
  std::vector<std::string> extensions;
  for (const execute::Codec& codec : settings_.execution.ruleCodecs) {
    const compress::Compressor* compressor = compress::findCompressor(codec.method);
    extensions.emplace_back(compressor ? compressor->Extension() : std::string_view{});
  }
  return extensions;
}

// Runs the plan whole, or split into what does not serve space and the deletions that do, with a
// fresh choice among the latter in between. Each part handed to the pool is noted in `stages_`
// with its own count of actions not started, which figuresOf later uses to look at the results
// part by part.
execute::ExecutionOutcome PlanExecution::execute(const plan::ActionPlan& plan, const plan::RuledPlan& ruled,
                                                 const PlanRunner& runPlan, const execute::ErrorList& errors) {
  const auto forSpace = [](const plan::fileAction& action) { return action.spaceReason.has_value(); };
  // Without deletions added to make room the plan runs as it is.
  if (!std::ranges::any_of(plan, forSpace)) {
    const execute::ExecutionOutcome outcome = runPlan(plan);
    // Only the address is stored, so the caller's plan must stay alive and unmoved until finish
    // has run.
    stages_.push_back({&plan, outcome.notTaken});
    return outcome;
  }
  // Adding at the end of a deque leaves references to its elements valid. With a vector, the
  // second emplace_back could move the parts and leave `first`, and later the pointers in
  // `stages_`, dangling.
  plan::ActionPlan& first = parts_.emplace_back();
  plan::ActionPlan& madeRoom = parts_.emplace_back();
  // Both parts keep the plan's order. Positions in `madeRoom` matter further down, where the new
  // choice names its candidates by index.
  for (const plan::fileAction& action : plan) (forSpace(action) ? madeRoom : first).push_back(action);
  const bool compresses = std::ranges::any_of(
      first, [](const plan::fileAction& action) { return action.action == plan::Action::compress; });
  // With nothing to compress there are no copies to measure, so waiting would gain nothing. The
  // whole plan runs in its own order, and the two parts are left out of `stages_` so that no
  // action is counted twice.
  if (!compresses) {
    const execute::ExecutionOutcome outcome = runPlan(plan);
    stages_.push_back({&plan, outcome.notTaken});
    return outcome;
  }

  execute::ExecutionOutcome outcome = runPlan(first);
  stages_.push_back({&first, outcome.notTaken});
  // With 3 actions left in the first part and 5 deletions waiting, the outcome reports 8 not
  // taken. The waiting part is recorded with its full size as not started, so it counts as wholly
  // undispatched.
  if (outcome.notTaken > 0) {  // stopped: nothing more starts
    outcome.notTaken += madeRoom.size();
    stages_.push_back({&madeRoom, madeRoom.size()});
    return outcome;
  }

  // The copies made count by the blocks they take; the volume is read afresh.
  const execute::ActionResults done = execute::tallyActions(first, 0, errors.entries(), copyExtension(), ruleExtensions(), fs_);
  // Sources taking 100 MB whose copies take 10 MB save 90 MB, so a directory of 500 MB is judged
  // as 410 MB. Copies larger than their sources count as no saving, and the directory figure
  // cannot drop below 0.
  const std::int64_t saved = std::max<std::int64_t>(0, done.compressedAllocated - done.allocatedAfterCompression);
  plan::SpaceState now{.directoryBytes = std::max<std::int64_t>(0, ruled.retention.before.directoryBytes - saved),
                       .volume = std::nullopt};
  // If this reading fails, `now.volume` stays empty and the choice is made without the volume's
  // figures.
  if (const auto disk = readDisk(settings_.config.LogsDir, fs_))
    now.volume = plan::VolumeFigures{.size = disk->size, .free = disk->free};
  // Keeping the result in the member also tells figuresOf that the choice was made anew, so its
  // figures replace the planned ones.
  recheck_ = plan::chooseForSpace(plan::spaceCandidates(madeRoom, first), settings_.admin.rules.space, now);

  plan::ActionPlan& needed = parts_.emplace_back();
  // Marks by position in `madeRoom` which deletions are still needed; `needed` itself takes them
  // in the order the choice lists them.
  std::vector<bool> chosen(madeRoom.size(), false);
  for (const plan::RetentionChoice& choice : recheck_->chosen) {
    chosen[choice.candidate] = true;
    needed.push_back(madeRoom[choice.candidate]);
    ++retentionCarriedOut_.count;
  }
  retentionCarriedOut_.bytes = recheck_->bytesFreed;
  // Counted before compressions join `needed`. With 5 deletions waiting and 2 still needed, 3 are
  // kept; once one of those 3 is added back as a compression, the same subtraction would give 2.
  const std::size_t kept = madeRoom.size() - needed.size();
  // A file kept that the age rules meant to compress is compressed after all.
  for (std::size_t k = 0; k < madeRoom.size(); ++k) {
    // Passes over files about to be deleted, which must not be compressed as well, and kept files
    // that had no compression to return to.
    if (chosen[k] || !madeRoom[k].replacedCompression) continue;
    plan::fileAction& compression = needed.emplace_back(madeRoom[k]);
    // The copied entry still describes a deletion for space. All three fields are reset so that it
    // reads as an ordinary compression.
    compression.action = plan::Action::compress;
    compression.spaceReason.reset();
    compression.replacedCompression = false;
  }
  if (kept > 0) {
    const std::string text = fmt::format(
        "{} file(s) planned for deletion to make room are kept: the compressed copies made room enough", kept);
    console::report({.badge = console::Badge::info, .style = console::kColorCyan, .painted = text,
                     .blankLineBefore = true});
  }
  // When nothing is needed the pool is not started again and no stage is added. Kept files left
  // alone appear in no stage, so they count neither as deleted nor as failed.
  if (!needed.empty()) {
    const execute::ExecutionOutcome second = runPlan(needed);
    outcome.notTaken += second.notTaken;
    stages_.push_back({&needed, second.notTaken});
  }
  return outcome;
}

// Must run before finish, which takes the removal count and failures from `folders_`. A dry run
// only lists, so `folders_` keeps its initial state.
void PlanExecution::removeEmptyFolders(const plan::ScanResult& scanned, bool stopped) {
  if (!settings_.admin.removeEmptyDirs || stopped) return;
  const execute::EmptyFolderRules rules{.exclusions = &settings_.admin.rules.exclusions,
                                        .deleteThreshold = settings_.scan.deleteThreshold};
  const std::vector<execute::EmptyFolder> chosen = execute::chooseEmptyFolders(scanned.folders, scanned.plan, rules);
  if (settings_.test) {
    execute::listEmptyFolders(chosen);
  } else {
    folders_ = execute::removeEmptyFolders(chosen, fs_);
  }
}

std::optional<bool> PlanExecution::reportRoomMade(const Ending& ending,
                                                  const std::optional<report::DiskFigures>& diskAfter) const {
  const plan::SpaceTargets& space = settings_.admin.rules.space;
  if (settings_.test || !ending.ruled.retention.active || space.minFreePercent <= 0 || !diskAfter) return std::nullopt;
  // Free space exactly equal to the amount wanted counts as reached.
  const bool reached = diskAfter->free >= plan::freeBytesWanted(space, diskAfter->size);
  report::reportFreeRoomAfterRun(space.minFreePercent, reached, diskAfter->free, diskAfter->size);
  return reached;
}

bool PlanExecution::wantsFigures() const {
  return !settings_.admin.reportJson.empty() || !settings_.admin.metricsFile.empty();
}

plan::RuledPlan PlanExecution::applyRules(plan::ScanResult& scanned) {
  const AdminSettings& admin = settings_.admin;
  // Has to be read before execute changes the disk, because figuresOf reports it as the state
  // before the run. The reading is skipped when neither a summary file nor a free-space target
  // uses it.
  if (wantsFigures() || admin.rules.space.minFreePercent > 0) diskBefore_ = readDisk(settings_.config.LogsDir, fs_);
  std::optional<plan::VolumeFigures> volume;
  if (diskBefore_) volume = plan::VolumeFigures{.size = diskBefore_->size, .free = diskBefore_->free};
  plan::RuledPlan ruled = plan::applyPlanRules(scanned, admin.rules, volume);
  if (settings_.test && settings_.verbose && !admin.rules.exclusions.empty()) {
    report::printExclusionPatterns(admin.rules.exclusions);
  }
  if (settings_.test && settings_.verbose && !ruled.excluded.empty()) report::printExcludedFiles(ruled.excluded);
  // Either a dry run or verbose output is enough for this list, while the two above need both.
  if ((settings_.test || settings_.verbose) && !ruled.keptNewest.empty()) report::printKeptNewest(ruled.keptNewest);
  report::printRetentionOutlook(ruled.retention, admin.rules.space, settings_.test);
  return ruled;
}

// The exit code is settled in two steps: first from the run's own failures, then from the summary
// files, which can still raise the failure code. It relies on execute and removeEmptyFolders
// having finished.
PlanExecution::Finished PlanExecution::finish(const Ending& ending) {
  const AdminSettings& admin = settings_.admin;
  Finished finished{.folderErrors = folders_.failures.size(), .summaryFileErrors = {}};
  const bool failed = !ending.failures.empty() || !ending.unreadable.empty() || ending.scanned.unreadablePlaces > 0 ||
                      !folders_.failures.empty();
  finished.exitCode = failed ? admin.failureExitCode : 0;
  const std::optional<report::DiskFigures> diskAfter =
      wantsFigures() || admin.rules.space.minFreePercent > 0 ? readDisk(settings_.config.LogsDir, fs_) : std::nullopt;
  // Comes before the early return because the console message is due even when no summary file is
  // set.
  const std::optional<bool> freeReached = reportRoomMade(ending, diskAfter);
  if (!wantsFigures()) return finished;

  report::RunFigures figures = figuresOf(ending, diskAfter, freeReached);
  // Set before writing, since the files state this code.
  figures.exitCode = finished.exitCode;
  finished.summaryFileErrors = writeSummaryFiles(figures);
  // writeSummaryFiles changes the code only in `figures`, so the one returned to the caller is set
  // here as well.
  if (!finished.summaryFileErrors.empty()) finished.exitCode = admin.failureExitCode;
  return finished;
}

report::RunFigures PlanExecution::figuresOf(const Ending& ending, const std::optional<report::DiskFigures>& diskAfter,
                                            std::optional<bool> freeReached) const {
  report::RunFigures figures;
  figures.version = std::string(console::kVersionText);
  const auto ended = std::chrono::system_clock::now();
  figures.startSeconds = epochSeconds(started_);
  figures.endSeconds = epochSeconds(ended);
  figures.startTime = timeStamp(started_);
  figures.endTime = timeStamp(ended);
  figures.durationMilliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startedSteady_).count();
  figures.test = settings_.test;
  if (settings_.location) figures.configFile = settings_.location->path;
  figures.settings = report::settingEntries(settings_.config, settings_.sources, settings_.logFilePath);
  figures.planned = static_cast<std::int64_t>(ending.scanned.plan.size());
  for (const config::Rule& rule : settings_.config.Rules) figures.ruleMatches.push_back(rule.Match);
  figures.ruleDecided = ending.scanned.ruleMatches;
  if (!settings_.test) {
    // Stands in when execute recorded no stage: the whole plan is then looked at with the
    // outcome's own count.
    const std::vector<Stage> whole = {{&ending.scanned.plan, ending.executed.notTaken}};
    for (const Stage& stage : stages_.empty() ? whole : stages_) {
      // Each stage is tallied by itself because its untaken actions lie at its own end: 10 actions
      // with 2 not taken means the first 8 are examined. One total over joined parts would cut off
      // the wrong ones.
      const execute::ActionResults part =
          execute::tallyActions(*stage.actions, stage.notTaken, ending.failures, copyExtension(), ruleExtensions(), fs_);
      figures.actions.compressed.count += part.compressed.count;
      figures.actions.compressed.bytes = saturatingAdd(figures.actions.compressed.bytes, part.compressed.bytes);
      figures.actions.bytesAfterCompression =
          saturatingAdd(figures.actions.bytesAfterCompression, part.bytesAfterCompression);
      figures.actions.deleted.count += part.deleted.count;
      figures.actions.deleted.bytes = saturatingAdd(figures.actions.deleted.bytes, part.deleted.bytes);
      figures.actions.failed.count += part.failed.count;
      figures.actions.failed.bytes = saturatingAdd(figures.actions.failed.bytes, part.failed.bytes);
      report::addRuleFigures(figures.actions.byRule, part.byRule);
    }
    // Every failure the execution reported counts, even one whose path no
    // dispatched action carries.
    figures.actions.failed.count =
        std::max<std::int64_t>(figures.actions.failed.count, static_cast<std::int64_t>(ending.failures.size()));
  }
  figures.failures = execute::failureProblems(ending.failures);
  figures.failures.insert(figures.failures.end(), folders_.failures.begin(), folders_.failures.end());
  figures.emptyFoldersRemoved.count = folders_.removed;
  figures.skipped = {ending.scanned.skippedCount + ending.scanned.quietCount,
                     saturatingAdd(ending.scanned.skippedBytes, ending.scanned.quietBytes)};
  figures.excluded = countOf(ending.ruled.excluded);
  const auto keepsNewest = [](const plan::ScanSettings& scan) { return scan.keepNewest > 0; };
  // Filled only when the general settings or some rule keep newest files, which separates a
  // feature not in use from one that kept nothing.
  if (keepsNewest(settings_.scan) || std::ranges::any_of(settings_.scan.ruleSettings, keepsNewest)) {
    figures.keptNewest = countOf(ending.ruled.keptNewest);
  }
  // The planned figures go in first. A new choice after compression overrides them, and a
  // measurement at the end of the run overrides the free-space answer again, so the order of these
  // assignments matters.
  figures.retention = {static_cast<std::int64_t>(ending.ruled.retention.result.chosen.size()),
                       ending.ruled.retention.bytesPlanned};
  figures.retentionActive = ending.ruled.retention.active;
  figures.sizeTargetReached = ending.ruled.retention.result.sizeTargetReached;
  figures.freeTargetReached = ending.ruled.retention.result.freeTargetReached;
  if (recheck_) {  // what was carried out once the copies were measured
    figures.retention = retentionCarriedOut_;
    figures.sizeTargetReached = recheck_->sizeTargetReached;
    figures.freeTargetReached = recheck_->freeTargetReached;
  }
  if (freeReached) figures.freeTargetReached = *freeReached;
  figures.unreadable = ending.unreadable;
  figures.diskBefore = diskBefore_;
  figures.diskAfter = diskAfter;
  figures.stopped = ending.stopped;
  figures.notTaken = static_cast<std::int64_t>(ending.executed.notTaken);
  return figures;
}

std::vector<std::string> PlanExecution::writeSummaryFiles(report::RunFigures& figures) const {
  const AdminSettings& admin = settings_.admin;
  std::vector<std::string> errors;
  // Each summary file states the code the process ends with, which a
  // summary file that cannot be written changes: the metrics file goes
  // first, so the report (which may go to standard output, said once) is
  // written knowing it, and a report that fails has the metrics file
  // written again with the final code.
  const int failureCode = admin.failureExitCode;
  std::optional<std::string> metricsError;
  // Captures by reference, so a second call writes the exit code as it stands by then. An earlier
  // file that cannot be reached or read just means no last success is carried over.
  const auto writeMetrics = [&] {
    // The last success is read from the file being replaced, in the folder
    // its replacement will be written to.
    const auto target = report::reachTrustedFolder(admin.metricsFile, fs_);
    const auto previous = target ? report::readSmallFile(*target, fs_) : std::nullopt;
    const std::string metrics =
        report::metricsText(figures, previous ? report::lastSuccessIn(*previous) : std::nullopt);
    if (auto written = report::replaceFileAtomically(admin.metricsFile, metrics, fs_); !written) {
      metricsError = "MetricsFile could not be written: " + written.error().text();
    }
  };
  // A dry run leaves the metrics file alone: it holds the last real run,
  // which monitoring watches.
  const bool metricsWanted = !admin.metricsFile.empty() && !settings_.test;
  if (metricsWanted) writeMetrics();
  // Has to precede the building of the JSON text, which would otherwise state the code from before
  // the metrics failure.
  if (metricsError) figures.exitCode = failureCode;
  if (!admin.reportJson.empty()) {
    const std::string json = report::runReportJson(figures);
    std::optional<std::string> jsonError;
    if (admin.reportJson == "-") {
      if (!console::writeDocument(json)) jsonError = "ReportJson: standard output could not be written";
    } else if (auto written = report::replaceFileAtomically(admin.reportJson, json, fs_); !written) {
      jsonError = "ReportJson could not be written: " + written.error().text();
    }
    if (jsonError) {
      errors.push_back(*jsonError);
      // Rewrites only if the code really changes. A run that had already failed, or whose metrics
      // file could not be written, carries the failure code already; with a failure code of 0 a
      // successful run has nothing to correct either.
      if (figures.exitCode != failureCode && metricsWanted) {
        figures.exitCode = failureCode;
        writeMetrics();
      }
    }
  }
  // Added last because the second write may be the one that fails. The single optional keeps it to
  // one line however often the file was tried.
  if (metricsError) errors.push_back(*metricsError);
  return errors;
}

}  // namespace tez::run
