// SPDX-License-Identifier: Apache-2.0
// The administrators' settings on the command line and in the report: each
// is an option of the field's name (bare form too) that overrides whenever
// given, and the report lists one only once something set it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "config/cli.h"
#include "config/config.h"
#include "config/report.h"
#include "console/color.h"

namespace tez::config {
namespace {

// Each case is parsed and then applied to fresh defaults. Two things are checked: the value
// arrived, and only the named field changed its source. A value equal to the default still counts
// as given: FailureExitCode=0 leaves the number at 0, yet its source must become commandLine.
TEST(AdminOptions, OverrideTheRecordWithTheSourceCli) {
  struct Case {
    std::vector<std::string> args;
    // The one field whose source may change; every other field must still report defaults.
    Field field;
    std::function<bool(const Config&)> holds;
  };
  const Case cases[] = {
      {{"--FailureExitCode=3"}, Field::FailureExitCode, [](const Config& c) { return c.FailureExitCode == 3; }},
      {{"--failureexitcode", "0"}, Field::FailureExitCode, [](const Config& c) { return c.FailureExitCode == 0; }},
      {{"FailureExitCode=0"}, Field::FailureExitCode, [](const Config& c) { return c.FailureExitCode == 0; }},
      {{"--report-json=-"}, Field::ReportJson, [](const Config& c) { return c.ReportJson == "-"; }},
      {{"--ReportJson", "/x/r.json"}, Field::ReportJson, [](const Config& c) { return c.ReportJson == "/x/r.json"; }},
      {{"-metrics-file=/m.prom"}, Field::MetricsFile, [](const Config& c) { return c.MetricsFile == "/m.prom"; }},
      {{"MetricsFile=/m.prom"}, Field::MetricsFile, [](const Config& c) { return c.MetricsFile == "/m.prom"; }},
      {{"--MaxTotalSizeMB=0x10"}, Field::MaxTotalSizeMB, [](const Config& c) { return c.MaxTotalSizeMB == 16; }},
      {{"--MaxTotalSizeMB=-5"}, Field::MaxTotalSizeMB, [](const Config& c) { return c.MaxTotalSizeMB == -5; }},
      {{"MinFreePercent", "15"}, Field::MinFreePercent, [](const Config& c) { return c.MinFreePercent == 15; }},
      {{"--MinKeepDays=0"}, Field::MinKeepDays, [](const Config& c) { return c.MinKeepDays == 0; }},
      {{"--ExcludePatterns= legal-hold/** ,, **/*.Keep.log"}, Field::ExcludePatterns,
       [](const Config& c) { return c.ExcludePatterns == std::vector<std::string>{"legal-hold/**", "**/*.Keep.log"}; }},
      {{"--RemoveEmptyDirs"}, Field::RemoveEmptyDirs, [](const Config& c) { return c.RemoveEmptyDirs; }},
      {{"RemoveEmptyDirs=TRUE"}, Field::RemoveEmptyDirs, [](const Config& c) { return c.RemoveEmptyDirs; }},
      {{"--NetworkQuietMinutes=0"}, Field::NetworkQuietMinutes, [](const Config& c) { return c.NetworkQuietMinutes == 0; }},
      {{"NetworkQuietMinutes", "-3"}, Field::NetworkQuietMinutes,
       [](const Config& c) { return c.NetworkQuietMinutes == -3; }},
  };
  for (const Case& c : cases) {
    // front() needs at least one argument, so a case added here must not have an empty list.
    SCOPED_TRACE(c.args.front());
    const CommandLine parsed = parseCommandLine(c.args);
    ASSERT_FALSE(parsed.errorText) << *parsed.errorText;
    Config config = loadDefaults();
    ConfigSources sources;
    applyOverrides(config, sources, parsed.parsed);
    EXPECT_TRUE(c.holds(config));
    // Walking all the fields also catches an option that lands on a neighbouring field, which the
    // value check alone would miss.
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      const bool overridden = static_cast<Field>(i) == c.field;
      EXPECT_EQ(sources.at(i), overridden ? ValueSource::commandLine : ValueSource::defaults) << kFieldNames[i];
    }
  }
}

// A value that can't be used is not a parse error: parsing succeeds and the setting keeps what it
// had.
TEST(AdminOptions, NotGivenOrEmptyNeverOverride) {
  // A list of nothing but separators, an empty path, a word for a number and a word that is no
  // boolean each count as not given.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"--ExcludePatterns= , "}, {"--ReportJson="}, {"MinKeepDays=abc"}, {"RemoveEmptyDirs=maybe"}}) {
    SCOPED_TRACE(args.empty() ? "nothing" : args.front());
    const CommandLine parsed = parseCommandLine(args);
    ASSERT_FALSE(parsed.errorText) << *parsed.errorText;
    Config config = loadDefaults();
    // 7 differs from the default of 1, so a reset to the default would show as well as a wrong
    // override.
    config.MinKeepDays = 7;  // as a configuration file may set it
    ConfigSources sources;
    applyOverrides(config, sources, parsed.parsed);
    EXPECT_EQ(config.MinKeepDays, 7);
    EXPECT_TRUE(config.ExcludePatterns.empty());
    EXPECT_FALSE(config.RemoveEmptyDirs);
    // The direct assignment above records no source, so even MinKeepDays must read defaults here.
    // For the empty ReportJson this loop is the only check.
    for (std::size_t i = 0; i < kFieldCount; ++i) EXPECT_EQ(sources.at(i), ValueSource::defaults) << kFieldNames[i];
  }
}

