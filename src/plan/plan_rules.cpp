// SPDX-License-Identifier: Apache-2.0
#include "plan/plan_rules.h"

#include <algorithm>
#include <unordered_map>

#include "base/time_span.h"

namespace tez::plan {
namespace {

// Takes out of `plan` every entry a pattern matches; records the planned
// ones as excluded when `record` is given.
void dropExcluded(ActionPlan& plan, const Exclusions& exclusions, std::vector<ExcludedFile>* record) {
  plan.eraseIf([&](const fileAction& action) {
    const Glob* glob = exclusions.match(pathBelowTop(*action.folder, action.name()));
    if (glob && record) record->push_back({action.path(), glob->pattern(), action.action, action.size()});
    return glob != nullptr;
  });
}

// Takes out of `plan` the deletions of files their folder keeps as its
// newest; records them when `record` is given.
void dropKeptNewest(ActionPlan& plan, const NewestInFolders& newest, std::vector<KeptFile>* record) {
  plan.eraseIf([&](const fileAction& action) {
    if (action.action != Action::remove || action.folder == nullptr) return false;
    const std::int64_t keptAmong = newest.keptAmong(*action.folder, action.name());
    if (keptAmong > 0 && record) record->push_back({action.path(), action.size(), keptAmong});
    return keptAmong > 0;
  });
}

// Device and inode identify the file itself, so two hard links with different paths give the same
// key.
FileKey keyOf(const fileAction& file) { return {file.seen.device, file.seen.inode}; }
bool hasSeveralNames(const fileAction& file) { return file.seen.links > 1; }
std::int64_t allocatedOf(const fileAction& file) { return static_cast<std::int64_t>(file.seen.allocated); }

// How many names of each file with several the plan deletes.
std::unordered_map<FileKey, std::uint32_t, FileKeyHash> namesDeleted(const ActionPlan& plan) {
  std::unordered_map<FileKey, std::uint32_t, FileKeyHash> deleted;
  for (const fileAction& action : plan) {
    // A file with one name needs no tally, since its single deletion frees its blocks.
    if (action.action == Action::remove && hasSeveralNames(action)) ++deleted[keyOf(action)];
  }
  return deleted;
}

}  // namespace

std::int64_t bytesFreedBy(const ActionPlan& plan) {
  auto deleted = namesDeleted(plan);
  std::int64_t freed = 0;
  for (const fileAction& action : plan) {
    if (action.action != Action::remove) continue;
    if (hasSeveralNames(action)) {
      // Counted at most once, and only when the last of its names goes.
      const auto it = deleted.find(keyOf(action));
      // With 3 links and 2 names deleted, 2 < 3 and nothing is added. With 2 links and both
      // deleted, the first name adds the blocks and erases the entry, so the second finds none and
      // is passed over.
      if (it == deleted.end() || it->second < action.seen.links) continue;
      deleted.erase(it);
    }
    freed = saturatingAdd(freed, allocatedOf(action));
  }
  return freed;
}

std::vector<SpaceCandidate> spaceCandidates(const ActionPlan& files, const ActionPlan& deleted) {
  const auto alreadyDeleted = namesDeleted(deleted);
  std::unordered_map<FileKey, std::size_t, FileKeyHash> numbers;
  std::vector<SpaceCandidate> candidates;
  candidates.reserve(files.size());
  for (const fileAction& file : files) {
    SpaceCandidate candidate{.age = file.age, .size = allocatedOf(file)};
    if (hasSeveralNames(file)) {
      const FileKey key = keyOf(file);
      // The map's size before the insertion serves as the new number: the first shared file gets
      // 0, the next 1, and a further name of a known file keeps the number it has.
      candidate.file = numbers.try_emplace(key, numbers.size()).first->second;
      const auto gone = alreadyDeleted.find(key);
      const std::uint32_t goneNames = gone == alreadyDeleted.end() ? 0 : gone->second;
      // The min keeps the unsigned subtraction from wrapping below zero. A file with 3 links and 1
      // name already planned for deletion has 2 left.
      candidate.namesLeft = file.seen.links - std::min(goneNames, file.seen.links);
    }
    candidates.push_back(candidate);
  }
  return candidates;
}

RuledPlan applyPlanRules(ScanResult& scanned, const PlanRules& rules, std::optional<VolumeFigures> volume) {
  RuledPlan ruled;
  if (!rules.exclusions.empty()) {
    dropExcluded(scanned.plan, rules.exclusions, &ruled.excluded);
    dropExcluded(scanned.deletable, rules.exclusions, nullptr);
  }
  if (!scanned.newest.empty()) {
    dropKeptNewest(scanned.plan, scanned.newest, &ruled.keptNewest);
    dropKeptNewest(scanned.deletable, scanned.newest, nullptr);
  }
  if (!rules.space.any()) return ruled;

  RetentionOutlook& outlook = ruled.retention;
  outlook.active = true;
  // Space is counted as the volume counts it: by the blocks a file takes,
  // a file with several names once. A file planned for compression still
  // counts by its present blocks: how far it shrinks is known only once it
  // is compressed.
  const std::int64_t plannedDeletions = bytesFreedBy(scanned.plan);
  outlook.before.directoryBytes = std::max<std::int64_t>(0, scanned.allocatedBytes - plannedDeletions);
  if (volume) outlook.before.volume = VolumeFigures{volume->size, saturatingAdd(volume->free, plannedDeletions)};
  outlook.result = chooseForSpace(spaceCandidates(scanned.deletable, scanned.plan), rules.space, outlook.before);
  outlook.bytesPlanned = outlook.result.bytesFreed;

  std::unordered_map<std::string, std::size_t> compressionAt;
  for (std::size_t i = 0; i < scanned.plan.size(); ++i) {
    if (scanned.plan[i].action == Action::compress) compressionAt.emplace(scanned.plan[i].path(), i);
  }
  std::vector<fileAction> appended;
  for (const RetentionChoice& choice : outlook.result.chosen) {
    const fileAction& file = scanned.deletable[choice.candidate];
    if (const auto it = compressionAt.find(file.path()); it != compressionAt.end()) {
      fileAction& planned = scanned.plan[it->second];
      planned.action = Action::remove;
      planned.spaceReason = choice.reason;
      planned.replacedCompression = true;
    } else {
      appended.push_back(file);  // a deletable file, planned for deletion already
      appended.back().spaceReason = choice.reason;
    }
  }
  for (fileAction& action : appended) scanned.plan.push_back(std::move(action));
  return ruled;
}

}  // namespace tez::plan
