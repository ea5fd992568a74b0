// SPDX-License-Identifier: Apache-2.0
// The configuration's rules, compiled once: for a path below the logs
// directory, the first rule (in the order written) one of whose patterns
// matches. A file is tested only against the rules that could match it:
// each pattern is filed under a literal folder name at a fixed depth, or
// under the literal extension of its last segment, and only the patterns
// with neither are tried for every file. Thousands of rules cost a few
// lookups per file, not a glob per rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "config/rules.h"
#include "plan/exclusions.h"
#include "plan/scan.h"
#include "platform/files.h"

namespace tez::plan {

class RuleSet {
 public:
  RuleSet() = default;
  // Every pattern of every rule parsed; the first that cannot be used fails
  // the whole set, naming its rule and the cause.
  static Result<RuleSet> compile(const std::vector<config::Rule>& rules,
                                 platform::NameRules names = platform::nameRules());

  bool empty() const { return ruleCount_ == 0; }
  std::size_t size() const { return ruleCount_; }
  // The position (from 1) of the first rule a pattern of which matches the
  // path below the logs directory ("a/b.log"); 0 when none does.
  std::uint16_t match(std::string_view relativePath) const;
  // The patterns of the rule at `position` as they are matched, joined by ", ".
  const std::string& patterns(std::size_t position) const { return shown_.at(position - 1); }
  // "rule 2 (Match "firewall/**")", as written.
  const std::string& label(std::size_t position) const { return labels_.at(position - 1); }

 private:
  struct Pattern {
    Glob glob;
    std::uint16_t rule = 0;  // position from 1
  };
  // Pattern numbers in ascending order: the order rules are tried in.
  using Bucket = std::vector<std::uint32_t>;
  struct Depth {
    std::size_t depth = 0;
    std::unordered_map<std::string, Bucket> byName;
  };
  void file(std::uint32_t number);
  std::string key(std::string_view text) const;

  platform::NameRules names_{};
  std::size_t ruleCount_ = 0;
  std::vector<Pattern> patterns_;
  std::vector<std::string> shown_;  // per rule
  std::vector<std::string> labels_;
  std::vector<Depth> depths_;  // ascending depth
  std::unordered_map<std::string, Bucket> byExtension_;
  Bucket everywhere_;
};

// What decides a file that `rule` matches: the rule's keys over the top
// level's settings (`top`, made from `config`); everything the rule does
// not set, the walk's own switches included, stays as the top level has it.
ScanSettings ruleScanSettings(const config::Rule& rule, const ScanSettings& top, const config::Config& config);

// The top level's settings with every rule compiled and each rule's own
// settings made once. A rule that cannot be used fails with its label.
Status addRules(ScanSettings& top, const config::Config& config, platform::NameRules names = platform::nameRules());

}  // namespace tez::plan
