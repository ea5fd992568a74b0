// SPDX-License-Identifier: Apache-2.0
// The path an open folder descriptor stands for, so a test's file-system
// hook can name the place a call inside that folder acts on.
#pragma once

#include <filesystem>
#include <string>

#ifdef _WIN32
#include "platform/win32_support.h"
#endif

namespace tez::testing {

#ifdef _WIN32
// The path the backend opened the folder at, without the "\\?\" prefix.
inline std::filesystem::path folderPathOf(int fd) {
  auto path = platform::win32::folderPath(fd);
  if (!path) return {};
  std::wstring text = *path;
  if (text.starts_with(L"\\\\?\\UNC\\")) {
    text = L"\\\\" + text.substr(8);
  } else if (text.starts_with(L"\\\\?\\")) {
    text = text.substr(4);
  }
  return text;
}
#else
// As the kernel tells it.
inline std::filesystem::path folderPathOf(int fd) {
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
}
#endif

}  // namespace tez::testing
