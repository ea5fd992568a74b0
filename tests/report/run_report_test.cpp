// SPDX-License-Identifier: Apache-2.0
// The run-summary files: the JSON document's content, the metrics read back
// by a small parser of the Prometheus text format, the last successful
// run's time carried over, and the atomic replacement of the files.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/text.h"
#include "base/utf8.h"
#include "config/config.h"
#include "platform/files.h"
#include "report/run_report.h"
#include "support/temp_dir.h"

namespace tez::report {
namespace {

namespace fs = std::filesystem;

// One finished run that the tests below copy and then change where they need to. It counts as
// failed for three reasons at once, a failed action, a failure entry and an unreadable place, so a
// test that wants a successful run has to clear all three.
RunFigures sampleFigures() {
  RunFigures f;
  f.version = "1.2.3";
  f.startSeconds = 1000;
  f.endSeconds = 1060;
  f.startTime = "2026-01-01 00:00:00 +00:00";
  f.endTime = "2026-01-01 00:01:00 +00:00";
  f.durationMilliseconds = 61005;  // not end - start: measured on its own clock
  config::Config config = config::loadDefaults();
  config.LogsDir = "/remote-logs";  // the same on every system
  config.MaxTotalSizeMB = 50;
  config::ConfigSources sources;
  // The sources are kept apart from config, so the value 50 and its origin are set in two steps.
  // The JSON test reads the origin back as CLI.
  sources.set(config::Field::MaxTotalSizeMB, config::ValueSource::commandLine);
  f.settings = settingEntries(config, sources, "/var/log/tez/tez.log");
  f.planned = 5;
  // Each pair is a number of files and their bytes. Here 2000 bytes shrink to 300, which saves
  // 1700, and the 500 deleted bytes bring the freed figure to 2200.
  f.actions.compressed = {2, 2000};
  f.actions.bytesAfterCompression = 300;
  f.actions.deleted = {1, 500};
  f.actions.failed = {1, 70};
  f.failures = {{"/logs/a.log", "Error deleting /logs/a.log - permission denied"}};
  f.skipped = {3, 30};
  f.excluded = {1, 10};
  // These 500 bytes are not added to the freed figure again: it stays 2200 and does not become
  // 2700.
  f.retention = {1, 500};
  f.retentionActive = true;
  f.sizeTargetReached = false;
  f.unreadable = {{"/logs/locked", "/logs/locked: Permission denied"}};
  // The order is size, used, free: 400000 + 600000 = 1000000. After the run 2000 bytes move from
  // used to free and the size stays the same.
  f.diskBefore = DiskFigures{1000000, 400000, 600000};
  f.diskAfter = DiskFigures{1000000, 398000, 602000};
  f.exitCode = 3;
  return f;
}

// The text is parsed again before it is checked, so these checks hold the content and leave the
// layout and the order of the keys open.
TEST(RunReportJson, HoldsTheRunsFiguresSettingsAndProblems) {
  const RunFigures f = sampleFigures();
  const auto doc = nlohmann::json::parse(runReportJson(f));
  EXPECT_EQ(doc["version"], "1.2.3");
  EXPECT_EQ(doc["mode"], "run");
  EXPECT_EQ(doc["start"]["unixSeconds"], 1000);
  EXPECT_EQ(doc["end"]["time"], "2026-01-01 00:01:00 +00:00");
  EXPECT_DOUBLE_EQ(doc["durationSeconds"].get<double>(), 61.005);
  EXPECT_EQ(doc["settings"]["MaxTotalSizeMB"]["value"], 50);
  EXPECT_EQ(doc["settings"]["MaxTotalSizeMB"]["source"], "CLI");
  EXPECT_EQ(doc["settings"]["LogFilePath"]["value"], "/var/log/tez/tez.log") << "the log path the run uses";
  EXPECT_EQ(doc["settings"]["CompressFileTypes"]["value"][0], ".log");
  EXPECT_EQ(doc["settings"]["RotateCompress"]["value"], true);
  // There must be as many entries as configuration fields, so a field counted in kFieldCount but
  // left out by settingEntries fails here.
  EXPECT_EQ(doc["settings"].size(), config::kFieldCount);
  EXPECT_EQ(doc["counts"]["compressed"]["files"], 2);
  EXPECT_EQ(doc["counts"]["deleted"]["bytes"], 500);
  EXPECT_EQ(doc["counts"]["failed"]["files"], 1);
  EXPECT_EQ(doc["counts"]["skipped"]["files"], 3);
  EXPECT_EQ(doc["bytes"]["beforeCompression"], 2000);
  EXPECT_EQ(doc["bytes"]["afterCompression"], 300);
  EXPECT_EQ(doc["bytes"]["freed"], 500 + 1700) << "deleted bytes plus what compression saved";
  EXPECT_EQ(doc["failures"][0]["path"], "/logs/a.log");
  EXPECT_EQ(doc["unreadable"][0]["cause"], "/logs/locked: Permission denied");
  EXPECT_EQ(doc["disk"]["after"]["freeBytes"], 602000);
  EXPECT_EQ(doc["spaceRetention"]["sizeTargetReached"], false);
  EXPECT_EQ(doc["exitCode"], 3);
}

TEST(RunReportJson, UnknownDiskFiguresAreNullAndBadBytesAreReplaced) {
  RunFigures f = sampleFigures();
  // An unset figure has to come out as null, which a reader can tell from a volume with zero bytes
  // free.
  f.diskAfter.reset();
  // The byte 0xff occurs nowhere in valid UTF-8 and the parser would reject it. It must become EF
  // BF BD, the UTF-8 form of U+FFFD, with the rest of the path unchanged.
  f.failures = {{"/logs/\xff.log", "gone"}};
  const auto doc = nlohmann::json::parse(runReportJson(f));
  EXPECT_TRUE(doc["disk"]["after"].is_null());
  EXPECT_EQ(doc["failures"][0]["path"], "/logs/\xEF\xBF\xBD.log");
}

// A name that is not UTF-8 never ends the run: every field that can hold
// one shows each bad byte as U+FFFD, as the console does.
TEST(RunReportJson, EveryFieldThatHoldsANameTakesBytesThatAreNotUtf8) {
  // In UTF-8, e9 opens a sequence of three bytes, but the g after it cannot continue one. So that
  // byte alone is replaced and "gal" must survive.
  const std::string bad = "/srv/l\xe9gal\xff";  // Latin-1, and a byte no encoding uses
  const std::string shown = "/srv/l\xEF\xBF\xBDgal\xEF\xBF\xBD";
  RunFigures f = sampleFigures();
  config::Config config = config::loadDefaults();
  config.LogsDir = bad;
  config.ReportJson = bad + "/r.json";
  config.MetricsFile = bad + "/m.prom";
  config.ExcludePatterns = {"x/\xff/**"};
  // The entries are built again because sampleFigures() has already turned its own config into
  // entries; a changed config alone would not reach f.
  f.settings = settingEntries(config, config::ConfigSources{}, bad + "/tez.log");
  f.failures = {{bad + "/a.log", "Error deleting " + bad + "/a.log"}};
  f.unreadable = {{bad + "/locked", bad + "/locked: Permission denied"}};
  f.startTime = "2026 \xff";
  // The text is declared outside the check because a variable declared inside the macro's
  // statement would be gone before the parse below.
  std::string text;
  ASSERT_NO_THROW(text = runReportJson(f));
  const auto doc = nlohmann::json::parse(text);
  EXPECT_EQ(doc["settings"]["LogsDir"]["value"], shown);
  EXPECT_EQ(doc["settings"]["LogFilePath"]["value"], shown + "/tez.log");
  EXPECT_EQ(doc["settings"]["ReportJson"]["value"], shown + "/r.json");
  EXPECT_EQ(doc["settings"]["MetricsFile"]["value"], shown + "/m.prom");
  EXPECT_EQ(doc["settings"]["ExcludePatterns"]["value"][0], "x/\xEF\xBF\xBD/**");
  EXPECT_EQ(doc["failures"][0]["path"], shown + "/a.log");
  EXPECT_EQ(doc["failures"][0]["cause"], "Error deleting " + shown + "/a.log");
  EXPECT_EQ(doc["unreadable"][0]["path"], shown + "/locked");
  EXPECT_EQ(doc["unreadable"][0]["cause"], shown + "/locked: Permission denied");
  EXPECT_EQ(doc["start"]["time"], "2026 \xEF\xBF\xBD");
  // The metrics text is valid UTF-8 too.
  const std::string metrics = metricsText(f, std::nullopt);
  // The function lossy replaces invalid bytes, so a text that comes back unchanged held none.
  EXPECT_EQ(utf8::lossy(metrics), metrics);
}

// The samples of a metrics text by name and labels, after checking the
// text's form: every sample's family has HELP and TYPE lines before it.
std::map<std::string, double> parseMetrics(const std::string& text) {
  std::map<std::string, double> samples;
  // Counts the HELP and TYPE lines of each family. One of each makes 2, and the count is checked
  // when a sample is reached, so both have to stand before the family's first sample.
  std::map<std::string, int> described;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) {
      // Both prefixes are 7 characters long, so what remains starts with the family name.
      std::istringstream words(line.substr(7));
      std::string name;
      words >> name;
      ++described[name];
      continue;
    }
    // The checks here are EXPECT and not ASSERT because the fatal forms need a function that
    // returns void.
    EXPECT_FALSE(line.empty() || line.starts_with('#')) << "unexpected line: " << line;
    // The value follows the last space. The search runs from the end because a label value may
    // hold spaces itself, as the version in build_info does. The key keeps its labels as written,
    // escapes included.
    const std::size_t space = line.rfind(' ');
    const std::string key = line.substr(0, space);
    const std::string family = key.substr(0, key.find('{'));
    EXPECT_TRUE(family.starts_with("tez_log_rotation_")) << family;
    // A family that was never described gets a new entry of 0 from the map, so it fails this
    // comparison too.
    EXPECT_EQ(described[family], 2) << family << " lacks its HELP or TYPE line";
    EXPECT_FALSE(samples.contains(key)) << "sample given twice: " << key;
    samples[key] = std::stod(line.substr(space + 1));
  }
  return samples;
}

