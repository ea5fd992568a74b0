// SPDX-License-Identifier: Apache-2.0
// End-to-end runs of the administrators' settings: space retention in a dry
// run, exclusions, the failure exit code, the run-summary files, and the
// start-up refusals of values that cannot be used.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/system.h"
#include "support/log_lines.h"
#include "support/run_binary.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace tez::testing {
namespace {

namespace fs = std::filesystem;
// Checks settings by running the program on a sandbox of files laid out with chosen ages, then
// comparing the exit code, the printed lines and what is left on disk. Settings go in as
// command-line options or through the sandbox's configuration file. Runs within one sandbox see
// what the earlier ones did to it, so their order is part of a test. Where the run-summary files
// matter, the JSON one is parsed directly and the metrics one goes through readMetrics, which
// turns it into a map of plain sample names.
constexpr auto kDay = std::chrono::hours(24);

// The archives are named so that a higher number means an older file: a1.gz is 10 days old and
// a6.gz 60. The expected deletions are therefore a6, a5, a4 and a3, in that order.
TEST(SpaceRetention, ADryRunListsExactlyTheOldestFilesNeeded) {
  Sandbox box;
  constexpr std::size_t kMiB = 1024 * 1024;
  // 6 MiB of archives, none old enough for the age rules; the limit is 3 MiB.
  for (int i = 1; i <= 6; ++i) writeAged(box.logs() / fmt::format("a{}.gz", i), kMiB, (10 * i) * kDay);
  // These 100 bytes count towards the total although the file itself may not be chosen. They
  // decide the result: three deletions leave 3 MiB + 100 bytes, still over the limit, so a fourth
  // is needed.
  writeAged(box.logs() / "fresh.gz", 100, std::chrono::hours(2));  // younger than MinKeepDays
  // a1.gz is the youngest of the six and not among the four listed, so its size must be the same
  // after the run.
  const auto before = fs::file_size(box.logs() / "a1.gz");

  const RunResult result =
      box.run({"-t", "--LogsDir=" + box.logs().string(), "--MaxTotalSizeMB=3", "--MinKeepDays=1"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto listed = linesHolding(result.out, "Would delete");
  // Must be an ASSERT: the loop below computes 6 - k with an unsigned k and expects names a6 down
  // to a3, which holds only for four lines.
  ASSERT_EQ(listed.size(), 4u) << result.out << "\n6 MiB + 100 bytes less the 4 oldest MiB is within 3 MiB";
  for (std::size_t k = 0; k < listed.size(); ++k) {
    SCOPED_TRACE(listed[k]);
    EXPECT_NE(listed[k].find(fmt::format("a{}.gz", 6 - k)), std::string::npos) << "oldest first";
    // The reason in brackets tells a deletion for space from one by the age rules.
    EXPECT_NE(listed[k].find("(over MaxTotalSizeMB)"), std::string::npos);
  }
  EXPECT_EQ(linesHolding(result.out, "fresh.gz").size(), 0u);
  EXPECT_EQ(linesHolding(result.out, "MaxTotalSizeMB (at most 3.00 MB): would be reached").size(), 1u) << result.out;
  EXPECT_TRUE(fs::exists(box.logs() / "a6.gz")) << "a dry run changes nothing";
  EXPECT_EQ(fs::file_size(box.logs() / "a1.gz"), before);
}

// Of 6 MiB only the 3 MiB of old.gz may go, so 3 MiB remain against a limit of 1 MiB. Missing the
// target is reported but is no failure, hence exit code 0. MinKeepDays is not given here, so its
// default has to protect the one-hour-old file. The option is also written without its leading
// dashes, a form that must work too.
TEST(SpaceRetention, ARunDeletesThemAndSaysWhenTheTargetStaysOutOfReach) {
  Sandbox box;
  writeAged(box.logs() / "old.gz", 3 * 1024 * 1024, 30 * kDay);
  writeAged(box.logs() / "young.gz", 3 * 1024 * 1024, std::chrono::hours(1));
  const RunResult result = box.run({"--LogsDir=" + box.logs().string(), "MaxTotalSizeMB=1"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_FALSE(fs::exists(box.logs() / "old.gz"));
  EXPECT_TRUE(fs::exists(box.logs() / "young.gz")) << "younger than MinKeepDays";
  EXPECT_EQ(linesHolding(result.out, "MaxTotalSizeMB (at most 1.00 MB): not reached").size(), 1u) << result.out;
}

TEST(SpaceRetention, CopiesCompressedInTheSameRunCountByTheirNewSize) {
  Sandbox box;
  constexpr std::size_t kMiB = 1024 * 1024;
  // Three 2 MiB logs due for compression and 2 MiB of archives: 8 MiB over a
  // 6 MiB limit. Counted at their present size the oldest log would have to
  // go; once the two others are compressed (to a few KiB) nothing must.
  for (int i = 1; i <= 3; ++i) writeAged(box.logs() / fmt::format("app{}.log", i), 2 * kMiB, (10 * i) * kDay);
  writeAged(box.logs() / "arch.gz", 2 * kMiB, 5 * kDay);
  const std::string logsDir = "--LogsDir=" + box.logs().string();

  // The dry run has to come first, because the real run replaces the logs it is planned on.
  const RunResult dry = box.run({"-t", logsDir, "--MaxTotalSizeMB=6"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  // A dry run has no copies to measure and plans with present sizes: 8 MiB less the 2 MiB of
  // app3.log is exactly 6 MiB, and the limit is inclusive, so one deletion is enough.
  EXPECT_EQ(linesHolding(dry.out, "Would delete").size(), 1u) << dry.out;
  // The spaces and bracket after the name match the listing of the file itself. A single match
  // also shows that app3.log is not listed for compression as well.
  EXPECT_EQ(linesHolding(dry.out, "app3.log   [").size(), 1u) << "the oldest log, deleted instead of compressed";

  // With app1.log and app2.log shrunk to a few KiB, app3.log and arch.gz add up to little more
  // than 4 MiB, under the limit of 6, so the planned deletion is dropped.
  const RunResult run = box.run({logsDir, "--MaxTotalSizeMB=6"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fs::exists(box.logs() / "app1.log.gz"));
  EXPECT_TRUE(fs::exists(box.logs() / "app2.log.gz"));
  EXPECT_TRUE(fs::exists(box.logs() / "app3.log.gz"))
      << "no longer needed for room once the copies were measured, so compressed as the age rules meant";
  EXPECT_EQ(linesHolding(run.out, "1 file(s) planned for deletion to make room are kept").size(), 1u) << run.out;
}

// All three files are old enough to be acted on, so only the patterns can save the first two.
// y.log matches neither pattern and shows that the run does work on the rest.
TEST(Exclusions, MatchedFilesAreNeverTouchedAndAVerboseDryRunListsThem) {
  Sandbox box;
  writeAged(box.logs() / "legal-hold" / "2024" / "old.gz", 10, 900 * kDay);
  writeAged(box.logs() / "app" / "x.keep.log", 10, 30 * kDay);
  writeAged(box.logs() / "app" / "y.log", 10, 30 * kDay);
  // From the configuration file: a list, like the extension lists.
  writeFile(box.configFile(), R"({"ExcludePatterns": ["legal-hold/**", "**/*.keep.log"]})");
  // Sets the mode outright, so the program finds the same permissions on its configuration file
  // whatever umask the tests run under.
  fs::permissions(box.configFile(), fs::perms(0644));

  const RunResult dry = box.run({"-t", "-V", "--LogsDir=" + box.logs().string()});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_EQ(linesHolding(dry.out, "Excluded").size(), 2u) << dry.out;
  EXPECT_EQ(linesHolding(dry.out, "matches legal-hold/**").size(), 1u) << dry.out;
  // The one planned action is the compression of y.log; an excluded file must not turn up as an
  // action too.
  EXPECT_EQ(linesHolding(dry.out, "Would").size(), 1u) << dry.out;
  EXPECT_EQ(linesHolding(dry.out, "│ Config   │ ExcludePatterns").size(), 1u) << "the report shows a setting once set";

  const RunResult run = box.run({"--LogsDir=" + box.logs().string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fs::exists(box.logs() / "legal-hold" / "2024" / "old.gz"));
  EXPECT_TRUE(fs::exists(box.logs() / "app" / "x.keep.log"));
  EXPECT_TRUE(fs::exists(box.logs() / "app" / "y.log.gz"));
}

TEST(FailureExitCode, AFailedActionEndsTheRunWithTheCodeSet) {
  // The extra arguments of a case follow the logs directory on the command line; expected is the
  // exit code of a run in which one action fails.
  struct Case {
    std::vector<std::string> extra;
    int expected;
  };
  // Unset and 0 both keep exit code 0 despite the failure. The other two cases pass a code through
  // unchanged, once with leading dashes and once without.
  const Case cases[] = {{{}, 0}, {{"--FailureExitCode=0"}, 0}, {{"--FailureExitCode=3"}, 3}, {{"FailureExitCode=42"}, 42}};
  for (const Case& c : cases) {
    // The first case has no extra arguments, and front() on an empty vector is undefined, hence
    // the check.
    SCOPED_TRACE(c.extra.empty() ? "unset" : c.extra.front());
    // A new sandbox for each case, so that no case starts from files an earlier run has changed.
    Sandbox box;
    writeAged(box.logs() / "a.log", 10, 10 * kDay);
    // A copy already stands at the output name, so the compression fails.
    writeAged(box.logs() / "a.log.gz", 10, std::chrono::hours(1));
    std::vector<std::string> args = {"--LogsDir=" + box.logs().string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult result = box.run(args);
    EXPECT_EQ(result.exitCode, c.expected) << result.out << result.err;
    // The failure is counted in the report even when the exit code stays 0.
    EXPECT_NE(result.out.find("1 errors occurred"), std::string::npos) << result.out;
  }
  Sandbox clean;
  writeAged(clean.logs() / "a.log", 10, 10 * kDay);
  EXPECT_EQ(clean.run({"--LogsDir=" + clean.logs().string(), "--FailureExitCode=3"}).exitCode, 0)
      << "a run without failures keeps 0";
}

TEST(StartUp, SettingsThatCannotBeUsedEndTheRunBeforeTheScan) {
  Sandbox box;
  // At 900 days this archive is due for deletion under the default rules, so finding it afterwards
  // shows that the run stopped before acting. As no case changes the tree, one sandbox serves them
  // all.
  writeAged(box.logs() / "old.gz", 10, 900 * kDay);
  struct Case {
    std::string option;
    std::string expected;
  };
  // The numbers lie just outside their ranges: 101 for 0 to 100, -1 for 0 or more, 256 for 0 to
  // 255. A POSIX exit status keeps only eight bits, so 256 would reach the caller as 0, which
  // reads as success.
  const Case cases[] = {
      {"--ExcludePatterns=app[0-9", "the pattern \"app[0-9\" has a \"[\" that is never closed"},
      {"--MinFreePercent=101", "MinFreePercent must be from 0 to 100 (got 101)"},
      {"--MaxTotalSizeMB=-1", "MaxTotalSizeMB must be 0 or more (got -1)"},
      {"--FailureExitCode=256", "FailureExitCode must be from 0 to 255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const RunResult result = box.run({"--LogsDir=" + box.logs().string(), c.option});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("Total files to process"), std::string::npos) << "nothing is scanned";
    EXPECT_TRUE(fs::exists(box.logs() / "old.gz"));
  }
}

// The samples of a metrics file by name and labels, less the label of the
// logs directory, which every sample must carry first.
std::map<std::string, double> readMetrics(const fs::path& file, const fs::path& logsDir) {
  // A label value escapes its backslashes (Windows paths) and quotes.
  std::string escaped;
  // The directory must be escaped as it is in the file, or the search below would miss it: C:\logs
  // is looked for as C:\\logs.
  for (const char c : logsDir.string()) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  // Starts with the opening brace, so it matches only as the first label, and leaves out the
  // closing one, since further labels may follow.
  const std::string runLabel = "{logs_dir=\"" + escaped + "\"";
  std::map<std::string, double> samples;
  std::istringstream lines(readFile(file));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.starts_with('#')) continue;
    // The last space is the one before the value; a path inside a label may hold spaces of its
    // own. This relies on samples that end in their value, with no timestamp after it.
    const std::size_t space = line.rfind(' ');
    std::string key = line.substr(0, space);
    const std::size_t labels = key.find(runLabel);
    EXPECT_NE(labels, std::string::npos) << line;
    // ASSERT macros work only in functions returning void, so after the failed expectation the
    // sample is skipped by hand; erasing at npos would throw.
    if (labels == std::string::npos) continue;
    // Keeps the brace and drops the label, with the comma if one follows:
    // m{logs_dir="/l",outcome="failed"} becomes m{outcome="failed"}, and m{logs_dir="/l"} becomes
    // m{}, which the next line cuts to m.
    key.erase(labels + 1, runLabel.size() - 1 + (key[labels + runLabel.size()] == ',' ? 1 : 0));
    if (key.ends_with("{}")) key.resize(key.size() - 2);
    samples[key] = std::stod(line.substr(space + 1));
  }
  return samples;
}

// Three runs share the same two output files: a successful one, a dry run and a failing one. The
// values kept from the first run are what the later two are measured against.
TEST(SummaryFiles, EveryRunWritesThemAndAFailedOneKeepsTheLastSuccess) {
  Sandbox box;
  writeAged(box.logs() / "a.log", 1000, 10 * kDay);
  writeAged(box.logs() / "old.gz", 500, 900 * kDay);
  const fs::path json = box.work() / "run.json";
  const fs::path metrics = box.work() / "tez.prom";
  const std::vector<std::string> args = {"--LogsDir=" + box.logs().string(), "--ReportJson=" + json.string(),
                                         "--metrics-file=" + metrics.string()};
  const RunResult first = box.run(args);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const auto doc = nlohmann::json::parse(readFile(json));
  EXPECT_EQ(doc["counts"]["compressed"]["files"], 1);
  EXPECT_EQ(doc["counts"]["compressed"]["bytes"], 1000);
  EXPECT_EQ(doc["bytes"]["afterCompression"], fs::file_size(box.logs() / "a.log.gz"));
  EXPECT_EQ(doc["counts"]["deleted"]["bytes"], 500);
  EXPECT_FALSE(doc["disk"]["before"].is_null());
  auto m = readMetrics(metrics, box.logs());
  // at() throws when a sample is missing, whereas operator[] would add it as 0 and let the later
  // check for a success value of 0 pass without any sample.
  EXPECT_EQ(m.at("tez_log_rotation_last_run_files{outcome=\"deleted\"}"), 1);
  EXPECT_EQ(m.at("tez_log_rotation_last_run_success"), 1);
  const double firstSuccess = m.at("tez_log_rotation_last_success_timestamp_seconds");
  // Both files must carry the same end time of the run, so the values are compared exactly.
  EXPECT_EQ(firstSuccess, doc["end"]["unixSeconds"].get<double>());

  // A dry run leaves the real run's metrics as they are.
  const std::string realRun = readFile(metrics);
  std::vector<std::string> dryArgs = args;
  dryArgs.push_back("-t");
  ASSERT_EQ(box.run(dryArgs).exitCode, 0);
  EXPECT_EQ(readFile(metrics), realRun);
  // Unlike the metrics file, the JSON file is rewritten by a dry run, so a reader has to look at
  // mode.
  EXPECT_EQ(nlohmann::json::parse(readFile(json))["mode"], "test") << "the JSON report tells a dry run apart";

  // The next run fails (a copy stands at b.log's output name).
  writeAged(box.logs() / "b.log", 10, 10 * kDay);
  writeAged(box.logs() / "b.log.gz", 10, std::chrono::hours(1));
  const RunResult second = box.run(args);
  ASSERT_EQ(second.exitCode, 0) << "no FailureExitCode set";
  m = readMetrics(metrics, box.logs());
  EXPECT_EQ(m.at("tez_log_rotation_last_run_success"), 0);
  EXPECT_EQ(m.at("tez_log_rotation_last_run_files{outcome=\"failed\"}"), 1);
  // The failed run rewrites the metrics file, yet the time of the last success must be carried
  // over from the first run.
  EXPECT_EQ(m.at("tez_log_rotation_last_success_timestamp_seconds"), firstSuccess);
  const auto failed = nlohmann::json::parse(readFile(json));
  ASSERT_EQ(failed["failures"].size(), 1u);
  EXPECT_EQ(failed["failures"][0]["path"], (box.logs() / "b.log").string());
  for (const auto& entry : fs::directory_iterator(box.work())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with('.')) << "temporary left: " << entry.path();
  }
}

TEST(RemoveEmptyDirs, ADryRunListsAndARunRemovesTheFoldersLeftEmptyBottomUp) {
  Sandbox box;
  writeAged(box.logs() / "app" / "2023" / "old.log", 10, 90 * kDay);  // deleted: app/2023, then app, empty
  // Too young to be deleted, so its folder never becomes empty.
  writeAged(box.logs() / "live" / "today.log", 10, std::chrono::hours(1));
  fs::create_directories(box.logs() / "stale");
  setAge(box.logs() / "stale", 60 * kDay);  // empty and older than DeleteAfterDays
  fs::create_directories(box.logs() / "fresh");  // empty, but young
  fs::create_directories(box.logs() / "hold");
  setAge(box.logs() / "hold", 60 * kDay);
  // Set after old.log was written, since creating a file renews its folder's time. A folder this
  // young is still expected to go: the age limit applies to folders found empty, not to those the
  // run itself empties.
  setAge(box.logs() / "app" / "2023", std::chrono::hours(1));
  const fs::path json = box.work() / "run.json";
  const fs::path metrics = box.work() / "tez.prom";
  // Compression is pointed at an extension no file here has, so that the 90-day-old .log file is
  // deleted and leaves its folder empty.
  const std::vector<std::string> args = {"--LogsDir=" + box.logs().string(), "--DeleteFileTypes=.log",
                                         "--CompressFileTypes=.none", "--DeleteAfterDays=30",
                                         "--RemoveEmptyDirs", "--ExcludePatterns=hold/**",
                                         "--ReportJson=" + json.string(), "--MetricsFile=" + metrics.string()};
  // The child stands before its parent, because app is empty only once app/2023 is gone. The dry
  // run's first line is compared with the first entry.
  const std::vector<std::string> expected = {(box.logs() / "app" / "2023").string(), (box.logs() / "app").string(),
                                             (box.logs() / "stale").string()};

  std::vector<std::string> dryArgs = args;
  dryArgs.push_back("-t");
  const RunResult dry = box.run(dryArgs);
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  const auto listed = linesHolding(dry.out, "Would remove empty folder");
  ASSERT_EQ(listed.size(), 3u) << dry.out;
  EXPECT_NE(listed[0].find(expected[0] + "   ["), std::string::npos) << "deepest first: " << listed[0];
  EXPECT_TRUE(fs::exists(box.logs() / "stale")) << "a dry run changes nothing";
  // The count is of folders really removed, so a dry run reports 0 although it lists three.
  EXPECT_EQ(nlohmann::json::parse(readFile(json))["counts"]["emptyFoldersRemoved"], 0);

  const RunResult run = box.run(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (const std::string& folder : expected) {
    EXPECT_FALSE(fs::exists(folder)) << folder;
    // Whole lines: app is a prefix of app/2023.
    EXPECT_NE(run.out.find("Removed empty folder: " + folder + "\n"), std::string::npos) << run.out;
    EXPECT_NE(readFile(box.appLog()).find("[ Info   ]  Removed empty folder: " + folder + "\n"), std::string::npos);
  }
  // Each stays for its own reason: live still holds a file, fresh is too young, and hold is
  // excluded.
  for (const char* kept : {"live", "fresh", "hold"}) EXPECT_TRUE(fs::exists(box.logs() / kept)) << kept;
  EXPECT_TRUE(fs::exists(box.logs())) << "never the logs directory itself";
  EXPECT_EQ(nlohmann::json::parse(readFile(json))["counts"]["emptyFoldersRemoved"], 3);
  EXPECT_EQ(readMetrics(metrics, box.logs()).at("tez_log_rotation_last_run_empty_folders_removed"), 3);

  // Off by default: a young empty folder and an old one both stay.
  fs::create_directories(box.logs() / "again");
  setAge(box.logs() / "again", 60 * kDay);
  const RunResult plain = box.run({"--LogsDir=" + box.logs().string()});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_TRUE(fs::exists(box.logs() / "again"));
  // The shared words of the dry-run and the real message, so neither form may appear.
  EXPECT_EQ(linesHolding(plain.out, "empty folder").size(), 0u) << plain.out;
}

TEST(ReportJson, ADashPutsTheDocumentAloneOnStandardOutputAndTheReportOnStandardError) {
  Sandbox box;
  writeAged(box.logs() / "a.log", 1000, 10 * kDay);
  writeAged(box.logs() / "b.log", 10, 10 * kDay);
  // A copy already stands at b.log's output name, so its compression fails.
  writeAged(box.logs() / "b.log.gz", 10, std::chrono::hours(1));
  // Both runs use the same sandbox. The first compresses a.log, while b.log fails both times, so
  // one failure is expected in each. The second run adds -V to show that verbose output also stays
  // off standard output.
  for (const std::vector<std::string>& extra : {std::vector<std::string>{"--report-json=-"},
                                                std::vector<std::string>{"ReportJson=-", "-V"}}) {
    SCOPED_TRACE(extra.front());
    // Code 2 differs from both 0 and the 1 of a refused start, so it can only stand for the failed
    // action.
    std::vector<std::string> args = {"--LogsDir=" + box.logs().string(), "--FailureExitCode=2"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult result = box.run(args);
    EXPECT_EQ(result.exitCode, 2) << result.err;
    ASSERT_FALSE(result.out.empty()) << result.err;
    EXPECT_EQ(result.out.front(), '{') << "nothing before the document";
    const auto doc = nlohmann::json::parse(result.out);  // throws on anything else on standard output
    ASSERT_EQ(doc["failures"].size(), 1u) << result.out;
    EXPECT_EQ(doc["failures"][0]["path"], (box.logs() / "b.log").string());
    // The expected text comes from the platform layer instead of a literal, so the check follows
    // the system's own wording for an existing file.
    EXPECT_NE(doc["failures"][0]["cause"].get<std::string>().find(platform::errorText(EEXIST)), std::string::npos)
        << "the execution's own cause: " << doc["failures"][0]["cause"];
    EXPECT_EQ(doc["exitCode"], 2);
    EXPECT_NE(result.err.find("Total files to process"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("1 errors occurred"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Error compressing"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace tez::testing
