// SPDX-License-Identifier: Apache-2.0
// Volume facts for the disk-usage report: the space figures of the file
// system holding a path, and which mounted file system holds a path. Errors
// are errno values; nothing here prints.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tez::platform {

struct SpaceFigures {
  std::uint64_t totalBytes = 0;
  std::uint64_t totalFreeBytes = 0;  // free blocks, the reserved ones included
  std::uint64_t availableBytes = 0;  // free blocks the calling user may use
};

// The figures of the file system that holds the path (statvfs); EINVAL for
// a path holding a NUL byte.
std::expected<SpaceFigures, int> fileSystemSpace(const std::string& path);

struct MountEntry {
  std::string mountPoint;  // "/", "/home"
  std::string type;        // "ext4", "tmpfs"
  std::string device;      // the mount source: "/dev/sda1", "tmpfs"
};

// Where the running system lists its mounts; the second is read when the
// first cannot be.
inline constexpr std::string_view kMountInfoPath = "/proc/self/mountinfo";
inline constexpr std::string_view kMountsPath = "/proc/mounts";

// The whole text of a mount table file.
std::expected<std::string, int> readMountTable(const std::string& path);

// The entry whose mount point is the longest prefix (by whole path
// components) of the absolute, link-free path; of equal mount points the
// last listed wins, as it covers the earlier ones. Reads both the
// mountinfo layout and the /proc/mounts layout, line by line, and undoes the
// octal escapes ("\040" for a space). Nothing when no entry holds the path.
std::optional<MountEntry> findMount(std::string_view tableText, std::string_view realPath);

// Windows keeps no mount table: there the volume that holds an absolute
// path is asked for directly (GetVolumePathNameW, GetVolumeInformationW),
// giving its root ("C:\\") as mountPoint, its file-system name as type and
// its label as device. Defined by the Windows backend only. A failure
// names its step, the Win32 error (as errorText reads it) and, for the
// volume information, the root it asked about.
struct VolumeError {
  enum class Step { convertPath, volumeRoot, volumeInformation };
  Step step = Step::convertPath;
  int error = 0;
  std::string root;
};
std::expected<MountEntry, VolumeError> volumeFacts(const std::string& absolutePath);

}  // namespace tez::platform
