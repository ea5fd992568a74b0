// SPDX-License-Identifier: Apache-2.0
// How many files this process holds open, for a test to see that a failed
// step closes what it opened: descriptors on Linux, handles on Windows.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <filesystem>
#endif

namespace tez::testing {

inline int openHandleCount() {
#ifdef _WIN32
  DWORD count = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &count);
  return static_cast<int>(count);
#else
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
#endif
}

}  // namespace tez::testing