// The labels every sample of sampleFigures() starts with.
constexpr std::string_view kRun = "logs_dir=\"/remote-logs\"";

// Builds a sample's key as parseMetrics stores it, with the directory label first. The doubled
// braces are literal ones: disk_free_bytes with moment="before" gives
// tez_log_rotation_disk_free_bytes{logs_dir="/remote-logs",moment="before"}. Without further
// labels the comma is left out.
std::string key(std::string_view family, std::string_view labels = {}) {
  return fmt::format("tez_log_rotation_{}{{{}{}{}}}", family, kRun, labels.empty() ? "" : ",", labels);
}

TEST(MetricsText, CarriesTheSameFiguresInTheTextFormat) {
  const RunFigures f = sampleFigures();
  const auto m = parseMetrics(metricsText(f, std::nullopt));
  // The at calls throw for a key that is not there, so a sample left out fails the test and is not
  // read as 0.
  EXPECT_EQ(m.at(key("last_run_files", "outcome=\"compressed\"")), 2);
  EXPECT_EQ(m.at(key("last_run_bytes", "outcome=\"deleted\"")), 500);
  EXPECT_EQ(m.at(key("last_run_files", "outcome=\"failed\"")), 1);
  EXPECT_EQ(m.at(key("last_run_compression_bytes", "stage=\"after\"")), 300);
  EXPECT_EQ(m.at(key("last_run_freed_bytes")), 2200);
  EXPECT_EQ(m.at(key("last_run_unreadable_places")), 1);
  EXPECT_EQ(m.at(key("last_run_exit_code")), 3);
  EXPECT_EQ(m.at(key("last_run_success")), 0);
  // The volume's figures are families of their own, never one to be summed.
  EXPECT_EQ(m.at(key("disk_size_bytes", "moment=\"before\"")), 1000000);
  EXPECT_EQ(m.at(key("disk_used_bytes", "moment=\"after\"")), 398000);
  EXPECT_EQ(m.at(key("disk_free_bytes", "moment=\"before\"")), 600000);
  // The run failed and no earlier success was passed in, so the sample is left out. Written as 0,
  // it would read as a success in 1970.
  EXPECT_FALSE(m.contains(key("last_success_timestamp_seconds"))) << "never succeeded, none known";
  for (const auto& [name, value] : m) EXPECT_NE(name.find(kRun), std::string::npos) << name;
}