TEST(AdminOptions, TheDefaultsChangeNothingAndTheFileNeverHoldsThem) {
  const Config defaults = loadDefaults();
  EXPECT_EQ(defaults.FailureExitCode, 0);
  EXPECT_EQ(defaults.MaxTotalSizeMB, 0);
  EXPECT_EQ(defaults.MinFreePercent, 0);
  EXPECT_EQ(defaults.MinKeepDays, 1);
  EXPECT_FALSE(defaults.RemoveEmptyDirs);
  const std::string file = encodeConfig(defaults);
  EXPECT_EQ(file.find("FailureExitCode"), std::string::npos);
  EXPECT_EQ(file.find("MinKeepDays"), std::string::npos);
  EXPECT_EQ(defaults.NetworkQuietMinutes, 60);
  EXPECT_EQ(file.find("NetworkQuietMinutes"), std::string::npos);
  // RotateCompress must be the last key, so any setting written after it fails here even if its
  // name is not searched for above.
  EXPECT_TRUE(file.ends_with("\"RotateCompress\": true\n}"));
}

TEST(AdminOptions, AFileSetsThemWithTheSourceConfig) {
  Config config = loadDefaults();
  // Keys match in any letter case. MinKeepDays is given its default value on purpose, for the
  // source check below.
  ASSERT_TRUE(decodeConfig(config, R"({"excludepatterns": ["a/**"], "MinKeepDays": 1, "FailureExitCode": 2})"));
  EXPECT_EQ(config.ExcludePatterns, std::vector<std::string>{"a/**"});
  ConfigSources sources;
  // Sources are found by comparing values, so a file that states a default looks the same as one
  // that leaves it out. The command line differs: there, giving the option is enough.
  diffAgainstDefaults(sources, config, loadDefaults());
  EXPECT_EQ(sources.get(Field::ExcludePatterns), ValueSource::configFile);
  EXPECT_EQ(sources.get(Field::FailureExitCode), ValueSource::configFile);
  EXPECT_EQ(sources.get(Field::MinKeepDays), ValueSource::defaults) << "the file gave the default value";
  // A value of the wrong JSON type fails the decoding; config is not read again after this.
  EXPECT_FALSE(decodeConfig(config, R"({"MinFreePercent": "ten"})"));
  // A fresh config keeps this check apart from the failed decoding; 0 differs from the default of
  // 60, so the file counts as its source.
  Config quiet = loadDefaults();
  ASSERT_TRUE(decodeConfig(quiet, R"({"networkquietminutes": 0})"));
  ConfigSources quietSources;
  diffAgainstDefaults(quietSources, quiet, loadDefaults());
  EXPECT_EQ(quiet.NetworkQuietMinutes, 0);
  EXPECT_EQ(quietSources.get(Field::NetworkQuietMinutes), ValueSource::configFile);
}

TEST(AdminOptions, TheReportListsASettingOnlyOnceSomethingSetIt) {
  // Colour codes inside a row would break the plain text searches below.
  console::setColorEnabled(false);
  ReportFacts facts;
  facts.config = loadDefaults();
  facts.logFilePath = "/var/log/tez.log";
  const std::string plain = buildConsoleReport(facts, std::nullopt);
  EXPECT_EQ(plain.find("FailureExitCode"), std::string::npos);
  EXPECT_EQ(shownFields(facts).size(), kCoreFieldCount);

  facts.config.MaxTotalSizeMB = 2048;
  // Value and source are set together, as applyOverrides leaves them for a given option.
  facts.sources.set(Field::MaxTotalSizeMB, ValueSource::commandLine);
  const std::string set = buildConsoleReport(facts, std::nullopt);
  // The search text includes the column padding, so a change of column width fails here too.
  EXPECT_NE(set.find(" │ CLI      │ MaxTotalSizeMB         │ 2048"), std::string::npos) << set;
  EXPECT_EQ(set.find("MinKeepDays"), std::string::npos);
  const std::vector<std::string> log = buildLogReport(facts);
  EXPECT_EQ(std::ranges::count_if(log, [](const std::string& m) { return m.find("MaxTotalSizeMB") != std::string::npos; }),
            1);
  // The core rows come first, in field order; the set one follows them.
  EXPECT_LT(set.find("RotateCompress"), set.find("MaxTotalSizeMB"));
}

}  // namespace
}  // namespace tez::config
