// SPDX-License-Identifier: Apache-2.0
#include "plan/rule_set.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/files.h"
#include "support/quiet_scan_observer.h"
#include "support/temp_dir.h"

namespace tez::plan {
namespace {

constexpr std::int64_t kDay = 86'400'000'000'000;
constexpr platform::NameRules kPosix{};
constexpr platform::NameRules kWindows{.backslashSeparates = true, .ignoreCase = true};

config::Rule matching(std::vector<std::string> patterns) {
  config::Rule rule;
  rule.Match = std::move(patterns);
  return rule;
}

std::vector<config::Rule> rulesOf(const std::vector<std::vector<std::string>>& matches) {
  std::vector<config::Rule> rules;
  for (const auto& match : matches) rules.push_back(matching(match));
  return rules;
}

// Patterns of every kind the set files apart: a literal folder at depth 0
// or 1, a literal extension, and the rest, interleaved so the first match
// in written order crosses the kinds.
const std::vector<std::vector<std::string>> kMixed = {
    {"hosts/*/audit.log"},        // 1: depth 0 "hosts"
    {"**/*.debug"},               // 2: extension "debug"
    {"*/firewall/**"},            // 3: depth 1 "firewall"
    {"**/core-[0-9]*"},           // 4: everywhere
    {"firewall/", "legacy/**"},   // 5: depth 0, two patterns
    {"**/*.log"},                 // 6: extension "log"
    {"**"},                       // 7: everything
};

TEST(RuleSet, TheFirstRuleInWrittenOrderDecides) {
  auto set = RuleSet::compile(rulesOf(kMixed), kPosix);
  ASSERT_TRUE(set) << set.error().text();
  struct Case {
    const char* path;
    std::uint16_t rule;
  };
  const Case cases[] = {
      {"hosts/web1/audit.log", 1},
      {"hosts/web1/app.log", 6},         // rule 1 is filed under "hosts" but does not match
      {"hosts/web1/x.debug", 2},
      {"web1/firewall/fw.log", 3},
      {"web1/firewall/deep/er/fw.debug", 2},  // rule 2 comes first
      {"web1/core-17", 4},
      {"firewall/core-17", 4},           // before rule 5, though rule 5 is filed under "firewall"
      {"firewall/fw.txt", 5},
      {"legacy/a/b/c.txt", 5},
      {"legacy", 5},
      {"top.log", 6},
      {"top.txt", 7},
      {"Hosts/web1/audit.log", 6},       // case counts on POSIX
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(set->match(c.path), c.rule);
  }
}

TEST(RuleSet, NoRuleMatchingGivesZero) {
  auto set = RuleSet::compile(rulesOf({{"firewall/**"}, {"**/*.debug"}}), kPosix);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->match("app/app.log"), 0);
  EXPECT_EQ(set->match("firewallx/a.log"), 0);
  EXPECT_EQ(set->match("a.debug.log"), 0);
}

TEST(RuleSet, UnderWindowsRulesCaseAndEitherSeparatorMatch) {
  auto set = RuleSet::compile(rulesOf({{"Firewall\\**"}, {"*/Debug/*.LOG"}}), kWindows);
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(set->match("firewall/fw.log"), 1);
  EXPECT_EQ(set->match("FIREWALL\\fw.log"), 1);
  EXPECT_EQ(set->match("web1\\debug\\app.log"), 2);
  EXPECT_EQ(set->match("web1/other/app.log"), 0);
}

// The index must give what trying every pattern in order gives, for
// patterns and paths of every shape.
TEST(RuleSet, AgreesWithTryingEveryPatternInOrder) {
  const std::vector<std::string> segments = {"a", "b", "fw", "*", "f?", "[ab]", "**", "*.log", "x.log", "*.gz"};
  std::vector<std::vector<std::string>> matches;
  std::uint32_t seed = 7;
  const auto next = [&seed](std::uint32_t bound) {
    seed = seed * 1'103'515'245U + 12'345U;
    return (seed >> 16) % bound;
  };
  for (int i = 0; i < 300; ++i) {
    std::string pattern;
    const std::uint32_t depth = 1 + next(4);
    for (std::uint32_t d = 0; d < depth; ++d) {
      std::string segment = segments[next(static_cast<std::uint32_t>(segments.size()))];
      if (segment == "**" && d + 1 == depth && depth == 1) segment = "*";
      if (!pattern.empty()) pattern += '/';
      pattern += segment;
    }
    if (pattern.find("**/**") != std::string::npos) continue;
    matches.push_back({pattern});
  }
  auto set = RuleSet::compile(rulesOf(matches), kPosix);
  ASSERT_TRUE(set) << set.error().text();
  std::vector<Glob> globs;
  for (const auto& match : matches) globs.push_back(*Glob::parse(match.front(), kPosix));
  const std::vector<std::string> names = {"a", "b", "fw", "fx", "x.log", "y.log", "z.gz", "q"};
  for (int i = 0; i < 2000; ++i) {
    std::string path;
    const std::uint32_t depth = 1 + next(4);
    for (std::uint32_t d = 0; d < depth; ++d) {
      if (!path.empty()) path += '/';
      path += names[next(static_cast<std::uint32_t>(names.size()))];
    }
    std::uint16_t expected = 0;
    for (std::size_t k = 0; k < globs.size() && expected == 0; ++k) {
      if (globs[k].matches(path)) expected = static_cast<std::uint16_t>(k + 1);
    }
    ASSERT_EQ(set->match(path), expected) << path;
  }
}

TEST(RuleSet, ARuleThatCannotBeUsedRefusesTheSetNamingIt) {
  struct Case {
    std::vector<std::vector<std::string>> matches;
    const char* expected;
  };
  const Case cases[] = {
      {{{"ok/**"}, {"firewall/[ab"}},
       "rule 2 (Match \"firewall/[ab\"): the pattern \"firewall/[ab\" has a \"[\" that is never closed"},
      {{{"a/**", "../x/**"}},
       "rule 1 (Match \"a/**\", \"../x/**\"): the pattern \"../x/**\" holds \"..\"; nothing outside LogsDir can "
       "match"},
      {{{"/var/log/**"}},
       "rule 1 (Match \"/var/log/**\"): the pattern \"/var/log/**\" is absolute; patterns are relative to LogsDir"},
      {{{"ok/**"}, {"fine"}, {}}, "rule 3: no pattern to match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    auto set = RuleSet::compile(rulesOf(c.matches), kPosix);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().text(), c.expected);
  }
}

ScanSettings topLevel() {
  ScanSettings top;
  top.compressTypes = {".log"};
  top.deleteTypes = {".log", ".gz"};
  top.policy = OverlapPolicy::compressWins;
  top.compressThreshold = 2 * kDay;
  top.deleteThreshold = 30 * kDay;
  top.grace = 5 * kDay;
  top.overlapListEmpty = false;
  top.keepDeletable = true;
  top.networkQuiet = 7;
  return top;
}

TEST(RuleScanSettings, TheRuleKeysOverTheTopLevel) {
  config::Config cfg;
  cfg.CompressFileTypes = {".log"};
  cfg.DeleteFileTypes = {".log", ".gz"};
  config::Rule rule = matching({"firewall/**"});
  rule.DeleteAfterDays = 365;
  rule.DeleteFileTypes = std::vector<std::string>{".gz"};
  rule.OverlapPolicy = "delete_wins";
  rule.AgeFrom = "name";
  const ScanSettings top = topLevel();
  const ScanSettings mine = ruleScanSettings(rule, top, cfg);
  EXPECT_EQ(mine.deleteThreshold, 365 * kDay);
  EXPECT_EQ(mine.deleteTypes, std::vector<std::string>{".gz"});
  EXPECT_EQ(mine.policy, OverlapPolicy::deleteWins);
  EXPECT_TRUE(mine.ageFromName);
  // With ".log" no longer of both types nothing overlaps.
  EXPECT_TRUE(mine.overlapListEmpty);
  // What the rule leaves out, and the walk's own switches, are the top level's.
  EXPECT_EQ(mine.compressThreshold, top.compressThreshold);
  EXPECT_EQ(mine.compressTypes, top.compressTypes);
  EXPECT_EQ(mine.grace, top.grace);
  EXPECT_TRUE(mine.keepDeletable);
  EXPECT_EQ(mine.networkQuiet, 7);
  EXPECT_FALSE(mine.rules);
}

TEST(AddRules, WithoutRulesTheSettingsStayAsTheyAre) {
  ScanSettings top = topLevel();
  ASSERT_TRUE(addRules(top, config::Config{}, kPosix));
  EXPECT_FALSE(top.rules);
  EXPECT_TRUE(top.ruleSettings.empty());
}

// The walk decides each file with its deciding rule's settings, and the
// plan record names the rule.
TEST(WalkWithRules, EachFileIsDecidedByItsFirstMatchingRule) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "firewall");
  std::filesystem::create_directories(dir / "debug");
  std::filesystem::create_directories(dir / "app");
  const auto aged = [&](const char* name, std::int64_t days) {
    testing::writeAged(dir / name, 10, std::chrono::nanoseconds(days * kDay));
  };
  aged("firewall/fw.log", 40);     // kept a year by rule 1: only compressed
  aged("debug/trace.log", 8);      // deleted after a week by rule 2
  aged("debug/fresh.log", 1);      // left alone: young even for rule 2
  aged("app/app.log", 40);         // no rule: compressed, as the top level says
  aged("app/old.gz", 40);          // no rule: deleted after 30 days
  aged("firewall/old.gz", 40);     // rule 1: kept
  aged("firewall/debug.log", 8);   // rule 1 comes first: compressed
  config::Config cfg;
  cfg.CompressFileTypes = {".log"};
  cfg.DeleteFileTypes = {".log", ".gz"};
  config::Rule firewall = matching({"firewall/**"});
  firewall.DeleteAfterDays = 365;
  config::Rule debug = matching({"**/debug/**", "**/*.debug"});
  debug.DeleteAfterDays = 7;
  debug.OverlapPolicy = "delete_wins";
  cfg.Rules = {firewall, debug, matching({"nothing-here/**"})};
  ScanSettings top = topLevel();
  top.keepDeletable = false;
  top.networkQuiet = 0;
  ASSERT_TRUE(addRules(top, cfg, kPosix));

  testing::QuietScanObserver observer;
  const ScanResult walked = walkTree(dir.path().string(), top, observer, platform::realFileSystem());
  std::map<std::string, std::pair<Action, std::uint16_t>> planned;
  for (const fileAction& action : walked.plan) {
    planned[std::filesystem::relative(action.path(), dir.path()).generic_string()] = {action.action, action.rule()};
  }
  const std::map<std::string, std::pair<Action, std::uint16_t>> expected = {
      {"firewall/fw.log", {Action::compress, 1}},
      {"firewall/debug.log", {Action::compress, 1}},
      {"debug/trace.log", {Action::remove, 2}},
      {"app/app.log", {Action::compress, 0}},
      {"app/old.gz", {Action::remove, 0}},
  };
  EXPECT_EQ(planned, expected);
  // Files decided, planned or left alone; the third rule decided none.
  EXPECT_EQ(walked.ruleMatches, (std::vector<std::int64_t>{3, 2, 0}));
}

}  // namespace
}  // namespace tez::plan
