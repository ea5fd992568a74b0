// SPDX-License-Identifier: Apache-2.0
// Child processes of the program itself: the running executable's path, a
// child started with its own arguments, waited for, and asked to stop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace tez::platform {

// The running executable (from /proc/self/exe, or the module's own name on
// Windows).
SysResult<std::string> executablePath();

// A started child. The child gets the standard streams and the environment
// of this process, and starts with no signal blocked or ignored, whatever
// this process blocks. A child not collected is collected when the object goes.
class ChildProcess {
 public:
  // Starts `program` with `args` (after the program's name).
  static SysResult<ChildProcess> start(const std::string& program, const std::vector<std::string>& args);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Waits until the child has ended, leaving it to be collected: until
  // then its id stays taken, so a stop request sent meanwhile can reach no
  // other process.
  SysStatus awaitEnd();
  // Collects the ended child (waiting for it if need be): its exit code, or
  // 128 plus the signal that ended it, as a shell reports it.
  SysResult<int> collect();
  // Sends the child the termination signal, which it handles as a stop
  // request. ENOTSUP where the system has no such request for a process
  // (Windows: a child in the same console receives the console's events
  // itself).
  SysStatus requestStop() const;

 private:
  explicit ChildProcess(std::intptr_t id) : id_(id) {}
  std::intptr_t id_ = -1;  // the process id, or the process's handle on Windows
};

}  // namespace tez::platform
