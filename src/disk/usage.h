// The disk-usage report of the volume that holds the logs directory: its
// figures, their one-row table and the high-usage warning. The OS calls
// live in platform/disk.h; this unit only forms texts and reports them.
#pragma once

#include <string>

#include "base/error.h"

namespace tez::disk {

// Eight texts, in report order.
struct DiskUsageInfo {
  std::string Size;          // total size of the volume ("465.63 G")
  std::string Used;          // total minus all free bytes
  std::string Free;          // bytes free to the calling user
  std::string UsagePercent;  // "%.2f%%" of used over total; empty when the total is 0
  std::string Path;          // the directory exactly as passed
  std::string Mountpoint;    // mount point of the file system holding it ("/", "/home")
  std::string FileSystem;    // its type ("ext4"), or "N/A"
  std::string VolumeLabel;   // its mount source ("/dev/sda1"), or "N/A"
};

// The figures of the volume that holds `dir` (made absolute from the working
// directory). The mount table is the system's, or the file named by
// `mountTablePath`; when it cannot be read, or lists nothing holding the
// directory, a warning goes to standard error and the record gets
// Mountpoint "/" with "N/A" for type and device.
Result<DiskUsageInfo> getDiskUsage(const std::string& dir);
Result<DiskUsageInfo> getDiskUsage(const std::string& dir, const std::string& mountTablePath);

// The one-row box table, every line ending in "\n"; widths count bytes.
std::string formatDiskUsageTable(const DiskUsageInfo& info);

// What checkHighDiskUsage reports: the console text (with its trailing empty
// line, coloured when colour is on) and the log line; either may be empty.
struct DiskUsageWarning {
  std::string consoleText;
  std::string logText;
};
DiskUsageWarning diskUsageWarning(const DiskUsageInfo& info);

// Prints and logs the warning for usage of 50 percent and more; logs a
// warning when the percentage cannot be parsed.
void checkHighDiskUsage(const DiskUsageInfo& info);

}  // namespace tez::disk
