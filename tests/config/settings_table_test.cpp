// SPDX-License-Identifier: Apache-2.0
// The settings table against everything made from it: each case runs over
// every setting of kSettings, so a setting added to the table is checked
// here without a line of this file changing. Its JSON key sets its member
// and nothing else, the core ones are written and read back; every option
// spelling, in option and bare form, sets its member and labels it CLI; a
// value the setting's rule refuses changes nothing; the report lists a core
// setting always and another only once set; the help has its one line in
// its group; a range takes its bounds and refuses just outside; the bash
// completion offers the values the table says.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "config/cli.h"
#include "config/config.h"
#include "config/report.h"
#include "config/settings_table.h"
#include "console/color.h"
#include "console/texts.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tez::config {
namespace {

// A value of the setting that differs from its default, as the file writes
// it, as the command line gives it, and as the record holds it.
struct Sample {
  std::string json;
  std::string option;
  Config expected;
};

Sample sampleFor(const Setting& setting, const Config& defaults) {
  Sample sample{.json = {}, .option = {}, .expected = defaults};
  std::visit(Overloaded{
                 [&](std::string Config::*member) {
                   sample.option = "sample-" + std::string(setting.key());
                   sample.json = "\"" + sample.option + "\"";
                   sample.expected.*member = sample.option;
                 },
                 [&](std::int64_t Config::*member) {
                   // No default is 77: the worker count's is at most 16.
                   sample.option = "77";
                   sample.json = "77";
                   sample.expected.*member = 77;
                 },
                 [&](bool Config::*member) {
                   const bool flipped = !(defaults.*member);
                   sample.option = flipped ? "true" : "false";
                   sample.json = sample.option;
                   sample.expected.*member = flipped;
                 },
                 [&](std::vector<std::string> Config::*member) {
                   sample.option = setting.spec.list == ListSyntax::extensions ? ".sample" : "sample/**";
                   sample.json = "[\"" + sample.option + "\"]";
                   sample.expected.*member = {sample.option};
                 },
             },
             setting.member);
  return sample;
}

// Every field's source is the defaults but this one's.
void expectOnlySource(const ConfigSources& sources, Field field, ValueSource source) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    EXPECT_EQ(sources.at(i), static_cast<std::size_t>(field) == i ? source : ValueSource::defaults) << kFieldNames[i];
  }
}

TEST(SettingsTable, EveryJsonKeySetsItsMemberAndNoOther) {
  const Config defaults = loadDefaults();
  for (const Setting& setting : kSettings) {
    const Sample sample = sampleFor(setting, defaults);
    // Keys are matched without regard to case.
    for (const std::string& key : {std::string(setting.key()), toLowerAscii(setting.key())}) {
      SCOPED_TRACE(key);
      Config config = defaults;
      ASSERT_TRUE(decodeConfig(config, "{\"" + key + "\": " + sample.json + "}"));
      EXPECT_EQ(config, sample.expected);
      ConfigSources sources;
      diffAgainstDefaults(sources, config, defaults);
      expectOnlySource(sources, setting.field, ValueSource::configFile);
    }
  }
}

TEST(SettingsTable, TheFileHoldsExactlyTheCoreSettingsAndReadsThemBack) {
  const Config defaults = loadDefaults();
  for (const Setting& setting : kSettings) {
    SCOPED_TRACE(setting.key());
    const Sample sample = sampleFor(setting, defaults);
    const std::string written = encodeConfig(sample.expected);
    const std::string keyText = "\n  \"" + std::string(setting.key()) + "\": ";
    EXPECT_EQ(written.find(keyText) != std::string::npos, setting.spec.core) << written;
    // Read back over the defaults: a core setting keeps its sample, another
    // was never written and keeps its default.
    Config read = defaults;
    ASSERT_TRUE(decodeConfig(read, written));
    EXPECT_EQ(read, setting.spec.core ? sample.expected : defaults);
  }
}

