// SPDX-License-Identifier: Apache-2.0
// The administrators' settings at start-up: values that cannot be used end
// the run with a text naming the setting, and the summary files' paths are
// probed without leaving anything behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "config/config.h"
#include "platform/files.h"
#include "run/admin_settings.h"
#include "support/temp_dir.h"

namespace tez::run {
namespace {

namespace fs = std::filesystem;

// Each case starts from the defaults, spoils or moves one setting, and passes the whole
// configuration through makeAdminSettings, so a refusal can come only from that one change.
TEST(MakeAdminSettings, RefusesValuesOutsideTheirRange) {
  struct Case {
    const char* name;
    std::function<void(config::Config&)> change;
    const char* expected;  // a piece of the error text; empty when accepted
  };
  // Limits are tried on both sides: exit code 255 passes and 256 fails, and 525600 quiet minutes
  // (365 * 24 * 60) pass while 525601 fail. INT64_MAX / 2 megabytes is positive, so it gets past
  // the "0 or more" check, but its count in bytes would not fit in 64 bits.
  const Case cases[] = {
      {"defaults", [](config::Config&) {}, ""},
      {"exit code 255", [](config::Config& c) { c.FailureExitCode = 255; }, ""},
      {"exit code 256", [](config::Config& c) { c.FailureExitCode = 256; }, "FailureExitCode must be from 0 to 255 (got 256)"},
      {"exit code -1", [](config::Config& c) { c.FailureExitCode = -1; }, "FailureExitCode must be from 0 to 255"},
      {"negative size", [](config::Config& c) { c.MaxTotalSizeMB = -5; }, "MaxTotalSizeMB must be 0 or more (got -5)"},
      {"size beyond bytes", [](config::Config& c) { c.MaxTotalSizeMB = INT64_MAX / 2; }, "MaxTotalSizeMB must be at most"},
      {"percent 100", [](config::Config& c) { c.MinFreePercent = 100; }, ""},
      {"percent 101", [](config::Config& c) { c.MinFreePercent = 101; }, "MinFreePercent must be from 0 to 100 (got 101)"},
      {"percent -1", [](config::Config& c) { c.MinFreePercent = -1; }, "MinFreePercent must be from 0 to 100"},
      {"negative keep days", [](config::Config& c) { c.MinKeepDays = -1; }, "MinKeepDays must be 0 or more"},
      {"quiet for a year", [](config::Config& c) { c.NetworkQuietMinutes = 525'600; }, ""},
      {"quiet off", [](config::Config& c) { c.NetworkQuietMinutes = 0; }, ""},
      {"quiet past a year", [](config::Config& c) { c.NetworkQuietMinutes = 525'601; },
       "NetworkQuietMinutes must be from 0 to 525600 (got 525601)"},
      {"negative quiet", [](config::Config& c) { c.NetworkQuietMinutes = -1; }, "NetworkQuietMinutes must be from 0 to 525600"},
      {"bad glob", [](config::Config& c) { c.ExcludePatterns = {"ok/**", "bad["}; }, "the pattern \"bad[\""},
      {"empty folders", [](config::Config& c) { c.RemoveEmptyDirs = true; }, ""},
      {"report to standard output", [](config::Config& c) { c.ReportJson = "-"; }, ""},
      {"metrics to standard output", [](config::Config& c) { c.MetricsFile = "-"; }, "MetricsFile must name a file"},
      {"keep a million", [](config::Config& c) { c.KeepNewest = 1'000'000; }, ""},
      {"keep past a million", [](config::Config& c) { c.KeepNewest = 1'000'001; },
       "KeepNewest must be from 0 to 1000000 (got 1000001)"},
      {"negative keep", [](config::Config& c) { c.KeepNewest = -1; }, "KeepNewest must be from 0 to 1000000 (got -1)"},
      {"age from the name", [](config::Config& c) { c.AgeFrom = " Name "; }, ""},
      {"unknown clock", [](config::Config& c) { c.AgeFrom = "ctime"; }, "AgeFrom must be mtime or name (got \"ctime\")"},
      {"bad rule", [](config::Config& c) {
         // emplace_back returns the new rule, and back() below is that same rule. The error text
         // counts rules from 1, so the rule at index 0 is named "rule 1".
         c.Rules.emplace_back().Match = {"a/**"};
         c.Rules.back().KeepNewest = -2;
       },
       "rule 1 (Match \"a/**\"): KeepNewest must be from 0 to 1000000 (got -2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loaded anew for each case; a shared configuration would carry one case's bad value into the
    // next.
    config::Config config = config::loadDefaults();
    c.change(config);
    const auto admin = makeAdminSettings(config);
    // This has to be tested first, since find("") matches at position 0 of any text and would let
    // every refusal pass.
    if (std::string_view(c.expected).empty()) {
      EXPECT_TRUE(admin) << admin.error().text();
    } else {
      // An assertion, not an expectation, because error() is read next and only a refused result
      // has one.
      ASSERT_FALSE(admin);
      EXPECT_NE(admin.error().text().find(c.expected), std::string::npos) << admin.error().text();
    }
  }
}

TEST(MakeAdminSettings, TheDefaultsSwitchEverythingOff) {
  const auto admin = makeAdminSettings(config::loadDefaults());
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->failureExitCode, 0);
  EXPECT_FALSE(admin->rules.space.any());
  EXPECT_TRUE(admin->rules.exclusions.empty());
  EXPECT_TRUE(admin->reportJson.empty());
  EXPECT_FALSE(admin->removeEmptyDirs);
  // 24 * 60 * 60 seconds in nanoseconds. The age is set although space.any() is false above, so a
  // minimum age alone does not count as a space limit.
  EXPECT_EQ(admin->rules.space.minKeepAge, 86'400'000'000'000) << "MinKeepDays defaults to one day";
  EXPECT_EQ(admin->networkQuiet, 3'600'000'000'000) << "NetworkQuietMinutes defaults to an hour";
}

TEST(CheckSummaryPaths, NamesTheSettingAndThePathItCannotWrite) {
  testing::TempDir dir;
  // This folder is both the target of the last case and the single entry the count at the end
  // expects.
  fs::create_directories(dir / "is-a-folder");
  struct Case {
    const char* name;
    std::string reportJson;
    std::string metricsFile;
    const char* expected;
  };
  // The two failing cases leave the other path empty and expect exactly one error, so an empty
  // path must be passed over without a report.
  const Case cases[] = {
      {"writable", (dir / "r.json").string(), (dir / "m.prom").string(), ""},
      {"missing folder", (dir / "missing" / "r.json").string(), "", "ReportJson cannot be written: "},
      {"a folder", "", (dir / "is-a-folder").string(), "MetricsFile cannot be written: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdminSettings admin;
    admin.reportJson = c.reportJson;
    admin.metricsFile = c.metricsFile;
    const std::vector<Error> checked = checkSummaryPaths(admin, platform::realFileSystem());
    if (std::string_view(c.expected).empty()) {
      // The message is built only when the expectation fails, which means an element exists, so
      // front() is never called on an empty vector.
      EXPECT_TRUE(checked.empty()) << checked.front().text();
    } else {
      ASSERT_EQ(checked.size(), 1u);
      EXPECT_NE(checked[0].text().find(c.expected), std::string::npos) << checked[0].text();
    }
  }
  // Counted once after all cases, so a probe left in this folder by any of them, or an r.json or
  // m.prom already created, raises the number above 1.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1) << "the probes are removed and the files are not created yet";
}

}  // namespace
}  // namespace tez::run
