// SPDX-License-Identifier: Apache-2.0
// Rules in the configuration file: how they are read (and refused), how
// their values are checked at start-up, and how the report lists them.
#include "config/rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/report.h"
#include "config/rules_report.h"
#include "console/color.h"
#include "support/whole_text.h"

namespace tez::config {
namespace {

using Strings = std::vector<std::string>;

// A rule of the patterns with the keys `set` gives it.
Rule ruleOf(Strings match, const std::function<void(Rule&)>& set = {}) {
  // Keys that the callback does not touch stay unset, which is how a rule read from a file looks
  // when it leaves them out. An expected rule therefore has to name exactly the keys that the JSON
  // sets.
  Rule rule;
  rule.Match = std::move(match);
  // The default argument is an empty std::function, which tests false here. Calling it without
  // this check would throw std::bad_function_call.
  if (set) set(rule);
  return rule;
}

// Whole rule lists are compared, so a key set by mistake fails a case just as a missing one does.
// Repeated names are resolved by their order in the file, whatever their spelling: the second
// Rules list replaces the first one entirely and is not appended to it.
TEST(DecodeRules, ReadsRulesWithKeysInAnyCaseTheLaterWinning) {
  struct Case {
    const char* name;
    std::string json;
    std::vector<Rule> expected;
  };
  const Case cases[] = {
      {"no Rules member", R"({"LogsDir": "/x"})", {}},
      {"null Rules", R"({"Rules": null})", {}},
      {"one pattern as a text, keys in any case, values normalised, null not set",
       R"({"rules": [{"match": "*/firewall/**", "deleteafterdays": 365, "COMPRESSMETHOD": " ZSTD ",
                      "CompressFileTypes": ["LOG", " .txt", ""], "OverlapPolicy": "Skip ", "AgeFrom": "NAME",
                      "KeepNewest": null, "CompressLevel": null}]})",
       {ruleOf({"*/firewall/**"},
               [](Rule& r) {
                 r.DeleteAfterDays = 365;
                 // Text values are trimmed and lowercased, so " ZSTD " is read as zstd.
                 // OverlapPolicy and AgeFrom are treated alike below.
                 r.CompressMethod = "zstd";
                 r.CompressFileTypes = Strings{".log", ".txt"};
                 r.OverlapPolicy = "skip";
                 r.AgeFrom = "name";
               })}},
      {"the later Rules member and the later key win; patterns kept as written",
       R"({"Rules": [{"Match": "lost"}], "RULES": [{"Match": ["a/**", " b/*.log"], "KeepNewest": 1, "keepnewest": 3},
                                                    {"Match": "c", "CompressAfterDays": 0, "DeleteFileTypes": []}]})",
       {ruleOf({"a/**", " b/*.log"}, [](Rule& r) { r.KeepNewest = 3; }), ruleOf({"c"},
                                                                                [](Rule& r) {
                                                                                  // A written 0 counts as a set value and is not taken
                                                                                  // for a key left out, which is what null means.
                                                                                  r.CompressAfterDays = 0;
                                                                                  // An empty list is likewise stored as the rule's own
                                                                                  // value.
                                                                                  r.DeleteFileTypes = Strings{};
                                                                                })}},
      {"the Kelvin sign folds onto k",
       "{\"Rules\": [{\"Match\": \"a\", \"\u212AeepNewest\": 4}]}",
       {ruleOf({"a"}, [](Rule& r) { r.KeepNewest = 4; })}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new record for each case keeps the rules of one case from showing up in the next.
    Config config;
    const Status decoded = decodeConfig(config, c.json);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(config.Rules, c.expected);
  }
  // A file without Rules leaves the record's rules alone; null empties them.
  Config config;
  // The record starts with a rule so that the two outcomes can be told apart: a file without the
  // member leaves one rule in place, and a null member leaves none.
  config.Rules = {ruleOf({"kept"})};
  ASSERT_TRUE(decodeConfig(config, R"({"LogsDir": "/x"})"));
  EXPECT_EQ(config.Rules.size(), 1U);
  ASSERT_TRUE(decodeConfig(config, R"({"Rules": null})"));
  EXPECT_TRUE(config.Rules.empty());
}

// Rules are counted from 1 in the messages. Once Match has been read as patterns, they are quoted
// after the number; when it is absent, null, empty or of the wrong type, the number stands alone.
// A misspelt Match is reported as an unknown key, not as a missing Match.
TEST(DecodeRules, RefusesTheFileNamingTheRuleAndTheKey) {
  struct Case {
    const char* name;
    std::string json;
    std::string error;
  };
  // Some cases sit right at a limit. 5.0 is refused although it is a whole number, because it is
  // written as a fraction, and 9223372036854775808 is one more than the largest signed 64-bit
  // integer. One null among valid strings spoils the whole list.
  const Case cases[] = {
      {"Rules not a list", R"({"Rules": {"Match": "a"}})", "Rules: expected a list of rules, got an object"},
      {"an element not an object", R"({"Rules": [{"Match": "a"}, "b/**"]})",
       "rule 2: expected an object, got a string"},
      {"a misspelt key", R"({"Rules": [{"Match": "x/**"}, {"Match": "firewall/**", "DeleteAfterDay": 365}]})",
       R"(rule 2 (Match "firewall/**"): unknown key "DeleteAfterDay")"},
      {"a misspelt Match", R"({"Rules": [{"Mtach": "a/**", "KeepNewest": 1}]})", R"(rule 1: unknown key "Mtach")"},
      {"a text for an integer",
       R"({"Rules": [{"Match": "a"}, {"Match": "b"}, {"Match": ["debug/*.log", "x/**"], "CompressLevel": "high"}]})",
       R"(rule 3 (Match "debug/*.log", "x/**"): CompressLevel must be an integer)"},
      {"a fraction for an integer", R"({"Rules": [{"Match": "a", "DeleteAfterDays": 5.0}]})",
       R"(rule 1 (Match "a"): DeleteAfterDays must be an integer)"},
      {"an integer beyond 64 bits", R"({"Rules": [{"Match": "a", "KeepNewest": 9223372036854775808}]})",
       R"(rule 1 (Match "a"): KeepNewest is out of range for a 64-bit integer)"},
      {"a text for a list", R"({"Rules": [{"Match": "a", "CompressFileTypes": ".log"}]})",
       R"(rule 1 (Match "a"): CompressFileTypes must be a list of strings)"},
      {"null in a list", R"({"Rules": [{"Match": "a", "DeleteFileTypes": [".log", null]}]})",
       R"(rule 1 (Match "a"): DeleteFileTypes must be a list of strings)"},
      {"a number for a text", R"({"Rules": [{"Match": "a", "AgeFrom": 1}]})",
       R"(rule 1 (Match "a"): AgeFrom must be a string)"},
      {"no Match", R"({"Rules": [{"KeepNewest": 2}]})", "rule 1: Match is required"},
      {"a null Match", R"({"Rules": [{"Match": null}]})", "rule 1: Match is required"},
      {"an empty Match", R"({"Rules": [{"Match": []}]})", "rule 1: Match must name at least one pattern"},
      {"a Match of a number", R"({"Rules": [{"Match": 7}]})", "rule 1: Match must be a string or a list of strings"},
      {"a blank pattern", R"({"Rules": [{"Match": ["a/**", " "]}]})",
       R"(rule 1 (Match "a/**", " "): Match patterns must not be blank)"},
      {"a control character is shown escaped", "{\"Rules\": [{\"Match\": \"a\\n\", \"X\\t\": 1}]}",
       R"(rule 1 (Match "a\n"): unknown key "X\t")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    // None of the refused texts names LogsDir, so a changed value afterwards would mean that
    // decoding had reset or replaced the record before it failed.
    config.LogsDir = "/before";
    const Status decoded = decodeConfig(config, c.json);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text(), c.error);
    EXPECT_EQ(config.LogsDir, "/before") << "a refused file changes nothing";
    // Several cases put valid rules before the bad one, up to two of them. Those must not be
    // stored either: the rules are taken over together or not at all.
    EXPECT_TRUE(config.Rules.empty());
  }
}

// These are checks on values, made after decoding has settled the types. A rule's CompressLevel is
// measured against the rule's own CompressMethod if it has one, and otherwise against the method
// passed as the second argument, which stands for the top level's.
TEST(CheckRules, RefusesValuesTheTopLevelWouldNotRunWith) {
  struct Case {
    const char* name;
    Rule rule;
    std::string fallbackMethod;
    std::string error;  // empty when accepted
  };
  const Case cases[] = {
      {"every key in range",
       ruleOf({"a/**"},
              [](Rule& r) {
                r.CompressAfterDays = 1;
                r.DeleteAfterDays = 30;
                r.CompressMethod = "lz4";
                // 9 is the highest level that lz4 accepts, as the message of a later case shows.
                r.CompressLevel = 9;
                r.CompressFileTypes = Strings{".log"};
                r.DeleteFileTypes = Strings{".gz"};
                r.OverlapPolicy = "compress_then_delete";
                // The upper limit itself is accepted; the case with 1'000'001 is the first value
                // past it.
                r.KeepNewest = 1'000'000;
                r.AgeFrom = "name";
              }),
       "gzip", ""},
      // A file's day counts take any integer, as the top-level ones do.
      {"day counts of 0 and below",
       ruleOf({"a/**"},
              [](Rule& r) {
                r.CompressAfterDays = 0;
                // Even a negative count passes here, whereas KeepNewest refuses -1.
                r.DeleteAfterDays = -1;
              }),
       "gzip", ""},
      {"unknown method", ruleOf({"a/**"}, [](Rule& r) { r.CompressMethod = "bzip2"; }), "gzip",
       R"(rule 1 (Match "a/**"): CompressMethod must be gzip, zstd or lz4 (got "bzip2"))"},
      {"level within the rule's own method",
       ruleOf({"a/**"},
              [](Rule& r) {
                r.CompressMethod = "zstd";
                // 19 lies beyond gzip's limit of 9, and gzip is the fallback here, so the rule
                // passes only if its own zstd decides the range.
                r.CompressLevel = 19;
              }),
       "gzip", ""},
      {"level within the top level's method", ruleOf({"a/**"}, [](Rule& r) { r.CompressLevel = 19; }), "zstd", ""},
      {"level beyond the top level's method", ruleOf({"a/**"}, [](Rule& r) { r.CompressLevel = 19; }), "gzip",
       "rule 1 (Match \"a/**\"): CompressLevel is refused: gzip compression level must be between -1 and 9. "
       "But we got 19"},
      {"level beyond the rule's method",
       ruleOf({"a/**"},
              [](Rule& r) {
                r.CompressMethod = "lz4";
                // The reverse of the zstd case: the rule's lz4 stops at 9, and the message names
                // lz4's range although the fallback is zstd, which takes 19 in a case above.
                r.CompressLevel = 12;
              }),
       "zstd",
       "rule 1 (Match \"a/**\"): CompressLevel is refused: lz4 compression level must be between 0 and 9. "
       "But we got 12"},
      {"unknown policy", ruleOf({"a/**"}, [](Rule& r) { r.OverlapPolicy = "delete-wins"; }), "gzip",
       "rule 1 (Match \"a/**\"): OverlapPolicy must be compress_wins, delete_wins, skip or compress_then_delete "
       "(got \"delete-wins\")"},
      {"an empty policy", ruleOf({"a/**"}, [](Rule& r) { r.OverlapPolicy = ""; }), "gzip",
       "rule 1 (Match \"a/**\"): OverlapPolicy must be compress_wins, delete_wins, skip or compress_then_delete "
       "(got \"\")"},
      {"keep past a million", ruleOf({"a/**"}, [](Rule& r) { r.KeepNewest = 1'000'001; }), "gzip",
       R"(rule 1 (Match "a/**"): KeepNewest must be from 0 to 1000000 (got 1000001))"},
      {"negative keep", ruleOf({"a/**"}, [](Rule& r) { r.KeepNewest = -1; }), "gzip",
       R"(rule 1 (Match "a/**"): KeepNewest must be from 0 to 1000000 (got -1))"},
      {"unknown clock", ruleOf({"a/**"}, [](Rule& r) { r.AgeFrom = "ctime"; }), "gzip",
       R"(rule 1 (Match "a/**"): AgeFrom must be mtime or name (got "ctime"))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list holds a single rule, which is why the messages in the table all say rule 1.
    const Status checked = checkRules({c.rule}, c.fallbackMethod);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so the error is not asked
      // for on a successful check.
      EXPECT_TRUE(checked) << checked.error().text();
    } else {
      // This has to stop the test when the rule was accepted, since the next line reads the error.
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().text(), c.error);
    }
  }
  // The first bad rule is named by its own position.
  const Status second = checkRules({ruleOf({"ok"}), ruleOf({"x", "y"}, [](Rule& r) { r.AgeFrom = "atime"; })}, "gzip");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), R"(rule 2 (Match "x", "y"): AgeFrom must be mtime or name (got "atime"))");
}

// The report's facts for a file with the given rules.
ReportFacts factsWith(std::vector<Rule> rules) {
  // No sources are set, since the tests that use these facts compare a report with rules against
  // one without, and the source labels are the same in both.
  ReportFacts facts;
  facts.config = loadDefaults();
  facts.config.LogsDir = "/remote-logs";
  facts.config.Rules = std::move(rules);
  facts.location = ConfigLocation{"/etc/tez-log-rotation/tez-log-rotation.json", LocationSource::autoDiscovered};
  facts.logFilePath = "/var/log/tez/tez-log-rotation.log";
  // Must come after the config is filled in, because the overlap is computed from its lists. The
  // rules are in place by then too.
  facts.overlap = overlapExts(facts.config);
  return facts;
}

std::vector<Rule> serverRules() {
  // The three rules differ in shape to exercise the table: one pattern with one setting, two
  // patterns sharing a cell, and settings too long for 90 columns. Their order is the order of the
  // numbered rows.
  return {
      ruleOf({"*/firewall/**"}, [](Rule& r) { r.DeleteAfterDays = 365; }),
      ruleOf({"*/debug/**", "**/*.debug.log"},
             [](Rule& r) {
               r.CompressAfterDays = 1;
               r.DeleteAfterDays = 7;
             }),
      ruleOf({"*/noisy-app/**"},
             [](Rule& r) {
               r.CompressMethod = "zstd";
               r.CompressLevel = 19;
               // With this list the settings text reaches 65 bytes: 19 for the method, 16 for the
               // level, 28 for the types and two spaces between them.
               r.CompressFileTypes = Strings{".log", ".json"};
             }),
  };
}

// Keeps colour codes out of the exact texts below. The earlier setting is read during
// construction, before SetUp changes it, and TearDown puts it back for whatever test runs next.
class RulesReportTest : public ::testing::Test {
 protected:
  void SetUp() override { console::setColorEnabled(false); }
  void TearDown() override { console::setColorEnabled(saved_); }
  bool saved_ = console::colorEnabled();
};

// Borders and padding take 12 columns. At 90, 78 remain: the patterns need 26 and the settings get
// 52, so the third row's 65 bytes wrap. At 60, 48 remain: the patterns are held to a third, 16,
// and the settings get 32. The number is printed on a rule's first row alone, and the shorter cell
// is filled with blanks.
TEST_F(RulesReportTest, ConsoleTableHasOneRowPerRuleWrappedToTheTerminal) {
  // No terminal: 90 columns; the third row's settings wrap at a space.
  EXPECT_TEXT_EQ(buildConsoleRulesTable(serverRules(), std::nullopt),
                 "   Rules (the first whose Match fits a file decides it):\n"
                 " ╭───┬────────────────────────────┬──────────────────────────────────────────────────────╮\n"
                 " │ # │ Match                      │ Settings                                             │\n"
                 " ├───┼────────────────────────────┼──────────────────────────────────────────────────────┤\n"
                 " │ 1 │ */firewall/**              │ DeleteAfterDays=365                                  │\n"
                 " │ 2 │ */debug/**, **/*.debug.log │ CompressAfterDays=1 DeleteAfterDays=7                │\n"
                 " │ 3 │ */noisy-app/**             │ CompressMethod=zstd CompressLevel=19                 │\n"
                 " │   │                            │ CompressFileTypes=.log,.json                         │\n"
                 " ╰───┴────────────────────────────┴──────────────────────────────────────────────────────╯\n"
                 "\n");
  // 60 columns: the patterns give way too, down to a third of the room.
  EXPECT_TEXT_EQ(buildConsoleRulesTable(serverRules(), 60),
                 "   Rules (the first whose Match fits a file decides it):\n"
                 " ╭───┬──────────────────┬──────────────────────────────────╮\n"
                 " │ # │ Match            │ Settings                         │\n"
                 " ├───┼──────────────────┼──────────────────────────────────┤\n"
                 " │ 1 │ */firewall/**    │ DeleteAfterDays=365              │\n"
                 " │ 2 │ */debug/**,      │ CompressAfterDays=1              │\n"
                 " │   │ **/*.debug.log   │ DeleteAfterDays=7                │\n"
                 " │ 3 │ */noisy-app/**   │ CompressMethod=zstd              │\n"
                 " │   │                  │ CompressLevel=19                 │\n"
                 " │   │                  │ CompressFileTypes=.log,.json     │\n"
                 " ╰───┴──────────────────┴──────────────────────────────────╯\n"
                 "\n");
}

// Without a width limit, the settings column grows to the 65 bytes of the third rule, and each
// rule takes exactly one message. The bottom border ends in a newline, as it does in the settings
// table's log copy.
TEST_F(RulesReportTest, LogTableNeverWraps) {
  const std::vector<std::string> expected = {
      "   Rules (the first whose Match fits a file decides it):",
      " ┌───┬────────────────────────────┬───────────────────────────────────────────────────────────────────┐",
      " │ # │ Match                      │ Settings                                                          │",
      " ├───┼────────────────────────────┼───────────────────────────────────────────────────────────────────┤",
      " │ 1 │ */firewall/**              │ DeleteAfterDays=365                                               │",
      " │ 2 │ */debug/**, **/*.debug.log │ CompressAfterDays=1 DeleteAfterDays=7                             │",
      " │ 3 │ */noisy-app/**             │ CompressMethod=zstd CompressLevel=19 CompressFileTypes=.log,.json │",
      " └───┴────────────────────────────┴───────────────────────────────────────────────────────────────────┘\n",
  };
  EXPECT_EQ(buildLogRulesTable(serverRules()), expected);
}

// The rules come after the settings and the merge rule, before the
// notices; everything else is the report without rules, byte for byte.
TEST_F(RulesReportTest, ReportWithoutRulesIsUnchangedAndRulesFollowTheSettings) {
  // With no rules, even the heading is left out, so a caller can append the result without
  // checking for an empty list.
  EXPECT_EQ(buildConsoleRulesTable({}, 90), "");
  EXPECT_TRUE(buildLogRulesTable({}).empty());

  const std::string plain = buildConsoleReport(factsWith({}), 90);
  const std::string withRules = buildConsoleReport(factsWith(serverRules()), 90);
  // The console text includes the blank line after the merge rule, so the cut falls behind it and
  // the rules table starts on a fresh line.
  const std::string mergeRule = "   Merge rule: Defaults ==> Config file ==> CLI (CLI always wins)\n\n";
  const std::size_t cut = plain.find(mergeRule);
  ASSERT_NE(cut, std::string::npos) << plain;
  const std::size_t after = cut + mergeRule.size();
  // The expected report is the plain one with the table spliced in at the cut. Both tables are
  // built for 90 columns, since a different width would wrap them differently.
  EXPECT_TEXT_EQ(withRules, plain.substr(0, after) + buildConsoleRulesTable(serverRules(), 90) + plain.substr(after));

  std::vector<std::string> log = buildLogReport(factsWith({}));
  // In the log copy the merge rule is one message with a single newline at its end, so it is found
  // by comparing whole elements.
  const auto merge = std::ranges::find(log, "   Merge rule: Defaults ==> Config file ==> CLI (CLI always wins)\n");
  ASSERT_NE(merge, log.end());
  const std::vector<std::string> table = buildLogRulesTable(serverRules());
  // The assertion above makes merge + 1 a valid position. The insertion can move the vector's
  // storage, so merge must not be used after it.
  log.insert(merge + 1, table.begin(), table.end());
  EXPECT_EQ(buildLogReport(factsWith(serverRules())), log);
}

}  // namespace
}  // namespace tez::config
