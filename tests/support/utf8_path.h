// SPDX-License-Identifier: Apache-2.0
// Paths to and from UTF-8, as the program takes its paths: on Windows a
// path made from a std::string, or turned into one, reads the ANSI code page.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tez::testing {

inline std::filesystem::path utf8Path(std::string_view name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

inline std::string utf8String(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace tez::testing
