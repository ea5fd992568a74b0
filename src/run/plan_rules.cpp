/*
 * Applies the administrators' exclusions and then the space targets to a scan, changing its plan
 * in place. Exclusions go first, so an excluded file can be neither processed nor chosen to make
 * room. Files chosen for space turn a planned compression into a deletion or join the end of the
 * plan. The reasons and wasCompression lists run parallel to the plan, index by index, and must
 * grow with it.
 */
#include "run/plan_rules.h"

#include <algorithm>
#include <unordered_map>

#include "base/time_span.h"

namespace tez::run {
namespace {

// Takes out of `plan` every entry a pattern matches; records the planned
// ones as excluded when `record` is given.
void dropExcluded(ActionPlan& plan, const std::string& logsDir, const Exclusions& exclusions,
                  std::vector<ExcludedFile>* record) {
  std::erase_if(plan, [&](const fileAction& action) {
    const Glob* glob = exclusions.match(relativeToLogsDir(logsDir, action.path));
    if (glob && record) record->push_back({action.path, glob->pattern(), action.action, action.size});
    return glob != nullptr;
  });
}

}  // namespace

RuledPlan applyPlanRules(ScanResult& scanned, const std::string& logsDir, const PlanRules& rules,
                         std::optional<VolumeFigures> volume) {
  RuledPlan ruled;
  if (!rules.exclusions.empty()) {
    dropExcluded(scanned.plan, logsDir, rules.exclusions, &ruled.excluded);
    // A file may stand in both lists, so only the pass over the plan records it; a second record
    // would count it twice.
    dropExcluded(scanned.deletable, logsDir, rules.exclusions, nullptr);
  }
  // Sized after the exclusions, since removals shift the indices.
  ruled.reasons.assign(scanned.plan.size(), {});
  ruled.wasCompression.assign(scanned.plan.size(), false);
  if (!rules.space.any()) return ruled;

  RetentionOutlook& outlook = ruled.retention;
  outlook.active = true;
  outlook.measured = volume.has_value();
  // Planned deletions count as already done: with 100 GB scanned, 30 GB planned for deletion and
  // 20 GB free, the choice starts from 70 GB in the directory and 50 GB free.
  std::int64_t plannedDeletions = 0;
  for (const fileAction& action : scanned.plan) {
    if (action.action == Action::remove) plannedDeletions = saturatingAdd(plannedDeletions, action.size);
  }
  // A file planned for compression still counts by its present size: how
  // far it shrinks is known only once it is compressed.
  outlook.before.directoryBytes = std::max<std::int64_t>(0, scanned.totalBytes - plannedDeletions);
  SpaceTargets targets = rules.space;
  if (volume) {
    outlook.before.volumeSize = volume->size;
    outlook.before.volumeFree = saturatingAdd(volume->free, plannedDeletions);
  } else {
    targets.minFreePercent = 0;  // unknown figures never make room
  }

  std::vector<SpaceCandidate> candidates;
  candidates.reserve(scanned.deletable.size());
  // Keeps the order of deletable, because a choice refers to its file by index.
  for (const fileAction& file : scanned.deletable) candidates.push_back({file.age, file.size});
  outlook.result = chooseForSpace(candidates, targets, outlook.before);
  // The target was set to 0 for the choice, so its result says nothing about the one configured.
  if (!volume && rules.space.minFreePercent > 0) outlook.result.freeTargetReached = false;

  // The keys are views into the plan's own paths, so the plan must not grow while the map is in
  // use; new deletions wait in appended.
  std::unordered_map<std::string_view, std::size_t> compressionAt;
  for (std::size_t i = 0; i < scanned.plan.size(); ++i) {
    if (scanned.plan[i].action == Action::compress) compressionAt.emplace(scanned.plan[i].path, i);
  }
  std::vector<fileAction> appended;
  std::vector<std::string_view> appendedReasons;
  for (const RetentionChoice& choice : outlook.result.chosen) {
    const fileAction& file = scanned.deletable[choice.candidate];
    outlook.bytesPlanned = saturatingAdd(outlook.bytesPlanned, file.size);
    const std::string_view reason = retentionReasonText(choice.reason);
    if (const auto it = compressionAt.find(file.path); it != compressionAt.end()) {
      scanned.plan[it->second].action = Action::remove;
      ruled.reasons[it->second] = reason;
      ruled.wasCompression[it->second] = true;
    } else {
      appended.push_back(file);
      appendedReasons.push_back(reason);
    }
  }
  scanned.plan.insert(scanned.plan.end(), appended.begin(), appended.end());
  ruled.reasons.insert(ruled.reasons.end(), appendedReasons.begin(), appendedReasons.end());
  // Appended files were never compressions, so their flags are false.
  ruled.wasCompression.resize(scanned.plan.size(), false);
  return ruled;
}

}  // namespace tez::run
