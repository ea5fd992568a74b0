// SPDX-License-Identifier: Apache-2.0
// The error numbers a fault-injecting test returns, as the platform layer
// reports those faults on each system: the POSIX numbers on Linux, the
// system's own codes on Windows, whose backend passes them on (marked where
// a code shares its number with an error number callers test). Their texts
// come from platform::errorText.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "platform/system.h"

namespace tez::testing {

#ifdef _WIN32
inline constexpr int kIoError = 1117;      // ERROR_IO_DEVICE
inline constexpr int kDiskFull = 112;      // ERROR_DISK_FULL
inline constexpr int kAccessDenied = 5;    // ERROR_ACCESS_DENIED
inline constexpr int kCrossDevice = 17 | 0x20000000;  // ERROR_NOT_SAME_DEVICE, whose number is EEXIST's
#else
inline constexpr int kIoError = EIO;
inline constexpr int kDiskFull = ENOSPC;
inline constexpr int kAccessDenied = EACCES;
inline constexpr int kCrossDevice = EXDEV;
#endif

// An expected text that quotes these faults in the POSIX wording ("Permission
// denied"), in the words this edition shows for the same faults. Nothing
// changes on POSIX; on Windows the words are platform::errorText's.
inline std::string withFaultTexts(std::string text) {
#ifdef _WIN32
  const std::pair<std::string_view, int> kPosixTexts[] = {
      {"Permission denied", kAccessDenied},  {"Input/output error", kIoError},
      {"No space left on device", kDiskFull}, {"No such file or directory", ENOENT},
      {"File exists", EEXIST},
  };
  for (const auto& [posix, code] : kPosixTexts) {
    const std::string local = platform::errorText(code);
    for (std::size_t at = 0; (at = text.find(posix, at)) != std::string::npos; at += local.size()) {
      text.replace(at, posix.size(), local);
    }
  }
#endif
  return text;
}

}  // namespace tez::testing
