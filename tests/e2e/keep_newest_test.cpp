// SPDX-License-Identifier: Apache-2.0
// KeepNewest end to end: a folder whose writer went quiet keeps its newest
// files past every age and space rule, a busy folder loses its old ones as
// before, and the dry run, the JSON report and the metrics say so.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/log_lines.h"
#include "support/run_binary.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace tez::testing {
namespace {

namespace fs = std::filesystem;
// Each test builds a tree of backdated files in a fresh Sandbox, runs the program on it, and
// compares the files left on disk with the console output and the JSON report. The first test
// sends one tree through a dry run and then a real run, so its later counts hold only if the dry
// run left the tree alone. Runs within a test share one report path, so a report has to be parsed
// before the next run replaces it.
constexpr auto kDay = std::chrono::hours(24);

// A host that stopped sending a year and a half ago, and one that sends
// every day; each folder holds its daily archives.
void centralServerTree(const fs::path& logs) {
  // A higher number means an older file: silent-host spans 500 to 504 days and busy-host 400 to
  // 404, so syslog-0 is the newest of each numbered set.
  for (int day = 0; day < 5; ++day) {
    writeAged(logs / "silent-host" / fmt::format("syslog-{}.log.gz", day), 1000, (500 + day) * kDay);
    writeAged(logs / "busy-host" / fmt::format("syslog-{}.log.gz", day), 1000, (400 + day) * kDay);
  }
  // These two, 3 and 27 hours old, take both of busy-host's places under --KeepNewest=2, which
  // leaves its five numbered files unprotected.
  writeAged(logs / "busy-host" / "syslog-today.log.gz", 1000, std::chrono::hours(3));
  writeAged(logs / "busy-host" / "syslog-yesterday.log.gz", 1000, kDay + std::chrono::hours(3));
}

TEST(KeepNewest, ASilentHostKeepsItsNewestFilesAndABusyOneLosesItsOldOnes) {
  Sandbox box;
  centralServerTree(box.logs());
  const fs::path json = box.work() / "run.json";
  const fs::path metrics = box.work() / "tez.prom";
  const std::vector<std::string> args = {"--LogsDir=" + box.logs().string(), "--KeepNewest=2",
                                         "--ReportJson=" + json.string(), "--MetricsFile=" + metrics.string()};

  std::vector<std::string> dryArgs = args;
  dryArgs.push_back("-t");
  const RunResult dry = box.run(dryArgs);
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  // Busy-host's two newest get no such line, because no other rule was about to remove them. The
  // size is asserted first since kept[0] and kept[1] are read next, newest first.
  const auto kept = linesHolding(dry.out, "kept: one of the 2 newest in its folder");
  ASSERT_EQ(kept.size(), 2u) << dry.out;
  EXPECT_NE(kept[0].find((box.logs() / "silent-host" / "syslog-0.log.gz").string()), std::string::npos) << kept[0];
  EXPECT_NE(kept[1].find((box.logs() / "silent-host" / "syslog-1.log.gz").string()), std::string::npos) << kept[1];
  // Three from silent-host (syslog-2 to syslog-4) and five from busy-host make 8.
  EXPECT_EQ(linesHolding(dry.out, "Would delete").size(), 8u) << dry.out;
  EXPECT_EQ(nlohmann::json::parse(readFile(json))["counts"]["keptNewest"]["files"], 2);

  const RunResult run = box.run(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (int day = 0; day < 5; ++day) {
    SCOPED_TRACE(day);
    EXPECT_EQ(fs::exists(box.logs() / "silent-host" / fmt::format("syslog-{}.log.gz", day)), day < 2);
    EXPECT_FALSE(fs::exists(box.logs() / "busy-host" / fmt::format("syslog-{}.log.gz", day)))
        << "the busy host's two newest are young: its old ones go as before";
  }
  EXPECT_TRUE(fs::exists(box.logs() / "busy-host" / "syslog-today.log.gz"));
  EXPECT_TRUE(fs::exists(box.logs() / "busy-host" / "syslog-yesterday.log.gz"));
  const auto doc = nlohmann::json::parse(readFile(json));
  EXPECT_EQ(doc["counts"]["keptNewest"]["files"], 2);
  EXPECT_EQ(doc["counts"]["keptNewest"]["bytes"], 2000);
  EXPECT_EQ(doc["counts"]["deleted"]["files"], 8);
  const auto files = linesHolding(readFile(metrics), "tez_log_rotation_last_run_files{");
  // The count also guards files.back() below, which needs a non-empty list.
  ASSERT_EQ(files.size(), 7u) << "one sample per outcome, kept_newest among them";
  EXPECT_TRUE(files.back().ends_with(",outcome=\"kept_newest\"} 2")) << files.back();
}

TEST(KeepNewest, SpaceRetentionNeverTakesTheNewestAndAPlainRunReportsNothingNew) {
  Sandbox box;
  // Ages run from 10 to 13 days, so a3 is the oldest, and four files of 1 MiB stand against a
  // limit of 1.
  for (int i = 0; i < 4; ++i) writeAged(box.logs() / fmt::format("a{}.gz", i), 1024 * 1024, (10 + i) * kDay);
  const fs::path json = box.work() / "run.json";
  const RunResult run = box.run(
      {"--LogsDir=" + box.logs().string(), "--KeepNewest=3", "--MaxTotalSizeMB=1", "--ReportJson=" + json.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(fs::exists(box.logs() / "a3.gz")) << "the oldest is not kept and goes for space";
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(box.logs() / fmt::format("a{}.gz", i))) << i;
  // With a3 gone 3 MiB remain, still over the limit, but the other three are kept. The run says so
  // and still exits with 0.
  EXPECT_EQ(linesHolding(run.out, "MaxTotalSizeMB (at most 1.00 MB): not reached").size(), 1u) << run.out;

  const RunResult plain = box.run({"--LogsDir=" + box.logs().string(), "--ReportJson=" + json.string()});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_FALSE(nlohmann::json::parse(readFile(json))["counts"].contains("keptNewest"))
      << "without KeepNewest the report is what it was";
}

}  // namespace
}  // namespace tez::testing
