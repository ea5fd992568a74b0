// SPDX-License-Identifier: Apache-2.0
// One policy for the files below some paths of the logs directory, as the
// configuration file's "Rules" list holds it. A key the rule leaves out
// falls back to the top-level setting of the same name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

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

// The keys a rule may hold besides Match, in the order the report lists them.
inline constexpr std::size_t kRuleKeyCount = 9;
inline constexpr std::array<std::string_view, kRuleKeyCount> kRuleKeys = {
    "CompressAfterDays", "DeleteAfterDays", "CompressMethod", "CompressLevel", "CompressFileTypes",
    "DeleteFileTypes",   "OverlapPolicy",   "KeepNewest",     "AgeFrom"};

// The largest KeepNewest a rule or the top level accepts.
inline constexpr std::int64_t kMaxKeepNewest = 1'000'000;

// How errors and listings name a rule: its 1-based position and its
// patterns, `rule 2 (Match "a/**", "b/*.log")`.
std::string ruleLabel(std::size_t position, const Rule& rule);

// The keys the rule sets with their values, in kRuleKeys order, joined by
// spaces: "DeleteAfterDays=365 CompressMethod=zstd"; lists joined by ",".
std::string ruleSettingsText(const Rule& rule);

// The top-level "Rules" member of a configuration file's text, which must
// already parse as one JSON object: nothing when the file has none (a
// null "Rules" gives an empty list). Keys are matched without regard to
// case and the later member wins, at the top level and in each rule. A
// value that is not a list, an element that is not an object, an unknown
// key, a wrong kind, or a missing, empty or blank Match fails, naming the
// rule and the key. Type lists go through normalizeExts (trimmed,
// lower-cased, a leading dot), texts are trimmed and lower-cased as
// normalizeConfig does the top-level ones, and a null key is not set.
Result<std::optional<std::vector<Rule>>> decodeRulesMember(std::string_view json);

// The rules' values, checked once at start-up: CompressMethod one of the
// registered methods, CompressLevel within the range of the rule's method
// or else `fallbackMethod` (the top level's), OverlapPolicy one of the
// four, KeepNewest from 0 to kMaxKeepNewest, AgeFrom mtime or name. The
// day counts take any integer, as the top-level ones from a file do.
Status checkRules(const std::vector<Rule>& rules, std::string_view fallbackMethod);

// Whether the text is a known overlap policy or age clock, as normalised.
bool isOverlapPolicy(std::string_view normalized);
bool isAgeClock(std::string_view normalized);

}  // namespace tez::config
