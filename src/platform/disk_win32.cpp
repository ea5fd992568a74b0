// SPDX-License-Identifier: Apache-2.0
// Volume figures on Windows: GetDiskFreeSpaceExW for the space,
// GetVolumePathNameW for the volume root, GetVolumeInformationW for its
// file-system name and label. kernel32 exports all three on every
// supported Windows, so they are linked directly.
#include <windows.h>

#include <cerrno>

#include "platform/disk.h"
#include "platform/win32_support.h"

namespace tez::platform {

std::expected<SpaceFigures, int> fileSystemSpace(const std::string& path) {
  auto wide = win32::widen(path);
  if (!wide) return std::unexpected(wide.error());
  ULARGE_INTEGER available{};
  ULARGE_INTEGER total{};
  ULARGE_INTEGER totalFree{};
  if (!::GetDiskFreeSpaceExW(wide->c_str(), &available, &total, &totalFree)) return std::unexpected(win32::lastError());
  return SpaceFigures{total.QuadPart, totalFree.QuadPart, available.QuadPart};
}

// Windows keeps no mount table to read: the "table" is empty, and finding
// the mount of a path asks the system for the volume that holds it. So the
// disk-usage report gets the volume root ("C:\\"), the file-system name
// and the label where Linux gets the mount point, type and device.
std::expected<std::string, int> readMountTable(const std::string&) { return std::string(); }

std::optional<MountEntry> findMount(std::string_view, std::string_view realPath) {
  auto facts = volumeFacts(std::string(realPath));
  if (!facts) return std::nullopt;
  return *facts;
}

std::expected<MountEntry, VolumeError> volumeFacts(const std::string& absolutePath) {
  auto wide = win32::widen(absolutePath);
  if (!wide) return std::unexpected(VolumeError{VolumeError::Step::convertPath, wide.error(), {}});
  std::wstring root(wide->size() + 2, L'\0');
  if (!::GetVolumePathNameW(wide->c_str(), root.data(), static_cast<DWORD>(root.size()))) {
    return std::unexpected(VolumeError{VolumeError::Step::volumeRoot, win32::lastError(), {}});
  }
  root.resize(root.find(L'\0'));
  if (!root.ends_with(L'\\')) root += L'\\';
  MountEntry entry;
  entry.mountPoint = win32::narrow(root);
  wchar_t label[256] = {};
  wchar_t fileSystem[256] = {};
  if (!::GetVolumeInformationW(root.c_str(), label, 256, nullptr, nullptr, nullptr, fileSystem, 256)) {
    return std::unexpected(VolumeError{VolumeError::Step::volumeInformation, win32::lastError(), entry.mountPoint});
  }
  entry.type = win32::narrow(fileSystem);
  entry.device = win32::narrow(label);
  return entry;
}

}  // namespace tez::platform
