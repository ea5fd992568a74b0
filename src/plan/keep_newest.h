// SPDX-License-Identifier: Apache-2.0
// KeepNewest: in each folder the newest files of a delete type are never
// deleted, whatever their age or the space budget. The walk offers every
// file of delete type it meets; once it is done, the plan's deletions of
// the files so kept are taken out.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plan/folders.h"

namespace tez::plan {

// The name a file and its compressed copy share: the name without the
// copy's extension (".gz", ".zst" or ".lz4"), so the two count as one.
std::string_view unitName(std::string_view fileName);

class NewestInFolders {
 public:
  // A file of delete type the walk met in `folder`, decided under `policy`
  // (the settings that decided it: each keeps its own newest), which keeps
  // the `keep` newest. Newest is the smallest age; of two the same age,
  // the name that sorts later.
  void offer(const FolderRef& folder, const void* policy, std::int64_t keep, std::string_view fileName,
             std::int64_t age);
  // How many newest files the file's policy keeps, when the file is one of
  // them; 0 when it is not kept. Ask only once every file was offered.
  std::int64_t keptAmong(const WalkedFolder& folder, std::string_view fileName) const;
  bool empty() const { return folders_.empty(); }

 private:
  struct Unit {
    std::int64_t age;
    std::string name;
    // The newest first.
    bool operator<(const Unit& other) const { return age != other.age ? age < other.age : name > other.name; }
  };
  struct Group {
    const void* policy = nullptr;
    std::int64_t keep = 0;
    std::set<Unit> newest;                               // at most `keep`
    std::unordered_map<std::string, std::int64_t> ages;  // of the units in `newest`
  };
  struct Folder {
    FolderRef folder;  // kept alive so its address names no other folder
    // One per policy that decided a file of delete type in it: few.
    std::vector<Group> groups;
  };
  std::unordered_map<const WalkedFolder*, Folder> folders_;
};

}  // namespace tez::plan
