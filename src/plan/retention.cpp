// SPDX-License-Identifier: Apache-2.0
#include "plan/retention.h"

#include <algorithm>
#include <numeric>
#include <span>
#include <unordered_map>

#include "base/time_span.h"

namespace tez::plan {

// Picks deletions, oldest first, until the size limit and the free-space target are both met or no
// eligible candidate is left. chooseForSpace() turns the percentage into bytes through
// freeBytesWanted(), then keeps a running SpaceState that it updates after each choice and tests
// again before the next. Nothing is deleted here: the caller gets indexes, reasons and the
// projected state.
std::string_view retentionReasonText(RetentionReason reason) {
  return reason == RetentionReason::overMaxTotalSize ? "over MaxTotalSizeMB" : "under MinFreePercent";
}

std::int64_t freeBytesWanted(const SpaceTargets& targets, std::int64_t volumeSize) {
  if (targets.minFreePercent <= 0 || volumeSize <= 0) return 0;
  // Hundredths first, so a volume of any size times the percentage cannot
  // overflow.
  const std::int64_t percent = std::min<std::int64_t>(targets.minFreePercent, 100);
  // The remainder is rounded up by adding 99: for 1050 bytes at 15 percent, 10 * 15 = 150 plus
  // (750 + 99) / 100 = 8 gives 158, where the exact figure is 157.5.
  return (volumeSize / 100) * percent + ((volumeSize % 100) * percent + 99) / 100;
}

RetentionResult chooseForSpace(const std::vector<SpaceCandidate>& candidates, const SpaceTargets& targets,
                               const SpaceState& state) {
  RetentionResult result;
  result.after = state;
  // Without the volume's figures no deletion is known to make the room the
  // free-space target wants, so none is made for it, and it is not reached.
  const bool freeUnknown = targets.minFreePercent > 0 && !state.volume;
  const std::int64_t freeWanted = state.volume ? freeBytesWanted(targets, state.volume->size) : 0;
  const auto overSize = [&] { return targets.maxTotalBytes > 0 && result.after.directoryBytes > targets.maxTotalBytes; };
  const auto underFree = [&] { return freeWanted > 0 && result.after.volume->free < freeWanted; };

  std::vector<std::size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return candidates[a].age > candidates[b].age; });

  // The candidates that are names of each shared file, oldest first.
  std::unordered_map<std::size_t, std::vector<std::size_t>> names;
  for (const std::size_t index : order) {
    if (candidates[index].file != SpaceCandidate::kOwnFile) names[candidates[index].file].push_back(index);
  }
  std::vector<bool> taken(candidates.size(), false);

  for (const std::size_t index : order) {
    if (!overSize() && !underFree()) break;
    const SpaceCandidate& candidate = candidates[index];
    if (candidate.age <= targets.minKeepAge) break;  // the rest are younger still
    if (taken[index]) continue;
    std::span<const std::size_t> together(&index, 1);
    if (candidate.file != SpaceCandidate::kOwnFile) {
      const std::vector<std::size_t>& all = names[candidate.file];
      const bool allOldEnough =
          std::ranges::all_of(all, [&](std::size_t k) { return candidates[k].age > targets.minKeepAge; });
      if (all.size() < candidate.namesLeft || !allOldEnough) continue;  // deleting them would free nothing
      together = all;
    }
    const RetentionReason reason =
        overSize() ? RetentionReason::overMaxTotalSize : RetentionReason::underMinFreePercent;
    for (const std::size_t k : together) {
      taken[k] = true;
      result.chosen.push_back({k, reason});
    }
    result.bytesFreed = saturatingAdd(result.bytesFreed, candidate.size);
    result.after.directoryBytes = std::max<std::int64_t>(0, result.after.directoryBytes - candidate.size);
    if (result.after.volume) result.after.volume->free = saturatingAdd(result.after.volume->free, candidate.size);
  }
  result.sizeTargetReached = !overSize();
  result.freeTargetReached = !freeUnknown && !underFree();
  return result;
}

}  // namespace tez::plan