// The families monitoring already reads keep their lines and order; the
// duration and build_info follow them.
TEST(MetricsText, KeepsTheOlderFamiliesAsTheyWereAndAddsTheDurationAndVersionAfterThem) {
  RunFigures f = sampleFigures();
  // Double spaces and square brackets need no escaping in a label value and have to arrive
  // unchanged.
  f.version = "1.2.3  [build 2026-01-01]";
  const std::string text = metricsText(f, 777);
  // The opening brace is part of this argument, while the template writes each closing one as }}
  // because fmt reads single braces as fields. So {0}}} 2200 becomes {logs_dir="/remote-logs"}
  // 2200.
  const std::string run = "{logs_dir=\"/remote-logs\"";
  // The whole text is compared, so a reworded HELP line, a moved family or a missing last line
  // feed fails here; parseMetrics would notice none of these.
  EXPECT_EQ(text, fmt::format(R"(# HELP tez_log_rotation_last_run_files Files of the last run by outcome.
# TYPE tez_log_rotation_last_run_files gauge
tez_log_rotation_last_run_files{0},outcome="compressed"}} 2
tez_log_rotation_last_run_files{0},outcome="deleted"}} 1
tez_log_rotation_last_run_files{0},outcome="skipped"}} 3
tez_log_rotation_last_run_files{0},outcome="failed"}} 1
tez_log_rotation_last_run_files{0},outcome="excluded"}} 1
tez_log_rotation_last_run_files{0},outcome="deleted_for_space"}} 1
# HELP tez_log_rotation_last_run_bytes Bytes of the files of the last run by outcome.
# TYPE tez_log_rotation_last_run_bytes gauge
tez_log_rotation_last_run_bytes{0},outcome="compressed"}} 2000
tez_log_rotation_last_run_bytes{0},outcome="deleted"}} 500
tez_log_rotation_last_run_bytes{0},outcome="skipped"}} 30
tez_log_rotation_last_run_bytes{0},outcome="failed"}} 70
tez_log_rotation_last_run_bytes{0},outcome="excluded"}} 10
tez_log_rotation_last_run_bytes{0},outcome="deleted_for_space"}} 500
# HELP tez_log_rotation_last_run_compression_bytes Bytes of the compressed files before and after compression.
# TYPE tez_log_rotation_last_run_compression_bytes gauge
tez_log_rotation_last_run_compression_bytes{0},stage="before"}} 2000
tez_log_rotation_last_run_compression_bytes{0},stage="after"}} 300
# HELP tez_log_rotation_last_run_freed_bytes Bytes the last run freed.
# TYPE tez_log_rotation_last_run_freed_bytes gauge
tez_log_rotation_last_run_freed_bytes{0}}} 2200
# HELP tez_log_rotation_last_run_unreadable_places Places of the logs directory the last run could not read.
# TYPE tez_log_rotation_last_run_unreadable_places gauge
tez_log_rotation_last_run_unreadable_places{0}}} 1
# HELP tez_log_rotation_last_run_empty_folders_removed Empty folders the last run removed.
# TYPE tez_log_rotation_last_run_empty_folders_removed gauge
tez_log_rotation_last_run_empty_folders_removed{0}}} 0
# HELP tez_log_rotation_last_run_start_timestamp_seconds Start of the last run, seconds since the epoch.
# TYPE tez_log_rotation_last_run_start_timestamp_seconds gauge
tez_log_rotation_last_run_start_timestamp_seconds{0}}} 1000
# HELP tez_log_rotation_last_run_end_timestamp_seconds End of the last run, seconds since the epoch.
# TYPE tez_log_rotation_last_run_end_timestamp_seconds gauge
tez_log_rotation_last_run_end_timestamp_seconds{0}}} 1060
# HELP tez_log_rotation_last_run_success 1 when no action of the last run failed and every place was read.
# TYPE tez_log_rotation_last_run_success gauge
tez_log_rotation_last_run_success{0}}} 0
# HELP tez_log_rotation_last_run_exit_code Exit code of the last run.
# TYPE tez_log_rotation_last_run_exit_code gauge
tez_log_rotation_last_run_exit_code{0}}} 3
# HELP tez_log_rotation_disk_size_bytes Size of the logs volume before and after the last run.
# TYPE tez_log_rotation_disk_size_bytes gauge
tez_log_rotation_disk_size_bytes{0},moment="before"}} 1000000
tez_log_rotation_disk_size_bytes{0},moment="after"}} 1000000
# HELP tez_log_rotation_disk_used_bytes Used bytes of the logs volume before and after the last run.
# TYPE tez_log_rotation_disk_used_bytes gauge
tez_log_rotation_disk_used_bytes{0},moment="before"}} 400000
tez_log_rotation_disk_used_bytes{0},moment="after"}} 398000
# HELP tez_log_rotation_disk_free_bytes Free bytes of the logs volume before and after the last run.
# TYPE tez_log_rotation_disk_free_bytes gauge
tez_log_rotation_disk_free_bytes{0},moment="before"}} 600000
tez_log_rotation_disk_free_bytes{0},moment="after"}} 602000
# HELP tez_log_rotation_last_success_timestamp_seconds End of the last run without failures, seconds since the epoch.
# TYPE tez_log_rotation_last_success_timestamp_seconds gauge
tez_log_rotation_last_success_timestamp_seconds{0}}} 777
# HELP tez_log_rotation_last_run_duration_seconds Wall time of the last run from its start to its end, in seconds.
# TYPE tez_log_rotation_last_run_duration_seconds gauge
tez_log_rotation_last_run_duration_seconds{0}}} 61.005
# HELP tez_log_rotation_build_info The version of the program that wrote these figures; the value is always 1.
# TYPE tez_log_rotation_build_info gauge
tez_log_rotation_build_info{0},version="1.2.3  [build 2026-01-01]"}} 1
)",
                              run));
}