TEST(SettingsTable, EveryOptionSpellingSetsItsMemberWithTheSourceCli) {
  const Config defaults = loadDefaults();
  for (const Setting& setting : kSettings) {
    const Sample sample = sampleFor(setting, defaults);
    const bool isSwitch = std::holds_alternative<bool Config::*>(setting.member);
    std::vector<std::vector<std::string>> commandLines;
    for (std::size_t n = 0; n < setting.nameCount(); ++n) {
      const std::string name(setting.names[n]);
      commandLines.push_back({"--" + name + "=" + sample.option});
      commandLines.push_back({"-" + toLowerAscii(name) + "=" + sample.option});
      // A switch never takes the next argument.
      if (!isSwitch) commandLines.push_back({"--" + name, sample.option});
    }
    // The bare form reads the setting's own name.
    commandLines.push_back({std::string(setting.key()) + "=" + sample.option});
    commandLines.push_back({toLowerAscii(setting.key()), sample.option});
    for (const auto& args : commandLines) {
      SCOPED_TRACE(args.front());
      const CommandLine parsed = parseCommandLine(args);
      ASSERT_EQ(parsed.errorText, std::nullopt);
      Config config = defaults;
      ConfigSources sources;
      applyOverrides(config, sources, parsed.parsed);
      EXPECT_EQ(config, sample.expected);
      expectOnlySource(sources, setting.field, ValueSource::commandLine);
    }
  }
}

// Below its rule a command-line value leaves the record as the file made it;
// a setting that overrides whenever given takes 0 (and labels it CLI even
// when 0 is its default).
TEST(SettingsTable, AValueTheRuleRefusesChangesNothing) {
  const Config defaults = loadDefaults();
  for (const Setting& setting : kSettings) {
    SCOPED_TRACE(setting.key());
    std::vector<std::string> refused;
    switch (setting.spec.rule) {
      case CliRule::nonEmpty:
        refused = {""};
        if (setting.spec.list != ListSyntax::none) refused.emplace_back(" , ,");
        break;
      case CliRule::positive:
        refused = {"0", "-1"};
        break;
      case CliRule::nonZero:
        refused = {"0"};
        break;
      case CliRule::given:
        break;
    }
    for (const std::string& value : refused) {
      const CommandLine parsed =
          parseCommandLine(std::vector<std::string>{"--" + std::string(setting.key()) + "=" + value});
      ASSERT_EQ(parsed.errorText, std::nullopt);
      Config config = defaults;
      ConfigSources sources;
      applyOverrides(config, sources, parsed.parsed);
      EXPECT_EQ(config, defaults) << value;
      EXPECT_EQ(sources.get(setting.field), ValueSource::defaults) << value;
    }
    if (setting.spec.rule == CliRule::given && std::holds_alternative<std::int64_t Config::*>(setting.member)) {
      const CommandLine parsed = parseCommandLine(std::vector<std::string>{"--" + std::string(setting.key()) + "=0"});
      Config config = defaults;
      ConfigSources sources;
      applyOverrides(config, sources, parsed.parsed);
      EXPECT_EQ(config.*std::get<std::int64_t Config::*>(setting.member), 0);
      expectOnlySource(sources, setting.field, ValueSource::commandLine);
    }
  }
}

TEST(SettingsTable, TheReportListsACoreSettingAlwaysAndAnotherOnlyOnceSet) {
  console::setColorEnabled(false);
  const Config defaults = loadDefaults();
  const auto rowOf = [](const std::vector<std::string>& log, std::string_view key) {
    const std::string cell = " │ " + std::string(key) + " ";
    return std::ranges::count_if(log, [&](const std::string& m) { return m.find(cell) != std::string::npos; });
  };
  for (const Setting& setting : kSettings) {
    SCOPED_TRACE(setting.key());
    ReportFacts facts;
    facts.config = defaults;
    facts.logFilePath = "/var/log/tez.log";
    EXPECT_EQ(rowOf(buildLogReport(facts), setting.key()), setting.spec.core ? 1 : 0);

    facts.config = sampleFor(setting, defaults).expected;
    facts.sources.set(setting.field, ValueSource::configFile);
    const std::vector<std::string> log = buildLogReport(facts);
    ASSERT_EQ(rowOf(log, setting.key()), 1);
    const std::string value = reportValues(facts)[static_cast<std::size_t>(setting.field)];
    const std::string row = " │ Config   │ " + std::string(setting.key());
    EXPECT_TRUE(std::ranges::any_of(log, [&](const std::string& m) {
      return m.starts_with(row) && m.find(" │ " + value) != std::string::npos;
    })) << value;
  }
}

TEST(SettingsTable, EverySettingHasOneHelpLineInItsGroup) {
  console::setColorEnabled(false);
  const std::string help = console::helpMessage(kSettingHelpLines);
  const auto headingOf = [](console::HelpGroup group) -> std::string_view {
    switch (group) {
      case console::HelpGroup::targetedLogs:
        return "    Targeted logs options:\n";
      case console::HelpGroup::appLogRotation:
        return "    Built-in rotation for the app own log options:\n";
      case console::HelpGroup::administrators:
        return "    Administrators' options (off unless set):\n";
    }
    return {};
  };
  for (const Setting& setting : kSettings) {
    SCOPED_TRACE(setting.key());
    const std::string line = "      --" + std::string(setting.key()) + " .";
    const std::size_t at = help.find(line);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(help.find(line, at + 1), std::string::npos) << "listed twice";
    // It stands between its group's heading and the blank line that ends the group.
    const std::size_t heading = help.find(headingOf(setting.spec.help.group));
    ASSERT_NE(heading, std::string::npos);
    EXPECT_LT(heading, at);
    EXPECT_LT(at, help.find("\n\n", heading)) << "the line is not in its group";
  }
}

