#include "base/path.h"

#include <vector>

#include "base/text.h"

namespace tez::path {

std::string join(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  if (!joined.empty() && joined.back() != kSeparator) joined += kSeparator;
  joined += name;
  return joined;
}

std::string_view baseName(std::string_view path) {
  const std::size_t separator = path.rfind(kSeparator);
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string_view folderOf(std::string_view path) {
  const std::size_t separator = path.rfind(kSeparator);
  if (separator == std::string_view::npos) return {};
  return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

std::string clean(std::string_view path) {
  const bool rooted = path.starts_with(kSeparator);
  std::vector<std::string_view> parts;
  for (const std::string_view piece : splitLines(path, kSeparator)) {
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    parts.push_back(piece);
  }
  std::string out = rooted ? std::string(1, kSeparator) : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += kSeparator;
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace tez::path