// Milliseconds are written as seconds with three decimals from the integer,
// so neither a binary fraction's rounding nor a lost leading zero shows.
TEST(MetricsText, WritesTheDurationAsSecondsWithThreeDecimalsAndTheVersionEscaped) {
  struct Case {
    std::int64_t milliseconds;
    const char* shown;
  };
  // The milliseconds left over need padding to three digits: 61050 is 61 seconds and 50
  // milliseconds, so 61.050, where joining the two numbers as they are would give 61.50.
  const Case cases[] = {{0, "0.000"},         {7, "0.007"},       {999, "0.999"},
                        {1000, "1.000"},      {61050, "61.050"},  {86400001, "86400.001"},
                        {-3, "0.000"}};  // never negative
  for (const Case& c : cases) {
    SCOPED_TRACE(c.milliseconds);
    RunFigures f = sampleFigures();
    f.durationMilliseconds = c.milliseconds;
    const std::string text = metricsText(f, std::nullopt);
    // The text is searched up to the line feed to pin the decimals; as parsed numbers, 1.000 and 1
    // would be equal.
    EXPECT_NE(text.find(key("last_run_duration_seconds") + " " + c.shown + "\n"), std::string::npos) << text;
    const auto doc = nlohmann::json::parse(runReportJson(f));
    // JSON carries a number and not its spelling, so it is formatted before the comparison. The
    // row with -3 holds the document to the same lower limit of zero as the metrics.
    EXPECT_EQ(fmt::format("{:.3f}", doc["durationSeconds"].get<double>()), c.shown);
  }
  RunFigures f = sampleFigures();
  // The version is 2.0 "rc"\x followed by the byte 0xff; the x is a plain letter after one
  // backslash. An unescaped quote would end the label value early.
  f.version = "2.0 \"rc\"\\x\xff";
  EXPECT_EQ(parseMetrics(metricsText(f, std::nullopt)).at(key("build_info", "version=\"2.0 \\\"rc\\\"\\\\x\xEF\xBF\xBD\"")), 1)
      << "a quote, a backslash and a byte that is not UTF-8 in the version";
}

