// SPDX-License-Identifier: Apache-2.0
// Folders below the logs directory that a run leaves empty, or that stood
// empty and old, removed once the actions are done: deepest first, each
// through a handle of its parent, never the logs directory itself and
// never a folder an exclusion pattern matches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "execute/action_results.h"
#include "plan/exclusions.h"
#include "plan/scan.h"
#include "platform/files.h"

namespace tez::execute {

struct EmptyFolderRules {
  const plan::Exclusions* exclusions = nullptr;  // folders matched (by pathBelowTop) are kept
  std::int64_t deleteThreshold = 0;       // ns: age a folder already empty must pass
};

// A folder chosen for removal.
struct EmptyFolder {
  plan::FolderRef folder;
  bool emptyAtScan = false;  // stood empty (and old); else emptied by the plan
};

// The folders that stand empty once the plan's deletions are done, deepest
// first: a folder empty at the scan counts only when older than the delete
// threshold; a folder that held entries counts when every one of them is
// planned for deletion or is itself a folder chosen here. A folder not
// listed whole is never chosen.
std::vector<EmptyFolder> chooseEmptyFolders(const std::vector<plan::ScannedFolder>& folders,
                                            const plan::ActionPlan& plan, const EmptyFolderRules& rules);

struct FolderRemovals {
  std::int64_t removed = 0;
  std::vector<PlaceProblem> failures;
};

// Removes the chosen folders in order, each only while it is still the
// folder the walk saw, and says so on the console and in the log. A folder
// that is not empty after all (a deletion failed, a file arrived) or is
// already gone is left without a word; any other failure is reported and
// returned.
FolderRemovals removeEmptyFolders(const std::vector<EmptyFolder>& chosen, platform::FileSystem& fs);

// The dry run's listing of the folders a run would remove.
void listEmptyFolders(const std::vector<EmptyFolder>& chosen);

}  // namespace tez::execute
