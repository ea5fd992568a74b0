// SPDX-License-Identifier: Apache-2.0
// The administrators' rules over the age-based plan: excluded files are
// taken out of it, and space retention adds deletions of the oldest
// deletable files while the logs directory is over its size limit or its
// volume under its free-space target. Decided before anything is carried
// out, so the dry run lists exactly what a run would do.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plan/exclusions.h"
#include "plan/retention.h"
#include "plan/scan.h"

namespace tez::plan {

struct PlanRules {
  Exclusions exclusions;
  SpaceTargets space;
};

// A file the plan would have compressed or deleted, left alone because a
// pattern matches it.
struct ExcludedFile {
  std::string path;
  std::string pattern;
  Action wouldBe = Action::compress;
  std::int64_t size = 0;
};

// A file age alone would delete, kept as one of the newest in its folder.
struct KeptFile {
  std::string path;
  std::int64_t size = 0;
  std::int64_t keptAmong = 0;  // the count of newest files its folder keeps
};

// What retention planned and whether that reaches the targets.
struct RetentionOutlook {
  bool active = false;        // a space target is set
  SpaceState before;          // after the age-based plan, before retention
  RetentionResult result;     // chosen indexes point into ScanResult::deletable
  std::int64_t bytesPlanned = 0;  // what the chosen free on the volume

  // The volume's figures were read (MinFreePercent needs them).
  bool measured() const { return before.volume.has_value(); }
};

// What the rules did besides reshaping the plan; the deletions retention
// added carry their reason on their plan entry (fileAction::spaceReason).
struct RuledPlan {
  std::vector<ExcludedFile> excluded;
  // Deletions taken out because the file is one of its folder's newest.
  std::vector<KeptFile> keptNewest;
  RetentionOutlook retention;
};

// Bytes the deletions among `plan` free on the volume: each file's blocks
// once, and only when the plan deletes every name it has.
std::int64_t bytesFreedBy(const ActionPlan& plan);

// The files as space retention's candidates, by the blocks they take: the
// names of a file with several share it, less those `deleted` removes
// already.
std::vector<SpaceCandidate> spaceCandidates(const ActionPlan& files, const ActionPlan& deleted);

// Applies the rules to the scan's plan in place. Excluded files are taken
// out first, then the deletions of files their folder keeps as its newest
// (recorded) and those files as space candidates, then space retention
// chooses. A file is matched by its
// path below the logs directory as the walk found it (pathBelowTop). A
// deletion chosen for space replaces the file's compression if it had one;
// otherwise it is appended, oldest first, after the age-based plan.
RuledPlan applyPlanRules(ScanResult& scanned, const PlanRules& rules, std::optional<VolumeFigures> volume);

}  // namespace tez::plan
