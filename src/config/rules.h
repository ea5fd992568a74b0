// SPDX-License-Identifier: Apache-2.0
// One policy for the files below some paths of the logs directory, as the
// configuration file's "Rules" list holds it. A key the rule leaves out
// falls back to the top-level setting of the same name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tez::config {

struct Rule {
  // Globs relative to LogsDir, in the ExcludePatterns syntax; a file any
  // of them matches is decided by this rule.
  std::vector<std::string> Match;
  std::optional<std::int64_t> CompressAfterDays;
  std::optional<std::int64_t> DeleteAfterDays;
  std::optional<std::string> CompressMethod;
  std::optional<std::int64_t> CompressLevel;
  std::optional<std::vector<std::string>> CompressFileTypes;
  std::optional<std::vector<std::string>> DeleteFileTypes;
  std::optional<std::string> OverlapPolicy;
  std::optional<std::int64_t> KeepNewest;
  std::optional<std::string> AgeFrom;

  bool operator==(const Rule&) const = default;
};

}  // namespace tez::config
