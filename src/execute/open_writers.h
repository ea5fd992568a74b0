// SPDX-License-Identifier: Apache-2.0
// The fallback answer to "does another program hold this file open for
// writing?" where the system cannot say through a lease (NFS, FUSE, another
// user's file without CAP_LEASE): one table of the files other processes
// hold open for writing, taken once, when first needed, for the whole
// execution. It sees what this process may see (every process as root);
// a writer that opens a file after the table was taken is not in it.
#pragma once

#include <mutex>
#include <vector>

#include "platform/files.h"

namespace tez::run {

// Thread-safe; the table is taken by the first call of holds.
class OpenWriters {
 public:
  explicit OpenWriters(platform::FileSystem& fs) : fs_(fs) {}
  OpenWriters(const OpenWriters&) = delete;
  OpenWriters& operator=(const OpenWriters&) = delete;

  // Whether the table lists the file as held open for writing.
  bool holds(const platform::FileStatus& file);

 private:
  platform::FileSystem& fs_;
  std::once_flag taken_;
  std::vector<platform::FileIdentity> writers_;  // sorted
};

}  // namespace tez::run
