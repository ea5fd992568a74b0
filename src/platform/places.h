// SPDX-License-Identifier: Apache-2.0
// How the machine writes paths and where its well-known folders are: the
// values the two editions differ in, given here so nothing outside
// platform/ asks which edition is built.
#pragma once

#include <string_view>

namespace tez::platform {

// Windows paths: drive letters and UNC shares, "\" written and "/" read as
// a separator too, and std::filesystem::path holding UTF-16.
#ifdef _WIN32
inline constexpr bool kWindowsPaths = true;
#else
inline constexpr bool kWindowsPaths = false;
#endif

// The machine's well-known folders; an empty one has no counterpart on
// this edition.
struct WellKnownFolders {
  // Machine-wide program data when the ProgramData variable is blank.
  std::string_view programDataFallback;
  // Where a program run as root keeps its configuration and its log.
  std::string_view systemConfig;
  std::string_view systemLogs;
  // The logs directory the built-in configuration names.
  std::string_view defaultLogsDir;
};

#ifdef _WIN32
inline constexpr WellKnownFolders kWellKnownFolders{"C:\\ProgramData", "", "", "C:\\remote-logs"};
#else
inline constexpr WellKnownFolders kWellKnownFolders{"", "/etc", "/var/log", "/remote-logs"};
#endif

}  // namespace tez::platform
