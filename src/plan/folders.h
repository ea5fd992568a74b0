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
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "platform/files.h"

namespace tez::plan {

// Where a planned file's name sits in its folder's store: the offset of its
// length-prefixed text, and whether that text is the whole path shown
// rather than the name (a logs directory that names a file).
struct FolderNameRef {
  std::uint32_t offset = 0;
  bool operator==(const FolderNameRef&) const = default;
};

// The names of the planned files in one folder, each stored once, so a
// plan record holds four bytes of it instead of its own path. Adding a name
// changes nothing the walk saw, so it is allowed on a const folder; safe
// from any thread.
class FolderNames {
 public:
  FolderNames() = default;
  FolderNames(const FolderNames& other) EXCLUDES(mutex_);
  FolderNames& operator=(const FolderNames&) = delete;
  ~FolderNames() = default;

  FolderNameRef add(std::string_view text, bool wholePath) const EXCLUDES(mutex_);
  // The stored text, and whether it is the whole path shown.
  std::string get(FolderNameRef ref, bool* wholePath = nullptr) const EXCLUDES(mutex_);

 private:
  static constexpr std::uint32_t kWholePathBit = 1U << 31;
  mutable Mutex mutex_;
  mutable std::string texts_ GUARDED_BY(mutex_);  // [length: 4 bytes][text], one after another
};

// One folder the walk entered. The top is the logs directory as given (a
// link there is followed, as the administrator named it); every other
// folder is a name in its parent.
struct WalkedFolder {
  std::string name;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::shared_ptr<const WalkedFolder> parent;  // null for the top
  FolderNames files = {};                      // the planned files' names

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