TEST(MetricsText, LabelsEverySampleWithTheLogsDirectoryAndTheConfigurationsName) {
  struct Case {
    const char* name;
    std::string logsDir;
    std::string configFile;
    std::string labels;  // as the samples carry them
  };
  // The config label is the file's name without its folder. Only a .json ending is dropped, so
  // app.conf stays whole, and without a configuration file the label is absent and not empty.
  const Case cases[] = {
      {"no configuration file", "/srv/app/logs", "", "logs_dir=\"/srv/app/logs\""},
      {"named file", "/srv/app/logs", "/etc/tez-log-rotation/myapp.json",
       "logs_dir=\"/srv/app/logs\",config=\"myapp\""},
      {"name without .json", "/l", "/etc/tez/app.conf", "logs_dir=\"/l\",config=\"app.conf\""},
      {"quote, backslash and line feed escaped", "/l/a\"b\\c\nd", "/etc/x\"y.json",
       "logs_dir=\"/l/a\\\"b\\\\c\\nd\",config=\"x\\\"y\""},
      {"bytes that are not UTF-8 become U+FFFD", "/l/\xff", "", "logs_dir=\"/l/\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunFigures f = sampleFigures();
    config::Config config = config::loadDefaults();
    config.LogsDir = c.logsDir;
    // The logs_dir label comes from these entries, so they are built again with the row's own
    // directory.
    f.settings = settingEntries(config, config::ConfigSources{}, "/var/log/tez/tez.log");
    f.configFile = c.configFile;
    const std::string text = metricsText(f, 5);
    int samples = 0;
    for (const std::string_view line : splitLines(text)) {
      if (line.empty() || line.starts_with('#')) continue;
      ++samples;
      // Only the start is compared, since labels such as outcome may follow. If the line feed in a
      // directory were written raw, the sample would break in two; the second piece has no brace,
      // so npos + 1 gives 0 and the whole piece is compared and fails.
      EXPECT_TRUE(line.substr(line.find('{') + 1).starts_with(c.labels)) << line;
    }
    // Without samples the loop would check nothing and pass. The full text has 30 of them.
    EXPECT_GT(samples, 20);
    EXPECT_EQ(lastSuccessIn(text), 5) << "read back through the labels";
  }
}

// The time of the last success travels from file to file: lastSuccessIn reads it from the old
// text, and metricsText writes it again unless the new run succeeded and puts its own end time
// there.
TEST(MetricsText, KeepsTheLastSuccessThroughAFailedRun) {
  RunFigures f = sampleFigures();
  const std::string failed = metricsText(f, 777);
  EXPECT_EQ(parseMetrics(failed).at(key("last_success_timestamp_seconds")), 777);
  EXPECT_EQ(lastSuccessIn(failed), 777);

  // A success needs all three to be empty. The exit code is still 3 here and does not count.
  f.actions.failed = {};
  f.failures.clear();
  f.unreadable.clear();
  EXPECT_EQ(lastSuccessIn(metricsText(f, 777)), 1060) << "a run without failures is the new last success";
  // The failed count is still zero at this point, so the failure list alone has to hold the new
  // success back.
  f.failures = {{"/logs/sub", "/logs/sub: Permission denied"}};
  EXPECT_EQ(lastSuccessIn(metricsText(f, 777)), 777) << "a folder that could not be removed is a failure too";
  // Cleared again so that the dry run is the only reason left to keep 777.
  f.failures.clear();
  f.test = true;
  EXPECT_EQ(lastSuccessIn(metricsText(f, 777)), 777) << "a dry run rotates nothing";
  EXPECT_EQ(lastSuccessIn("tez_log_rotation_last_success_timestamp_seconds 9\n"), 9) << "a file of an older version";
  // A longer name that starts the same is another metric, and a value that is no number gives no
  // time, neither 0 nor an exception.
  EXPECT_EQ(lastSuccessIn("tez_log_rotation_last_success_timestamp_secondsX 5\n"), std::nullopt);
  EXPECT_EQ(lastSuccessIn("tez_log_rotation_last_success_timestamp_seconds abc\n"), std::nullopt);
}

TEST(ReplaceFileAtomically, ReplacesTheFileAndLeavesNoTemporary) {
  testing::TempDir dir;
  const fs::path target = dir / "run.prom";
  testing::writeFile(target, "old");
  ASSERT_TRUE(replaceFileAtomically(target.string(), "new text\n", platform::realFileSystem()));
  EXPECT_EQ(testing::readFile(target), "new text\n");
  // The entries are counted and not looked up by name, so a temporary left beside the target is
  // noticed whatever it is called.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);

  // A missing parent folder is not created. The error comes back as a value, and its text must
  // name the path so that the user can find the wrong setting.
  const auto missing = replaceFileAtomically((dir / "no-such-folder" / "x.json").string(), "{}",
                                             platform::realFileSystem());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("no-such-folder"), std::string::npos) << missing.error().text();
}

}  // namespace
}  // namespace tez::report
