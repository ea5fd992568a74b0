// SPDX-License-Identifier: Apache-2.0
// The machine's file system, except that chosen files, folders and links
// show another owner or other permission bits, so a test can build a tree
// of other users' folders and links without being root or having them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

#include "support/forwarding_file_system.h"

namespace tez::testing {

class OwnedTreeFileSystem final : public ForwardingFileSystem {
 public:
  // The entry at `path` itself (a link, not what it leads to) shows these.
  void show(const std::filesystem::path& path, std::optional<std::uint32_t> owner,
            std::optional<std::uint16_t> permissions = std::nullopt) {
    const auto st = platform::realFileSystem().lstat(platform::Place(path.string()));
    if (!st) throw std::runtime_error("no entry at " + path.string());
    shown_[{st->device, st->inode}] = Shown{owner, permissions};
  }

  platform::SysResult<platform::FileStatus> fstat(int fd) override { return adjusted(real().fstat(fd)); }
  platform::SysResult<platform::FileStatus> lstat(const platform::Place& at) override {
    return adjusted(real().lstat(at));
  }

 private:
  struct Shown {
    std::optional<std::uint32_t> owner;
    std::optional<std::uint16_t> permissions;
  };

  platform::SysResult<platform::FileStatus> adjusted(platform::SysResult<platform::FileStatus> st) const {
    if (!st) return st;
    const auto found = shown_.find({st->device, st->inode});
    if (found == shown_.end()) return st;
    if (found->second.owner) st->owner = *found->second.owner;
    if (found->second.permissions) st->permissions = *found->second.permissions;
    return st;
  }

  std::map<platform::FileIdentity, Shown> shown_;
};

}  // namespace tez::testing
