// SPDX-License-Identifier: Apache-2.0
// Space-based retention: after the age-based plan, while the logs directory
// is above its size limit or its volume below its free-space target, more
// files are chosen for deletion, oldest first, never one younger than the
// minimum keep age. Pure arithmetic over figures the caller measured.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tez::plan {

// One byte: a plan record carries it (fileAction::spaceReason).
enum class RetentionReason : std::uint8_t { overMaxTotalSize, underMinFreePercent };
// "over MaxTotalSizeMB" or "under MinFreePercent".
std::string_view retentionReasonText(RetentionReason reason);

// The targets; a target of 0 is off.
struct SpaceTargets {
  std::int64_t maxTotalBytes = 0;
  std::int64_t minFreePercent = 0;  // 0 to 100
  std::int64_t minKeepAge = 0;      // ns; younger files are never chosen

  bool any() const { return maxTotalBytes > 0 || minFreePercent > 0; }
};

// The logs directory's volume: its size and the bytes free to the user.
struct VolumeFigures {
  std::int64_t size = 0;
  std::int64_t free = 0;
};

// Where the run stands once the age-based plan is carried out. Bytes are
// what files take on the volume (blocks allocated), a file with several
// names once. The volume's figures are missing when they could not be
// read: the free-space target then makes no room and is not reached.
struct SpaceState {
  std::int64_t directoryBytes = 0;     // every file of the logs directory
  std::optional<VolumeFigures> volume;
};

// A name that may be deleted to make room.
struct SpaceCandidate {
  static constexpr std::size_t kOwnFile = static_cast<std::size_t>(-1);

  std::int64_t age = 0;   // ns
  std::int64_t size = 0;  // bytes its file takes on the volume
  // Names of one file share a number other than kOwnFile: the file's bytes
  // are freed only with the last of its names, so they are chosen together
  // or not at all. `namesLeft` is how many names the file keeps once the
  // plan is carried out; a file with a name that is no candidate can free
  // nothing and is never chosen.
  std::size_t file = kOwnFile;
  std::uint32_t namesLeft = 1;
};

struct RetentionChoice {
  std::size_t candidate = 0;  // index into the candidates given
  RetentionReason reason = RetentionReason::overMaxTotalSize;
};

struct RetentionResult {
  std::vector<RetentionChoice> chosen;  // oldest first
  bool sizeTargetReached = true;        // also true when the target is off
  bool freeTargetReached = true;
  SpaceState after;                     // the state once the chosen are deleted
  std::int64_t bytesFreed = 0;          // by the chosen
};

// The bytes the volume keeps free under the target (its size times the
// percentage, rounded up).
std::int64_t freeBytesWanted(const SpaceTargets& targets, std::int64_t volumeSize);

// The one decision of space retention, for the plan and again for the
// run once compressed copies are measured. Chooses candidates, oldest
// first (a tie goes to the earlier one in the list), while a target that
// deletions can reach is unmet. A candidate no older than minKeepAge is
// never chosen. The reason is the size limit while it is unmet, else the
// free-space target. The names of one file are chosen together, each
// with the reason of the first.
RetentionResult chooseForSpace(const std::vector<SpaceCandidate>& candidates, const SpaceTargets& targets,
                               const SpaceState& state);

}  // namespace tez::plan
