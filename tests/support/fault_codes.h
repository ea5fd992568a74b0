// SPDX-License-Identifier: Apache-2.0
// The error numbers a fault-injecting test returns, as the platform layer
// reports those faults on each system: the POSIX numbers on Linux, the
// system's own codes on Windows, whose backend passes them on (marked where
// a code shares its number with an error number callers test). Their texts
// come from platform::errorText.
#pragma once

#include <cerrno>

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

}  // namespace tez::testing
