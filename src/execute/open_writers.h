// SPDX-License-Identifier: Apache-2.0
// The fallback answer to "does another program hold this file open for
// writing?" where the system cannot say through a lease (NFS, FUSE, another
// user's file without CAP_LEASE): one table of the files other processes
// hold open for writing, taken once, when first needed, for the whole
// execution. It sees what this process may see (every process as root
// with the right to trace others); where it could not read some process it
// vouches for no file it does not list. A writer that opens a file after
// the table was taken is not in it.
#pragma once

#include <mutex>

#include "base/remove.h"
#include "platform/files.h"

namespace tez::execute {

// Thread-safe; the table is taken by the first call of holds.
class OpenWriters {
 public:
  explicit OpenWriters(platform::FileSystem& fs) : fs_(fs) {}
  OpenWriters(const OpenWriters&) = delete;
  OpenWriters& operator=(const OpenWriters&) = delete;

  // What the table says of the file: held (and by whom), not held, or,
  // when the table is not complete and does not list it, cannot tell.
  WriterFinding holds(const platform::FileStatus& file);

 private:
  platform::FileSystem& fs_;
  std::once_flag taken_;
  platform::WriterTable table_;  // writers sorted by file
};

}  // namespace tez::execute
