// SPDX-License-Identifier: Apache-2.0
#include "execute/empty_folders.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <unordered_map>

#include "base/log.h"
#include "base/text.h"
#include "console/badge.h"
#include "console/color.h"
#include "console/output.h"
#include "plan/folders.h"

namespace tez::execute {
namespace {

// The logs directory, having no parent, has depth 0; a folder directly inside it has 1.
std::size_t depthOf(const plan::WalkedFolder& folder) {
  std::size_t depth = 0;
  for (const plan::WalkedFolder* at = folder.parent.get(); at != nullptr; at = at->parent.get()) ++depth;
  return depth;
}

// Matches the path below the logs directory, not the full path. Null or empty exclusions exclude
// nothing.
bool excluded(const plan::WalkedFolder& folder, const EmptyFolderRules& rules) {
  return rules.exclusions != nullptr && !rules.exclusions->empty() &&
         rules.exclusions->match(plan::pathBelowTop(folder)) != nullptr;
}

// Removes one folder through its parent's handle; an empty result when it
// was removed or left on purpose (not empty, already gone).
struct Removal {
  bool removed = false;
  std::optional<Error> failure;
};

// Checks the folder against the scan before removing it, and leaves the last word on emptiness to
// the system, which refuses to remove a directory that holds anything.
Removal removeOne(const plan::WalkedFolder& folder, plan::FolderOpener& opener, platform::FileSystem& fs) {
  if (folder.parent == nullptr) return {};  // the logs directory itself stays
  auto parent = opener.open(folder.parent);
  if (!parent) return {.failure = parent.error()};
  const platform::Place at(*parent, folder.name);
  const auto now = fs.lstat(at);
  if (!now) {
    // Someone else removed it already: the aim is met, so this is neither a failure nor counted as
    // a removal.
    if (now.error() == ENOENT) return {};
    return {.failure = Error::fromErrno(folder.path(), now.error())};
  }
  // Device and inode together identify the folder that was scanned. A link or a new folder under
  // the same name is reported as changed and left alone.
  if (now->kind != platform::FileKind::directory || now->device != folder.device || now->inode != folder.inode) {
    return {.failure = Error(escapeControl(folder.path()) + ": " + std::string(plan::kFolderChanged))};
  }
  opener.letGo(&folder);
  if (auto removed = fs.removeDirectory(at); !removed) {
    // Systems may answer either ENOTEMPTY or EEXIST for a directory with content, such as a file
    // written since the scan; the folder then stays without an error.
    if (removed.error() == ENOTEMPTY || removed.error() == EEXIST || removed.error() == ENOENT) return {};
    return {.failure = Error::fromErrno(folder.path(), removed.error())};
  }
  return {.removed = true, .failure = std::nullopt};
}

}  // namespace

// Works from the scan's counts alone, without touching the disk. If a holds only b, and b holds
// two files the plan deletes, b falls from 2 to 0 and is chosen, which takes a from 1 to 0 and
// makes it a candidate too.
std::vector<EmptyFolder> chooseEmptyFolders(const std::vector<plan::ScannedFolder>& folders,
                                            const plan::ActionPlan& plan, const EmptyFolderRules& rules) {
  // What each folder still holds once the plan's deletions are done.
  std::unordered_map<const plan::WalkedFolder*, std::int64_t> remaining;
  for (const plan::ScannedFolder& scanned : folders) {
    remaining[scanned.folder.get()] = static_cast<std::int64_t>(scanned.entries);
  }
  for (const plan::fileAction& action : plan) {
    // Only deletions lower the count; a planned compression never makes its folder count as
    // emptied.
    if (action.action != plan::Action::remove) continue;
    if (auto it = remaining.find(action.folder.get()); it != remaining.end()) --it->second;
  }
  // Walk order puts every folder before the folders inside it, so the
  // reverse meets a folder's subfolders before the folder.
  std::vector<EmptyFolder> chosen;
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    const plan::WalkedFolder& folder = *it->folder;
    // A folder that could not be listed is passed over, as its entry count proves nothing. The
    // logs directory itself is never chosen.
    if (!it->listed || folder.parent == nullptr || remaining[&folder] != 0 || excluded(folder, rules)) continue;
    const bool emptyAtScan = it->entries == 0;
    // The age limit applies only to folders found empty, and an age equal to the threshold is not
    // enough. A folder emptied by the plan, or by the removal of its subfolders, goes whatever its
    // age.
    if (emptyAtScan && it->age <= rules.deleteThreshold) continue;
    chosen.push_back({it->folder, emptyAtScan});
    // Reached only for a chosen folder, so one that is kept, being excluded or too young, also
    // keeps every folder above it.
    if (auto parent = remaining.find(folder.parent.get()); parent != remaining.end()) --parent->second;
  }
  // Deepest first; within one depth, the reverse of walk order.
  std::ranges::stable_sort(chosen, std::greater{}, [](const EmptyFolder& e) { return depthOf(*e.folder); });
  return chosen;
}

// Expects the deepest-first order of chooseEmptyFolders. A failure does not stop the loop; the
// parent of a folder that stayed is then simply not empty, so removeOne leaves it without
// reporting a second failure.
FolderRemovals removeEmptyFolders(const std::vector<EmptyFolder>& chosen, platform::FileSystem& fs) {
  FolderRemovals result;
  plan::FolderOpener opener(fs);
  for (const EmptyFolder& entry : chosen) {
    const Removal removal = removeOne(*entry.folder, opener, fs);
    // Escaped because a folder name may hold control characters, which would otherwise reach the
    // terminal and the log.
    const std::string shown = escapeControl(entry.folder->path());
    if (removal.failure) {
      const std::string cause = removal.failure->text();
      console::report({.badge = console::Badge::error, .style = console::kColorRed,
                       .plain = fmt::format("Error removing empty folder {} - {}", shown, cause)});
      result.failures.push_back({shown, cause});
    } else if (removal.removed) {
      ++result.removed;
      console::report({.badge = console::Badge::info, .style = console::kColorCyan,
                       .painted = "Removed empty folder: ", .plain = shown});
    }
  }
  flushLogQueue();
  return result;
}

// The dry counterpart of removeEmptyFolders: it names the same folders in the same order but
// removes nothing.
void listEmptyFolders(const std::vector<EmptyFolder>& chosen) {
  if (chosen.empty()) return;
  std::string listing;
  for (const EmptyFolder& entry : chosen) {
    const std::string shown = escapeControl(entry.folder->path());
    const std::string_view why = entry.emptyAtScan ? "empty and old" : "left empty by the plan";
    listing += console::paint(console::kBoldOrange, "  🗑️  Would remove empty folder:  ") + shown +
               console::paint(console::kColorCyan, fmt::format("   [ {} ]", why)) + "\n";
    // The log gets its own line for each folder, without colour, while the console text is
    // gathered and written in one go after the loop.
    logTagged(LogTag::test, fmt::format("Would remove empty folder:  {}  [ {} ]", shown, why));
  }
  console::writeOut(listing);
  flushLogQueue();
}

}  // namespace tez::execute
