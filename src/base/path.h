// SPDX-License-Identifier: Apache-2.0
// Paths as texts: the one place that knows the separators and roots, so
// joining, splitting and the folder of a path read the same everywhere.
// Purely lexical: nothing here touches the file system.
//
// On Linux "/" is the only separator and "/" the only root. On Windows
// "\" and "/" both separate, "\" joins, and a root is "C:" (drive-relative),
// "C:\", "\" or a UNC share "\\server\share\".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/places.h"

namespace tez::path {

inline constexpr char kSeparator = platform::kWindowsPaths ? '\\' : '/';
constexpr bool isSeparator(char c) { return c == '/' || (platform::kWindowsPaths && c == '\\'); }

// The root the path starts with ("/", "C:\", "\\server\share\"), empty for
// a relative path.
std::string_view rootOf(std::string_view path);
// "dir/name"; no second separator when dir already ends with one; just the
// name when dir is empty. On Windows "C:" + "name" stays "C:name".
std::string join(std::string_view dir, std::string_view name);
// The last element: "b.log" for "a/b.log", the path itself without a
// separator, empty for a root.
std::string_view baseName(std::string_view path);
// Everything before the last element, without the separator: "a" for
// "a/b.log", the root for "/b.log", empty for "b.log".
std::string_view folderOf(std::string_view path);
// Lexically cleaned: repeated separators and "." pieces go, ".." takes the
// piece before it away ("/.." stays "/"), no trailing separator but the
// root's; an empty result is ".". On Windows the separators become "\".
std::string clean(std::string_view path);

// Our paths are UTF-8 texts. On Windows std::filesystem::path reads a
// std::string in the C runtime's code page, so paths cross over through
// these two: UTF-8 in, UTF-8 out (bytes that are not UTF-8, and unpaired
// surrogates, become U+FFFD there). On Linux the bytes pass unchanged.
std::filesystem::path toFilesystem(std::string_view utf8);
std::string fromFilesystem(const std::filesystem::path& path);

}  // namespace tez::path
