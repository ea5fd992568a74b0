// SPDX-License-Identifier: Apache-2.0
#include "execute/open_writers.h"

#include <algorithm>

namespace tez::execute {
namespace {

// Compares the file alone, so several writers of one file count as equal and equal_range finds
// them all.
bool byFile(const platform::OpenWriter& a, const platform::OpenWriter& b) { return a.file < b.file; }

}  // namespace

WriterFinding OpenWriters::holds(const platform::FileStatus& file) {
  // Concurrent first callers wait here until the table is filled and sorted; later calls only read
  // it, so they need no lock.
  std::call_once(taken_, [&] {
    table_ = fs_.filesOpenForWriting();
    std::sort(table_.writers.begin(), table_.writers.end(), byFile);
  });
  // Only the file matters in this key, since byFile ignores pid and program.
  const platform::OpenWriter key{.file = {file.device, file.inode}, .pid = 0, .program = {}};
  const auto [first, last] = std::equal_range(table_.writers.begin(), table_.writers.end(), key, byFile);
  // Only the listed writers of this file are looked at.
  platform::WriterTable found{.writers = {first, last},
                              .complete = table_.complete,
                              .unreadablePid = table_.unreadablePid,
                              .unreadableError = table_.unreadableError};
  // With no writer listed, the copied completeness still separates "not held" from "cannot tell".
  return findInTable(found, file);
}

}  // namespace tez::execute