TEST(SettingsTable, RangesTakeTheirBoundsAndRefuseJustOutside) {
  const Config defaults = loadDefaults();
  ASSERT_TRUE(checkRanges(defaults));
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();
  for (const Setting& setting : kSettings) {
    if (!setting.spec.range) continue;
    SCOPED_TRACE(setting.key());
    const Range& range = *setting.spec.range;
    const auto member = std::get<std::int64_t Config::*>(setting.member);
    for (const std::int64_t value : {range.min, range.max}) {
      Config config = defaults;
      config.*member = value;
      EXPECT_TRUE(checkRanges(config)) << value;
    }
    std::vector<std::int64_t> outside;
    if (range.min > kLowest) outside.push_back(range.min - 1);
    if (range.max < kHighest) outside.push_back(range.max + 1);
    for (const std::int64_t value : outside) {
      Config config = defaults;
      config.*member = value;
      const Status checked = checkRanges(config);
      ASSERT_FALSE(checked) << value;
      const std::string text = checked.error().text();
      EXPECT_TRUE(text.starts_with(std::string(setting.key()) + " must be ")) << text;
      EXPECT_TRUE(text.ends_with("(got " + std::to_string(value) + ")")) << text;
    }
  }
}

#ifndef _WIN32
// The bash completion ships with the Linux edition only.
// The completion's value function, run by bash in a folder holding one
// folder and one file: a path setting offers both or the folder alone, a
// switch true and false, a setting with choices exactly them, any other
// nothing; and only a switch never takes the next argument.
TEST(SettingsTable, TheCompletionOffersTheValuesTheTableSays) {
  const testing::TempDir dir;
  std::filesystem::create_directory(dir / "d");
  testing::writeFile(dir / "f.txt", "");
  const std::string script =
      (std::filesystem::path(TEZ_SOURCE_DIR) / "packaging/bash-completion/tez-log-rotation").string();
  for (const Setting& setting : kSettings) {
    for (std::size_t n = 0; n < setting.nameCount(); ++n) {
      const std::string name(setting.names[n]);
      SCOPED_TRACE(name);
      const std::string program = "source '" + script + "'; _tez_log_rotation_values '" + name +
                                  "' '' '' && printf '%s\\n' \"${COMPREPLY[@]}\"; echo \"rc=$?\"; "
                                  "_tez_log_rotation_takes_next '" +
                                  name + "'; echo \"next=$?\"";
      testing::RunOptions options;
      options.workingDir = dir.path();
      options.env = {{"PATH", "/usr/bin:/bin"}};
      const testing::RunResult run = testing::runProgram({"bash", "-c", program}, options);
      ASSERT_EQ(run.exitCode, 0) << run.err;
      std::vector<std::string> lines;
      for (const std::string_view line : splitLines(run.out, '\n')) lines.emplace_back(line);
      if (!lines.empty() && lines.back().empty()) lines.pop_back();
      ASSERT_GE(lines.size(), 2u) << run.out;
      const bool isSwitch = std::holds_alternative<bool Config::*>(setting.member);
      EXPECT_EQ(lines.back(), isSwitch ? "next=1" : "next=0");
      lines.pop_back();
      std::vector<std::string> expected;
      switch (setting.spec.completion) {
        case Completion::none:
          expected = isSwitch ? std::vector<std::string>{"true", "false"} : std::vector<std::string>{};
          break;
        case Completion::directory:
          expected = {"d"};
          break;
        case Completion::file:
          expected = {"d", "f.txt"};
          break;
        case Completion::choices:
          for (const std::string_view word : splitLines(setting.spec.choices, ' ')) expected.emplace_back(word);
          break;
      }
      // Nothing to offer is the function's failure, and prints no words.
      expected.emplace_back(expected.empty() ? "rc=1" : "rc=0");
      std::vector<std::string> offered = lines;
      if (setting.spec.completion == Completion::file) std::ranges::sort(offered.begin(), offered.end() - 1);
      EXPECT_EQ(offered, expected) << run.out;
    }
  }
}

#endif

}  // namespace
}  // namespace tez::config
