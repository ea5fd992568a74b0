// SPDX-License-Identifier: Apache-2.0
// The central log server example of docs/examples, run as written (only
// the logs directory and the program's own log are moved into a sandbox
// on the command line) over a tree shaped like /remote-logs.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/log_lines.h"
#include "support/run_binary.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace tez::testing {
namespace {

namespace fs = std::filesystem;
constexpr auto kDay = std::chrono::hours(24);
const fs::path kSourceDir = TEZ_SOURCE_DIR;

TEST(CentralLogServerExample, RunsAsWrittenAndEachRuleDecidesItsFiles) {
  Sandbox box;
  const fs::path logs = box.logs();
  // Firewall logs are kept a year: a 200-day-old one is only compressed.
  writeAged(logs / "fw1" / "firewall" / "fw-old.log", 4000, 200 * kDay);
  writeAged(logs / "fw1" / "firewall" / "fw-older.log.gz", 400, 300 * kDay);
  writeAged(logs / "fw1" / "firewall" / "fw-past-a-year.log.gz", 400, 400 * kDay);
  // Debug logs are kept a week and keep none of their newest back.
  writeAged(logs / "web1" / "debug" / "trace.log", 4000, 10 * kDay);
  writeAged(logs / "web1" / "worker.debug.log", 4000, 10 * kDay);
  // The noisy application's logs are compressed with zstd.
  writeAged(logs / "app1" / "noisy-app" / "app.log", 4000, 5 * kDay);
  // Everything else: gzip after 2 days, deleted after 90, the 5 newest of
  // each folder kept whatever their age; this host stopped sending.
  for (int day = 0; day < 7; ++day) {
    writeAged(logs / "silent" / "syslog" / fmt::format("messages-{}.log.gz", day), 400, (100 + day) * kDay);
  }
  writeAged(logs / "web1" / "access.log", 4000, 3 * kDay);

  // The file as shipped, copied byte for byte so its owner and mode are
  // the sandbox's own.
  const fs::path config = box.work() / "central-log-server.json";
  fs::copy_file(kSourceDir / "docs/examples/central-log-server.json", config);
  fs::permissions(config,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  const RunResult run = box.run({"--config=" + config.string(), "--LogsDir=" + logs.string(),
                                 "--LogFilePath=" + (box.work() / "tez.log").string()});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

  EXPECT_TRUE(fs::exists(logs / "fw1" / "firewall" / "fw-old.log.gz")) << run.out;
  EXPECT_FALSE(fs::exists(logs / "fw1" / "firewall" / "fw-old.log"));
  EXPECT_TRUE(fs::exists(logs / "fw1" / "firewall" / "fw-older.log.gz")) << "younger than the firewall's year";
  EXPECT_TRUE(fs::exists(logs / "fw1" / "firewall" / "fw-past-a-year.log.gz"))
      << "past the firewall's year, but one of the five newest of its folder: the rule keeps the top level's "
         "KeepNewest";
  EXPECT_FALSE(fs::exists(logs / "web1" / "debug" / "trace.log")) << "past the debug logs' week";
  EXPECT_FALSE(fs::exists(logs / "web1" / "worker.debug.log")) << "the debug rule's second pattern";
  EXPECT_TRUE(fs::exists(logs / "app1" / "noisy-app" / "app.log.zst"));
  EXPECT_FALSE(fs::exists(logs / "app1" / "noisy-app" / "app.log"));
  for (int day = 0; day < 7; ++day) {
    SCOPED_TRACE(day);
    EXPECT_EQ(fs::exists(logs / "silent" / "syslog" / fmt::format("messages-{}.log.gz", day)), day < 5)
        << "the silent host keeps its five newest past DeleteAfterDays";
  }
  EXPECT_TRUE(fs::exists(logs / "web1" / "access.log.gz")) << "decided by the top level";
}

}  // namespace
}  // namespace tez::testing
