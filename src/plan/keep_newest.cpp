// SPDX-License-Identifier: Apache-2.0
#include "plan/keep_newest.h"

#include <algorithm>
#include <array>

namespace tez::plan {

std::string_view unitName(std::string_view fileName) {
  constexpr std::array<std::string_view, 3> kCopyExtensions = {".gz", ".zst", ".lz4"};
  for (const std::string_view extension : kCopyExtensions) {
    // One extension at most comes off, and a name that is nothing else stays whole: "a.log.gz"
    // gives "a.log", ".gz" stays ".gz".
    if (fileName.size() > extension.size() && fileName.ends_with(extension)) {
      return fileName.substr(0, fileName.size() - extension.size());
    }
  }
  return fileName;
}

void NewestInFolders::offer(const FolderRef& folder, const void* policy, std::int64_t keep, std::string_view fileName,
                            std::int64_t age) {
  // A `keep` of 0 would otherwise reach std::prev on an empty set below.
  if (keep <= 0 || folder == nullptr) return;
  Folder& entry = folders_[folder.get()];
  if (entry.folder == nullptr) entry.folder = folder;
  auto found = std::ranges::find(entry.groups, policy, &Group::policy);
  // The policy's first offer in a folder fixes the group's `keep`.
  if (found == entry.groups.end())
    found = entry.groups.insert(found, Group{.policy = policy, .keep = keep, .newest = {}, .ages = {}});
  Group& group = *found;
  const std::string unit(unitName(fileName));
  if (const auto known = group.ages.find(unit); known != group.ages.end()) {
    // The other file of a unit already counted: the unit is as new as the
    // newer of the two.
    if (age >= known->second) return;
    // Taking the older entry out of both containers leaves a free place, so the newer age goes in
    // without pushing another unit out.
    group.newest.erase(Unit{known->second, unit});
    group.ages.erase(known);
  }
  const Unit candidate{age, unit};
  if (static_cast<std::int64_t>(group.newest.size()) >= group.keep) {
    const auto oldest = std::prev(group.newest.end());
    // With `keep` 2 and ages 5 and 9 held, 7 replaces 9 but 12 is turned away.
    if (!(candidate < *oldest)) return;
    // `ages` goes first: the name is read from the set's own element, which the next erase
    // destroys.
    group.ages.erase(oldest->name);
    group.newest.erase(oldest);
  }
  group.ages.emplace(unit, age);
  group.newest.insert(candidate);
}

std::int64_t NewestInFolders::keptAmong(const WalkedFolder& folder, std::string_view fileName) const {
  // Looked up by unit, so "app.log.gz" is kept too when only "app.log" was offered.
  const std::string unit(unitName(fileName));
  const auto entry = folders_.find(&folder);
  if (entry == folders_.end()) return 0;
  for (const Group& group : entry->second.groups) {
    if (group.ages.contains(unit)) return group.keep;
  }
  return 0;
}

}  // namespace tez::plan
