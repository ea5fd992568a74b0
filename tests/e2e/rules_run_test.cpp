// SPDX-License-Identifier: Apache-2.0
// End-to-end runs with rules by path and with files aged by the date in
// their names: the real binary on a real tree, with a configuration file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/log_lines.h"
#include "support/run_binary.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace tez::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
// Each test starts from the same top-level settings, adds rules or a name clock to that JSON,
// writes it to the sandbox and runs the program with it. File ages are picked around the limits of
// 30 days for compression and 365 for deletion, so that the setting under test alone decides a
// file's fate. Where a dry run comes first, the real run works on the same tree and must find it
// unchanged. Outcomes are read from the disk, the console, the JSON report and the metrics file.
constexpr auto kDay = std::chrono::hours(24);

// A configuration file in the sandbox's work folder and the arguments that
// use it.
std::vector<std::string> withConfig(const Sandbox& box, const json& config, std::vector<std::string> more = {}) {
  // The path is fixed, so a second call for the same sandbox overwrites the configuration of the
  // first; run the program before calling again with other settings.
  const fs::path file = box.work() / "rules.json";
  writeFile(file, config.dump(2));
  // Sets the mode to exactly 0644, whatever the umask of the machine running the tests would have
  // given.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  // The list is taken by value, so the caller's arguments stay as they were; --config goes first
  // and the extra options follow it.
  more.insert(more.begin(), "--config=" + file.string());
  return more;
}

json baseConfig(const Sandbox& box) {
  // A braced list of pairs that each start with a string becomes a JSON object, so this is one
  // object with three keys. Tests add further keys to the returned copy.
  return {{"LogsDir", box.logs().string()}, {"CompressAfterDays", 30}, {"DeleteAfterDays", 365}};
}

// Both files are 10 days old: past the 7 days of the debug rule, but short of the top level's 30
// and 365, so app.log is neither compressed nor deleted. The second rule matches nothing on
// purpose, which has to be reported without failing the run.
TEST(RulesRun, AShorterDeleteAfterDaysDeletesOnlyWhereItsRuleMatches) {
  Sandbox box;
  fs::create_directories(box.logs() / "debug");
  fs::create_directories(box.logs() / "app");
  writeAged(box.logs() / "debug" / "trace.log", 100, 10 * kDay);
  writeAged(box.logs() / "app" / "app.log", 100, 10 * kDay);
  json config = baseConfig(box);
  // json::array fixes the outer list as an array, while each inner list of pairs becomes a rule
  // object. Order matters, since messages number the rules from 1.
  config["Rules"] = json::array({{{"Match", "debug/**"}, {"DeleteAfterDays", 7}}, {{"Match", "old/**"}}});

  const RunResult result = box.run(withConfig(box, config));
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_FALSE(fs::exists(box.logs() / "debug" / "trace.log"));
  EXPECT_TRUE(fs::exists(box.logs() / "app" / "app.log")) << "the same age, decided by the top level";
  EXPECT_FALSE(fs::exists(box.logs() / "app" / "app.log.gz"));
  EXPECT_EQ(linesHolding(result.out, "rule 2 (Match \"old/**\") matched no file").size(), 1u) << result.out;
}

// fw.log matches both rules and web.log just the second. At 10 days old, fw.log stays under rule
// 1's 365 days and web.log exceeds rule 2's 7; if the later rule won, both would be listed and
// deleted.
TEST(RulesRun, TheFirstMatchingRuleWinsAndTheVerboseDryRunSaysWhich) {
  Sandbox box;
  fs::create_directories(box.logs() / "hosts" / "fw1");
  fs::create_directories(box.logs() / "hosts" / "web1");
  writeAged(box.logs() / "hosts" / "fw1" / "fw.log", 100, 10 * kDay);
  writeAged(box.logs() / "hosts" / "web1" / "web.log", 100, 10 * kDay);
  json config = baseConfig(box);
  config["Rules"] = json::array({{{"Match", "hosts/fw*/**"}, {"DeleteAfterDays", 365}},
                                 {{"Match", "hosts/**"}, {"DeleteAfterDays", 7}}});

  const RunResult dry = box.run(withConfig(box, config, {"-t", "-V"}));
  ASSERT_EQ(dry.exitCode, 0) << dry.out << dry.err;
  const auto listed = linesHolding(dry.out, "Would delete");
  ASSERT_EQ(listed.size(), 1u) << dry.out;
  EXPECT_NE(listed[0].find("web.log"), std::string::npos);
  EXPECT_EQ(linesHolding(dry.out, "  (rule 2: hosts/**)").size(), 1u) << dry.out;

  const RunResult run = box.run(withConfig(box, config));
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(fs::exists(box.logs() / "hosts" / "fw1" / "fw.log")) << "rule 1 came first and keeps it a year";
  EXPECT_FALSE(fs::exists(box.logs() / "hosts" / "web1" / "web.log"));
}

