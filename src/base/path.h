// Paths as texts: the one place that knows the separator, so joining,
// splitting and the folder of a path read the same everywhere. Purely
// lexical: nothing here touches the file system.
#pragma once

#include <string>
#include <string_view>

namespace tez::path {

inline constexpr char kSeparator = '/';

// "dir/name"; no second separator when dir already ends with one; just the
// name when dir is empty.
std::string join(std::string_view dir, std::string_view name);
// The last element: "b.log" for "a/b.log", the path itself without a
// separator.
std::string_view baseName(std::string_view path);
// Everything before the last element, without the separator: "a" for
// "a/b.log", the root for "/b.log", empty for "b.log".
std::string_view folderOf(std::string_view path);
// Lexically cleaned: repeated separators and "." pieces go, ".." takes the
// piece before it away ("/.." stays "/"), no trailing separator; an empty
// result is ".".
std::string clean(std::string_view path);

}  // namespace tez::path
