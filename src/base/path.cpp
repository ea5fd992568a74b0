#include "base/path.h"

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

}  // namespace tez::path