// Both files hold the same text and age, so the codec is the one difference between them. The rule
// sets no CompressAfterDays, and a.log is still compressed at 40 days, so the top level's 30
// applies to it.
TEST(RulesRun, ARuleOfItsOwnCodecCompressesItsFilesWithIt) {
  Sandbox box;
  fs::create_directories(box.logs() / "noisy");
  const std::string text(64 * 1024, 'n');
  writeFile(box.logs() / "noisy" / "a.log", text);
  // The age is set after the write, because writing a file resets its modification time.
  setAge(box.logs() / "noisy" / "a.log", 40 * kDay);
  writeFile(box.logs() / "b.log", text);
  setAge(box.logs() / "b.log", 40 * kDay);
  json config = baseConfig(box);
  config["Rules"] = json::array({{{"Match", "noisy/"}, {"CompressMethod", "zstd"}, {"CompressLevel", 3}}});
  const fs::path report = box.work() / "report.json";
  const fs::path metrics = box.work() / "rotation.prom";

  // A dry run tells what each rule decided, though it compresses nothing.
  const RunResult dry = box.run(withConfig(box, config, {"-t", "--ReportJson=" + report.string()}));
  ASSERT_EQ(dry.exitCode, 0) << dry.out << dry.err;
  const json dryDocument = json::parse(readFile(report));
  // "decided" counts the files a rule was applied to, while "compressed" counts work done, so a
  // dry run shows 1 and 0.
  EXPECT_EQ(dryDocument["rules"][0]["decided"], 1);
  EXPECT_EQ(dryDocument["rules"][0]["compressed"]["files"], 0);

  const RunResult result =
      box.run(withConfig(box, config, {"--ReportJson=" + report.string(), "--MetricsFile=" + metrics.string()}));
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_TRUE(fs::exists(box.logs() / "noisy" / "a.log.zst"));
  EXPECT_FALSE(fs::exists(box.logs() / "noisy" / "a.log.gz"));
  EXPECT_TRUE(fs::exists(box.logs() / "b.log.gz"));
  EXPECT_FALSE(fs::exists(box.logs() / "noisy" / "a.log"));
  EXPECT_FALSE(fs::exists(box.logs() / "b.log"));
  // The zstd magic number: the copy is what its name says.
  EXPECT_EQ(readFile(box.logs() / "noisy" / "a.log.zst").substr(0, 4), std::string("\x28\xB5\x2F\xFD", 4));

  const json document = json::parse(readFile(report));
  ASSERT_TRUE(document.contains("rules")) << document.dump(2);
  ASSERT_EQ(document["rules"].size(), 1u);
  EXPECT_EQ(document["rules"][0]["position"], 1);
  EXPECT_EQ(document["rules"][0]["match"], json::array({"noisy/"}));
  EXPECT_EQ(document["rules"][0]["compressed"]["files"], 1);
  EXPECT_EQ(document["rules"][0]["decided"], 1);
  // The total covers both files, though the rule accounts for one: b.log was handled by the top
  // level.
  EXPECT_EQ(document["counts"]["compressed"]["files"], 2);
  const std::string prometheus = readFile(metrics);
  // Collects the values of one metric family and outcome for rule 1. Returning a list instead of a
  // single value makes a missing or doubled sample fail the comparison too.
  const auto sample = [&](std::string_view family, std::string_view outcome) {
    std::vector<std::string> values;
    for (const std::string& line : linesHolding(prometheus, fmt::format("rule=\"1\",match=\"noisy/\",outcome=\"{}\"}} ", outcome))) {
      // Doubled braces are fmt's escape for one brace. Ending the prefix with it keeps out
      // families with longer names, and the value is what follows the last space.
      if (line.starts_with(fmt::format("tez_log_rotation_{}{{", family))) values.push_back(line.substr(line.rfind(' ') + 1));
    }
    return values;
  };
  EXPECT_EQ(sample("last_run_rule_files", "compressed"), std::vector<std::string>{"1"}) << prometheus;
  // An outcome that never happened still has its sample, with the value 0.
  EXPECT_EQ(sample("last_run_rule_files", "deleted"), std::vector<std::string>{"0"});
  // The bytes are those of the original, 64 * 1024 = 65536, not the size of the compressed copy.
  EXPECT_EQ(sample("last_run_rule_bytes", "compressed"), std::vector<std::string>{std::to_string(text.size())});
  // Both copies are measured, each under its own extension.
  EXPECT_EQ(document["bytes"]["afterCompression"],
            fs::file_size(box.logs() / "noisy" / "a.log.zst") + fs::file_size(box.logs() / "b.log.gz"));
}

