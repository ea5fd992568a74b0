// SPDX-License-Identifier: Apache-2.0
// What a folder holds, as a test compares it: the names of its entries.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tez::testing {

// The names of the folder's entries (files, folders, links alike), sorted.
inline std::vector<std::string> namesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

}  // namespace tez::testing
