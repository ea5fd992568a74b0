// SPDX-License-Identifier: Apache-2.0
// The disk-usage report of the volume that holds the logs directory: its
// figures, their one-row table and the high-usage warning. The OS calls
// live in platform/; the figures stay numbers until the table, the
// warning or a caller shows them (disk/format.h). The questions go
// through platform::FileSystem.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/files.h"

namespace tez::disk {

// Eight figures, in report order.
struct DiskUsageInfo {
  std::uint64_t Size = 0;              // total bytes of the volume (shown by humanReadableSize)
  std::uint64_t Used = 0;              // total minus all free bytes
  std::uint64_t Free = 0;              // bytes free to the calling user
  std::optional<double> UsagePercent;  // used over total × 100; unknown when the total is 0
  std::string Path;                    // the directory exactly as passed
  std::string Mountpoint;              // mount point of the file system holding it ("/", "/home")
  std::string FileSystem;              // its type ("ext4"), or "N/A"
  std::string VolumeLabel;             // its mount source ("/dev/sda1"), or "N/A"
};

// The figures of the volume that holds `dir` (made absolute from the working
// directory), every question asked through `fs`. When the system's mount
// table cannot be read, or lists nothing holding the directory, a warning
// goes to standard error and the record gets Mountpoint "/" with "N/A" for
// type and device.
Result<DiskUsageInfo> getDiskUsage(const std::string& dir, platform::FileSystem& fs);

// The one-row box table, every line ending in "\n"; widths count bytes.
// Sizes are shown by humanReadableSize, the percentage by
// formatUsagePercent (an empty cell when unknown).
std::string formatDiskUsageTable(const DiskUsageInfo& info);

// What checkHighDiskUsage reports: the console text (with its trailing empty
// line, coloured when colour is on) and the log line; either may be empty.
struct DiskUsageWarning {
  std::string consoleText;
  std::string logText;
};
DiskUsageWarning diskUsageWarning(const DiskUsageInfo& info);

// Prints and logs the warning for usage of 50 percent and more, the levels
// applying to the percentage as shown (two decimals, so 49.996 is 50.00 and
// warns); logs that the percentage could not be parsed when it is unknown.
void checkHighDiskUsage(const DiskUsageInfo& info);

}  // namespace tez::disk