// By modification time the two dated files are an hour old and due for nothing. The name makes the
// first one years old, so it is deleted; February 30 does not exist, so the second keeps its hour
// and stays. The undated file is 40 days old by its time and gets compressed.
TEST(AgeFromName, ADatedNameAgesAFreshFileAndAnImpossibleDateFallsBackToItsTime) {
  Sandbox box;
  writeAged(box.logs() / "app-2020-01-01.log", 100, std::chrono::hours(1));
  writeAged(box.logs() / "app-2026-02-30.log", 100, std::chrono::hours(1));
  writeAged(box.logs() / "undated.log", 100, 40 * kDay);
  json config = baseConfig(box);
  // The 2020 file is past both the 30 and the 365 days, so the overlap policy decides it. With
  // delete_wins it goes without leaving a .gz, as checked below.
  config["OverlapPolicy"] = "delete_wins";
  config["AgeFrom"] = "name";

  const RunResult dry = box.run(withConfig(box, config, {"-t", "-V"}));
  ASSERT_EQ(dry.exitCode, 0) << dry.out << dry.err;
  EXPECT_EQ(linesHolding(dry.out, "  (aged from the name's date 2020-01-01)").size(), 1u) << dry.out;
  EXPECT_EQ(linesHolding(dry.out, "  (aged from the modification time (no date in the name))").size(), 1u)
      << "undated.log, compressed by its time";

  const RunResult run = box.run(withConfig(box, config));
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_FALSE(fs::exists(box.logs() / "app-2020-01-01.log"));
  EXPECT_FALSE(fs::exists(box.logs() / "app-2020-01-01.log.gz"));
  EXPECT_TRUE(fs::exists(box.logs() / "app-2026-02-30.log")) << "no date: an hour old by its time";
  EXPECT_TRUE(fs::exists(box.logs() / "undated.log.gz"));
}

// The name says 2020 but the time says 40 days. Without AgeFrom the time counts, so the file is
// listed for compression, not deletion, and no line explains a clock or a rule.
TEST(AgeFromName, WithoutRulesOrTheNameClockTheVerboseListingIsAsBefore) {
  Sandbox box;
  writeAged(box.logs() / "app-2020-01-01.log", 100, 40 * kDay);
  const RunResult dry = box.run(withConfig(box, baseConfig(box), {"-t", "-V"}));
  ASSERT_EQ(dry.exitCode, 0) << dry.out << dry.err;
  EXPECT_EQ(linesHolding(dry.out, "Would compress").size(), 1u) << dry.out;
  EXPECT_EQ(linesHolding(dry.out, "aged from").size(), 0u) << dry.out;
  EXPECT_EQ(linesHolding(dry.out, "(no rule").size(), 0u) << dry.out;
}

// At 400 days both files are due for compression and deletion alike, which is when OverlapPolicy
// applies. The rule changes that policy alone, so the two files differ just in who decides the
// overlap.
TEST(RulesRun, ARuleOfTheSkipPolicyShowsItsSkippedFilesUnderTheSkipBlock) {
  Sandbox box;
  writeAged(box.logs() / "hold" / "old.log", 100, 400 * kDay);
  writeAged(box.logs() / "app" / "old.log", 100, 400 * kDay);
  json config = baseConfig(box);
  config["Rules"] = json::array({{{"Match", "hold/**"}, {"OverlapPolicy", "skip"}}});

  const RunResult result = box.run(withConfig(box, config));
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_TRUE(fs::exists(box.logs() / "hold" / "old.log")) << "skipped under its rule's policy";
  EXPECT_FALSE(fs::exists(box.logs() / "app" / "old.log")) << "deleted under the top level's compress_wins";
  EXPECT_EQ(linesHolding(result.out, "Skipped overlapped file types:").size(), 1u) << result.out;
  // The comma belongs to the match: it ends the number, so a count such as 10 would not pass for
  // 1.
  EXPECT_EQ(linesHolding(result.out, "Total skipped overlapped files: 1,").size(), 1u) << result.out;
}

}  // namespace
}  // namespace tez::testing
