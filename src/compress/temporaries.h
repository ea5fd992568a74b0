// SPDX-License-Identifier: Apache-2.0
// The process-wide list of temporary files of compressed copies still being
// written, so that a forced exit can remove them first. Lock-free: the
// sweep never waits for a thread that is busy compressing.
#pragma once

#include <memory>
#include <string>

#include "platform/files.h"

namespace tez::compress {

// Lists a temporary file for the lifetime of the object (register the name
// before creating the file, so no moment is uncovered). The place's folder
// must stay open as long as the object lives. The list grows as needed, so
// every name is listed; a name too long for a slot (std::length_error) or
// no memory for more slots (std::bad_alloc) throws, and the copy is then
// never made. Not copyable.
class InProgressTemporary {
 public:
  explicit InProgressTemporary(const platform::Place& at);
  ~InProgressTemporary();
  InProgressTemporary(const InProgressTemporary&) = delete;
  InProgressTemporary& operator=(const InProgressTemporary&) = delete;

 private:
  void* chunk_ = nullptr;  // the chunk of the slot, once listed
  int slot_ = -1;
  std::unique_ptr<char[]> longPath_;  // a path too long for a slot
};

// Removes every listed temporary file. Takes no lock and allocates nothing,
// so the stop thread may call it just before ending the process while
// workers still run. A file whose creation races with the sweep (listed,
// swept, then created) can survive; it is hidden and never blocks a run.
void removeAllInProgressTemporaries() noexcept;

// The number of listed files (for tests).
int inProgressTemporaryCount() noexcept;

}  // namespace tez::compress
