// SPDX-License-Identifier: Apache-2.0
#include "execute/deletion_batch.h"

#include <utility>

#include "base/remove.h"

namespace tez::execute {
namespace {

// The one file alone: still the file the walk saw, then removed (with the
// read-only retry).
Status removeAlone(const plan::fileAction& action, const platform::Place& at, platform::FileSystem& fs) {
  // Looked at again right before the removal, since the file may have been replaced after the
  // walk; lstat describes a link itself, not its target.
  const auto now = fs.lstat(at);
  if (!now) return fail(Error::fromErrno(action.path(), now.error()));
  if (!platform::sameFile(action.seen, *now)) return fail(changedSinceScan(action.path()));
  if (auto removed = removeOnce(at, fs); !removed) return fail(Error::fromErrno(action.path(), removed.error()));
  return {};
}

}  // namespace

// The opener and file system are kept by reference and must outlive the batch.
DeletionBatch::DeletionBatch(plan::FolderOpener& opener, platform::FileSystem& fs, std::size_t folders,
                             OpenForWriting openForWriting)
    : opener_(opener), fs_(fs), folderLimit_(folders), openForWriting_(std::move(openForWriting)) {}

// Stores a pointer to the action, so the plan must neither move nor go away before settle has run.
void DeletionBatch::add(const plan::fileAction& action) {
  auto folder = opener_.open(action.folder);
  if (!folder) {
    // A file whose folder cannot be opened still takes its place in the queue, so that settle
    // reports the error in the order added.
    waiting_.push_back({&action, std::unexpected(folder.error())});
    return;
  }
  // Counted first: a failure to count leaves nothing waiting.
  folders_.insert(folder->get());
  waiting_.push_back({&action, platform::Place(std::move(*folder), action.name())});
}

// Files sharing one folder handle count once towards the folder limit.
bool DeletionBatch::full() const { return waiting_.size() >= kFiles || folders_.size() >= folderLimit_; }

std::vector<Status> DeletionBatch::settle() {
  // Taking the list out first leaves the batch empty even if something below throws.
  const std::vector<Waiting> waiting = std::exchange(waiting_, {});
  folders_.clear();

  // These four lists run in parallel: index k means the same file in each, which the lone retry
  // depends on.
  std::vector<platform::Place> reached;
  std::vector<platform::FileStatus> seen;
  std::vector<const plan::fileAction*> reachedActions;
  std::vector<std::string> shown;
  for (const Waiting& each : waiting) {
    if (!each.place) continue;
    reached.push_back(*each.place);
    seen.push_back(each.action->seen);
    reachedActions.push_back(each.action);
    shown.push_back(each.action->path());
  }
  const std::vector<Status> removed = removeTogether(
      reached, seen, fs_, [&](std::size_t k) { return removeAlone(*reachedActions[k], reached[k], fs_); },
      openForWriting_, shown);

  std::vector<Status> outcomes;
  outcomes.reserve(waiting.size());
  // Advances only for files that were reached. If the second of three had no folder, the outcomes
  // are removed[0], its folder error, then removed[1].
  std::size_t next = 0;
  for (const Waiting& each : waiting) {
    outcomes.push_back(each.place ? removed[next++] : Status(fail(each.place.error())));
  }
  return outcomes;
}

}  // namespace tez::execute
