// SPDX-License-Identifier: Apache-2.0
#include "plan/folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/path.h"
#include "base/text.h"

namespace tez::plan {

std::string WalkedFolder::path() const {
  std::vector<const WalkedFolder*> chain;
  std::size_t length = 0;
  for (const WalkedFolder* folder = this; folder != nullptr; folder = folder->parent.get()) {
    chain.push_back(folder);
    length += folder->name.size() + 1;
  }
  if (chain.size() == 1) return name;
  // The top joins its first name as any path does (a closing separator, a
  // bare drive); below it each name follows one separator. Built in one
  // buffer, so a folder thousands deep costs its length, not its square.
  std::string joined = path::join(chain.back()->name, chain[chain.size() - 2]->name);
  joined.reserve(length);
  for (auto it = chain.rbegin() + 2; it != chain.rend(); ++it) joined.append(1, path::kSeparator).append((*it)->name);
  return joined;
}

FolderNames::FolderNames(const FolderNames& other) {
  const MutexLock lock(other.mutex_);
  texts_ = other.texts_;
}

FolderNameRef FolderNames::add(std::string_view text, bool wholePath) const {
  const MutexLock lock(mutex_);
  const auto offset = static_cast<std::uint32_t>(texts_.size());
  const auto length = static_cast<std::uint32_t>(text.size());
  char prefix[sizeof length];
  std::memcpy(prefix, &length, sizeof length);
  texts_.append(prefix, sizeof prefix).append(text);
  return {wholePath ? (offset | kWholePathBit) : offset};
}

std::string FolderNames::get(FolderNameRef ref, bool* wholePath) const {
  const std::uint32_t offset = ref.offset & ~kWholePathBit;
  if (wholePath != nullptr) *wholePath = (ref.offset & kWholePathBit) != 0;
  const MutexLock lock(mutex_);
  if (std::size_t{offset} + sizeof(std::uint32_t) > texts_.size()) return {};
  std::uint32_t length = 0;
  std::memcpy(&length, texts_.data() + offset, sizeof length);
  return texts_.substr(offset + sizeof length, length);
}

std::string pathBelowTop(const WalkedFolder& folder, std::string_view name) {
  std::vector<const WalkedFolder*> below;
  for (const WalkedFolder* at = &folder; at->parent != nullptr; at = at->parent.get()) below.push_back(at);
  std::string joined;
  for (auto it = below.rbegin(); it != below.rend(); ++it) {
    if (!joined.empty()) joined += '/';
    joined += (*it)->name;
  }
  if (!name.empty()) {
    if (!joined.empty()) joined += '/';
    joined += name;
  }
  return joined;
}

FolderOpener::Kept* FolderOpener::find(const WalkedFolder* folder) {
  const auto it = std::ranges::find_if(kept_, [&](const Kept& kept) { return kept.folder.get() == folder; });
  return it == kept_.end() ? nullptr : &*it;
}

void FolderOpener::letGo(const WalkedFolder* folder) {
  std::erase_if(kept_, [&](const Kept& kept) { return kept.folder.get() == folder; });
}

void FolderOpener::keep(const FolderRef& folder, const platform::SharedDirectory& handle) {
  if (kept_.size() == kKeptOpen) {
    kept_.erase(std::ranges::min_element(kept_, {}, &Kept::lastUse));
  }
  kept_.push_back({folder, handle, ++uses_});
}

Status FolderOpener::check(const platform::SharedDirectory& handle, const WalkedFolder& folder) {
  const auto status = fs_.fstat(handle->fd());
  if (!status) return fail(Error::fromErrno(folder.path(), status.error()));
  if (status->device != folder.device || status->inode != folder.inode) {
    return fail(Error(escapeControl(folder.path()) + ": " + std::string(kFolderChanged)));
  }
  return {};
}

Result<platform::SharedDirectory> FolderOpener::open(const FolderRef& folder) {
  // The folders from the target up to the nearest one already open (or the
  // top), then opened downwards, each checked on the way.
  std::vector<FolderRef> down;
  platform::SharedDirectory current;
  for (FolderRef at = folder; at != nullptr; at = at->parent) {
    if (Kept* kept = find(at.get())) {
      current = kept->handle;
      kept->lastUse = ++uses_;
      break;
    }
    down.push_back(at);
  }
  if (!current) {
    const FolderRef& top = down.back();
    auto opened = fs_.openDirectoryFollowingLinks(top->name);
    if (!opened) return fail(Error::fromErrno(top->name, opened.error()));
    if (Status same = check(*opened, *top); !same) return std::unexpected(same.error());
    current = *opened;
    keep(top, current);
    down.pop_back();
  }
  for (auto it = down.rbegin(); it != down.rend(); ++it) {
    auto opened = fs_.openDirectory(platform::Place(current, (*it)->name));
    if (!opened) {
      // A link or another kind of file now stands where the folder was.
      if (opened.error() == ELOOP || opened.error() == ENOTDIR) {
        return fail(Error(escapeControl((*it)->path()) + ": " + std::string(kFolderChanged)));
      }
      return fail(Error::fromErrno((*it)->path(), opened.error()));
    }
    if (Status same = check(*opened, **it); !same) return std::unexpected(same.error());
    current = *opened;
    keep(*it, current);
  }
  return current;
}

}  // namespace tez::plan
