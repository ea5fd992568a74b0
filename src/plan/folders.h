// SPDX-License-Identifier: Apache-2.0
// The folders of the logs directory as the walk saw them, and the way back
// to them: an action reaches its file through directory handles from the
// logs directory down, never through a link below it, and only while every
// folder on the way is still the one the walk saw.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/files.h"

namespace tez::plan {

// One folder the walk entered. The top is the logs directory as given (a
// link there is followed, as the administrator named it); every other
// folder is a name in its parent.
struct WalkedFolder {
  std::string name;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::shared_ptr<const WalkedFolder> parent;  // null for the top

  // The folder's path as shown: the top joined with the names below it.
  std::string path() const;
};
using FolderRef = std::shared_ptr<const WalkedFolder>;

// The path below the logs directory that exclusion patterns are matched
// against: the names the walk went down by, then `name` when given, with
// "/" between them ("a/b.log"; "" for the top itself). It is made of the
// names the walk joined, never cut out of the shown path, so it is the
// same however the logs directory was spelled ("logs//", "./logs",
// "logs/." or, on Windows, "C:\\logs\\" and "C:/logs").
std::string pathBelowTop(const WalkedFolder& folder, std::string_view name = {});

// The cause given when a folder on the way is no longer the one the walk
// saw (renamed, replaced, or swapped for a link).
inline constexpr std::string_view kFolderChanged = "folder changed since the scan";

// Opens walked folders for one thread, keeping the last few open so that
// consecutive actions in one folder, or in its subfolders, cost no path
// resolution. Holds at most kKeptOpen descriptors. Not thread-safe.
class FolderOpener {
 public:
  static constexpr std::size_t kKeptOpen = 8;
  explicit FolderOpener(platform::FileSystem& fs) : fs_(fs) {}

  Result<platform::SharedDirectory> open(const FolderRef& folder);
  // Closes the folder's kept handle, if any, before the folder itself is
  // removed: Windows refuses to remove a folder while a handle is open on it.
  void letGo(const WalkedFolder* folder);

 private:
  struct Kept {
    FolderRef folder;  // kept alive so the key stays unique
    platform::SharedDirectory handle;
    std::uint64_t lastUse = 0;
  };
  Kept* find(const WalkedFolder* folder);
  void keep(const FolderRef& folder, const platform::SharedDirectory& handle);
  Status check(const platform::SharedDirectory& handle, const WalkedFolder& folder);

  platform::FileSystem& fs_;
  std::vector<Kept> kept_;
  std::uint64_t uses_ = 0;
};

}  // namespace tez::plan
