// SPDX-License-Identifier: Apache-2.0
// Planned deletions carried out together. Each file is reached through its
// folder's handle, moved under a private name and checked there to be the
// very file the walk saw and written to by no other program (a link is
// removed itself, never its target); the private names then go several at
// once (FileSystem::unlinkAll), so the waits of a disk that discards freed
// blocks overlap (removeTogether). One that fails is tried again alone,
// where a "read-only" file gets its write bit back.
#pragma once

#include <cstddef>
#include <set>
#include <vector>

#include "base/error.h"
#include "base/remove.h"
#include "plan/folders.h"
#include "plan/scan.h"
#include "platform/files.h"

namespace tez::execute {

class DeletionBatch {
 public:
  static constexpr std::size_t kFiles = 256;

  // Each folder of a waiting deletion keeps its handle open: at most
  // `folders` of them.
  // `openForWriting` answers where the system cannot tell whether another
  // program writes a file.
  DeletionBatch(plan::FolderOpener& opener, platform::FileSystem& fs, std::size_t folders,
                OpenForWriting openForWriting = {});
  DeletionBatch(const DeletionBatch&) = delete;
  DeletionBatch& operator=(const DeletionBatch&) = delete;

  void add(const plan::fileAction& action);
  bool empty() const { return waiting_.empty(); }
  // The limits are reached: settle before adding more.
  bool full() const;
  // Deletes what was added, with the outcome of each in the order added;
  // the batch is empty afterwards.
  std::vector<Status> settle();

 private:
  plan::FolderOpener& opener_;
  platform::FileSystem& fs_;
  std::size_t folderLimit_;
  OpenForWriting openForWriting_;
  struct Waiting {
    const plan::fileAction* action;
    Result<platform::Place> place;  // or why its folder could not be reached
  };
  std::vector<Waiting> waiting_;
  std::set<const platform::DirectoryHandle*> folders_;
};

}  // namespace tez::execute
