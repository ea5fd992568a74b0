// SPDX-License-Identifier: Apache-2.0
#include "config/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.h"
#include "console/color.h"
#include "support/whole_text.h"

namespace tez::config {
namespace {

// Serves twice in sampleFacts: as the whole compress list and as the overlap. The delete list
// there opens with the same five entries, so the overlap notice prints these five in this order,
// and a change here has to be carried into the expected texts.
const std::vector<std::string> kSharedExts = {".log", ".csv", ".txt", ".out", ".bak"};

// A run's facts as the driver hands them over: the default lists, a worker
// count of 0 from the file (shown as 0), LogsDir from the command line.
ReportFacts sampleFacts() {
  ReportFacts facts;
  // The values go by position, in the order the report lists the settings, except that the second
  // one has no row. The log file's path is not among them: its row takes the value from
  // facts.logFilePath.
  facts.config = Config{"/remote-logs",
                        "field text that the report never shows",
                        "gzip",
                        9,
                        2,
                        365,
                        0,
                        kSharedExts,
                        {".log", ".csv", ".txt", ".out", ".bak", ".gz", ".zst", ".lz4", ".zip"},
                        "compress_wins",
                        0,
                        10,
                        10,
                        90,
                        true};
  // Two fields get a source here. The others stay unset, and the report labels those Defaults,
  // LogFilePath included.
  facts.sources.set(Field::LogsDir, ValueSource::commandLine);
  facts.sources.set(Field::WorkerCount, ValueSource::configFile);
  facts.location = ConfigLocation{"/etc/tez-log-rotation/tez-log-rotation.json", LocationSource::autoDiscovered};
  facts.logFilePath = "/var/log/tez/tez-log-rotation.log";
  // The overlap is handed over ready-made, not derived from the two lists, so a test that changes
  // the lists has to change this as well. The tests for empty lists and for no overlap clear it
  // for that reason.
  facts.overlap = kSharedExts;
  return facts;
}

// Colour is a setting outside the fixture that outlives a test. Each test starts with it off,
// because most expected texts are plain, and the earlier value is put back afterwards even when
// the test body switches colour on.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override { console::setColorEnabled(false); }
  void TearDown() override { console::setColorEnabled(saved_); }
  // The initialiser runs when the fixture is constructed, which googletest does afresh for each
  // test and before SetUp. Reading the setting after SetUp had switched it off would save false
  // and lose the earlier value.
  bool saved_ = console::colorEnabled();
};

// The value column is as wide as the longest value, not as the room for it: 90 columns less 46
// leave 44, but the delete list needs 43, so the column is 43 wide plus a space on either side.
TEST_F(ReportTest, ConsoleReportIsExact) {
  // No terminal: 90 columns are assumed, so the 43-byte delete list fits.
  EXPECT_TEXT_EQ(
      buildConsoleReport(sampleFacts(), std::nullopt),
      " ══════════════════  ⚙️  Effective Configuration (with sources):  ══════════════════\n"
      " 📄 Config file: /etc/tez-log-rotation/tez-log-rotation.json\n"
      "                            (auto-discovered)\n"
      " ╭──────────┬────────────────────────┬─────────────────────────────────────────────╮\n"
      " │ Source   │ Key                    │ Value                                       │\n"
      " ├──────────┼────────────────────────┼─────────────────────────────────────────────┤\n"
      " │ CLI      │ LogsDir                │ /remote-logs                                │\n"
      " │ Defaults │ LogFilePath            │ /var/log/tez/tez-log-rotation.log           │\n"
      " │ Defaults │ CompressMethod         │ gzip                                        │\n"
      " │ Defaults │ CompressLevel          │ 9                                           │\n"
      " │ Defaults │ CompressAfterDays      │ 2                                           │\n"
      " │ Defaults │ DeleteAfterDays        │ 365                                         │\n"
      " │ Config   │ WorkerCount            │ 0                                           │\n"
      " │ Defaults │ CompressFileTypes      │ .log,.csv,.txt,.out,.bak                    │\n"
      " │ Defaults │ DeleteFileTypes        │ .log,.csv,.txt,.out,.bak,.gz,.zst,.lz4,.zip │\n"
      " │ Defaults │ OverlapPolicy          │ compress_wins                               │\n"
      " │ Defaults │ PostCompressDeleteDays │ 0                                           │\n"
      " │ Defaults │ RotateSizeMB           │ 10                                          │\n"
      " │ Defaults │ RotateMaxBackups       │ 10                                          │\n"
      " │ Defaults │ RotateMaxAgeDays       │ 90                                          │\n"
      " │ Defaults │ RotateCompress         │ true                                        │\n"
      " ╰──────────┴────────────────────────┴─────────────────────────────────────────────╯\n"
      "   Merge rule: Defaults ==> Config file ==> CLI (CLI always wins)\n"
      "\n"
      " [ ↻  Notice  ]  File extensions present in both lists (.log, .csv, .txt, .out, .bak).\n"
      " [ ↻  Notice  ]  Overlap policy: compress_wins\n"
      "\n");
}

// The log copy takes no terminal width, so the longest value alone sets the column. It also
// differs from the console copy in its square corners, its heading's spacing and the plain Notice
// tag, which is why its text is spelt out in full.
TEST_F(ReportTest, LogReportIsExactAndNeverWraps) {
  ReportFacts facts = sampleFacts();
  facts.location = ConfigLocation{"/srv/cfg.json", LocationSource::configOption};
  // This path is 59 bytes, more than the 44 the console copy has without a terminal, so the same
  // facts would wrap there. It also replaces the delete list as the longest value and widens the
  // other rows to 59.
  facts.config.LogsDir = "/srv/a directory name long enough to wrap on every terminal";
  // One element is one log message, and a table row is a message of its own. The newlines inside
  // or at the end of some elements belong to the message, so moving one to a neighbouring element
  // fails the comparison.
  const std::vector<std::string> expected = {
      " ════════════════════ ⚙️  Effective Configuration (with sources): ════════════════════",
      " 📄 Config file: /srv/cfg.json\n                            (from --config)",
      " ┌──────────┬────────────────────────┬─────────────────────────────────────────────────────────────┐",
      " │ Source   │ Key                    │ Value                                                       │",
      " ├──────────┼────────────────────────┼─────────────────────────────────────────────────────────────┤",
      " │ CLI      │ LogsDir                │ /srv/a directory name long enough to wrap on every terminal │",
      " │ Defaults │ LogFilePath            │ /var/log/tez/tez-log-rotation.log                           │",
      " │ Defaults │ CompressMethod         │ gzip                                                        │",
      " │ Defaults │ CompressLevel          │ 9                                                           │",
      " │ Defaults │ CompressAfterDays      │ 2                                                           │",
      " │ Defaults │ DeleteAfterDays        │ 365                                                         │",
      " │ Config   │ WorkerCount            │ 0                                                           │",
      " │ Defaults │ CompressFileTypes      │ .log,.csv,.txt,.out,.bak                                    │",
      " │ Defaults │ DeleteFileTypes        │ .log,.csv,.txt,.out,.bak,.gz,.zst,.lz4,.zip                 │",
      " │ Defaults │ OverlapPolicy          │ compress_wins                                               │",
      " │ Defaults │ PostCompressDeleteDays │ 0                                                           │",
      " │ Defaults │ RotateSizeMB           │ 10                                                          │",
      " │ Defaults │ RotateMaxBackups       │ 10                                                          │",
      " │ Defaults │ RotateMaxAgeDays       │ 90                                                          │",
      " │ Defaults │ RotateCompress         │ true                                                        │",
      " └──────────┴────────────────────────┴─────────────────────────────────────────────────────────────┘\n",
      "   Merge rule: Defaults ==> Config file ==> CLI (CLI always wins)\n",
      " [ Notice ]  File extensions present in both lists (.log, .csv, .txt, .out, .bak).",
      " [ Notice ]  Overlap policy: compress_wins\n",
  };
  // The log copy is the same with colour on: it never carries codes.
  for (bool colour : {false, true}) {
    SCOPED_TRACE(colour);
    // This overrides the fixture's switch for the rest of the loop; TearDown restores the setting
    // that was in force before the test.
    console::setColorEnabled(colour);
    EXPECT_EQ(buildLogReport(facts), expected);
  }
}

// Covers both ways a file can be located and the case of no file. With a file, the line carries
// its origin on an indented second line; without one, a single line says that defaults and the
// command line are used.
TEST_F(ReportTest, ConfigFileLineFollowsTheLocation) {
  struct Case {
    const char* name;
    std::optional<ConfigLocation> location;
    std::string expected;
  };
  const Case cases[] = {
      {"named", ConfigLocation{"/x/c.json", LocationSource::configOption},
       " 📄 Config file: /x/c.json\n                            (from --config)\n"},
      {"found", ConfigLocation{"/x/c.json", LocationSource::autoDiscovered},
       " 📄 Config file: /x/c.json\n                            (auto-discovered)\n"},
      {"none", std::nullopt,
       " 📄 Config file: (no config file found) — Using defaults and CLI if given\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportFacts facts = sampleFacts();
    facts.location = c.location;
    const std::string report = buildConsoleReport(facts, 120);
    // The heading is the report's first line, so the text after the first newline is where the
    // config file line begins.
    const std::size_t start = report.find('\n') + 1;
    // The comparison covers as many bytes as the expected text has and ignores the table after it.
    // Since each expected text ends in a newline, extra words at the end of the line would still
    // be noticed.
    EXPECT_EQ(report.substr(start, c.expected.size()), c.expected);
  }
}

// Rows of the console table that follow the one for `key`, up to the next key.
std::vector<std::string> rowLines(const std::string& report, std::string_view key) {
  // Expects a report without colour codes, since continuation rows are recognised by their exact
  // blanks. A key that is not in the table gives an empty result. The lines are copied into
  // strings, so the result does not depend on the report living on.
  std::vector<std::string> lines;
  bool inside = false;
  for (std::string_view line : splitLines(report)) {
    // The space after the key stops a key from matching a longer one that begins with it. It is
    // there even for PostCompressDeleteDays, which fills the 22-byte column, because a space comes
    // before the next bar.
    if (line.find(" │ " + std::string(key) + " ") != std::string_view::npos) {
      inside = true;
    } else if (inside && !line.starts_with(" │          │                        │ ")) {
      // A continuation row has both its source and key cells blank. The next key's row, or the
      // bottom border after the last key, ends the search.
      break;
    }
    if (inside) lines.emplace_back(line);
  }
  return lines;
}

// The 40 bytes break both ways. The first 14 bytes are "/var/log/tez a", so the cut falls at the
// space, which is dropped. The next 14 hold no space and are cut hard after "app/tez-log-ro",
// which leaves 13 bytes for the third row.
TEST_F(ReportTest, NarrowTerminalWrapsTheValueColumn) {
  ReportFacts facts = sampleFacts();
  facts.logFilePath = "/var/log/tez app/tez-log-rotation-01.log";
  ASSERT_EQ(facts.logFilePath.size(), 40u);
  // 60 columns leave 14 for the values: cut at the last space within 14
  // bytes, else hard at 14.
  const std::string report = buildConsoleReport(facts, 60);
  EXPECT_EQ(rowLines(report, "LogFilePath"),
            (std::vector<std::string>{" │ Defaults │ LogFilePath            │ /var/log/tez   │",
                                      " │          │                        │ app/tez-log-ro │",
                                      " │          │                        │ tation-01.log  │"}));
  // The border follows the narrowed column: 14 bytes for the value and one space on each side make
  // 16 dashes.
  EXPECT_NE(report.find(" ╭──────────┬────────────────────────┬────────────────╮\n"), std::string::npos);

  // The log copy keeps it on one row.
  const std::vector<std::string> log = buildLogReport(facts);
  // The 40-byte path is padded to 43 here because the delete list, unwrapped in the log copy, is
  // the longest value.
  EXPECT_NE(std::find(log.begin(), log.end(),
                      " │ Defaults │ LogFilePath            │ /var/log/tez app/tez-log-rotation-01.log    │"),
            log.end());
}

// The room for values is the terminal's width less 46. A result of zero or less means no limit,
// and a small positive one is raised to five: 47 columns leave 1, and 45 bytes in pieces of 5 make
// 9 rows. The values hold no space, so the cuts are hard.
TEST_F(ReportTest, ValueWidthFollowsTheTerminal) {
  struct Case {
    const char* name;
    std::string value;
    std::optional<int> columns;
    std::size_t lines;
  };
  const std::string fits(44, 'a');
  const std::string over(45, 'a');
  const Case cases[] = {
      {"no terminal: 90 assumed, 44 bytes fit", fits, std::nullopt, 1},
      {"no terminal: 45 bytes wrap", over, std::nullopt, 2},
      {"zero columns count as none", over, 0, 2},
      {"wide terminal", over, 200, 1},
      {"terminal narrower than the fixed columns: no limit", over, 40, 1},
      {"exactly the fixed columns: no limit", over, 46, 1},
      {"one column of room, raised to five", over, 47, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportFacts facts = sampleFacts();
    facts.config.LogsDir = c.value;
    EXPECT_EQ(rowLines(buildConsoleReport(facts, c.columns), "LogsDir").size(), c.lines);
  }
}

// With both lists empty, the longest value is the 33-byte log file path, so the column narrows to
// 33. An empty value still takes one row instead of dropping out of the table.
TEST_F(ReportTest, EmptyListsGiveTheNoticeAndEmptyRows) {
  ReportFacts facts = sampleFacts();
  facts.config.CompressFileTypes.clear();
  facts.config.DeleteFileTypes.clear();
  facts.overlap.clear();
  const std::string report = buildConsoleReport(facts, std::nullopt);
  EXPECT_EQ(rowLines(report, "CompressFileTypes"),
            (std::vector<std::string>{" │ Defaults │ CompressFileTypes      │                                   │"}));
  EXPECT_EQ(rowLines(report, "DeleteFileTypes"),
            (std::vector<std::string>{" │ Defaults │ DeleteFileTypes        │                                   │"}));
  // Matching the end of the report shows that the notice comes after the merge rule and that
  // nothing follows it.
  EXPECT_TRUE(report.ends_with(
      "   Merge rule: Defaults ==> Config file ==> CLI (CLI always wins)\n\n"
      " [ ↻  Notice  ]  No file types configured for compression or deletion. Nothing will be processed.\n\n"));
  // The notice about empty lists belongs to the console copy alone; no log message may carry it.
  for (const std::string& message : buildLogReport(facts)) {
    EXPECT_EQ(message.find("Notice"), std::string::npos) << message;
  }
}

TEST_F(ReportTest, NoOverlapNoOverlapNotices) {
  ReportFacts facts = sampleFacts();
  // The lists are disjoint but not empty, so neither the overlap notices nor the one about empty
  // lists has a cause, and the report has to end with the blank line after the merge rule.
  facts.config.CompressFileTypes = {".gz"};
  facts.config.DeleteFileTypes = {".log"};
  facts.overlap.clear();
  const std::string report = buildConsoleReport(facts, std::nullopt);
  EXPECT_TRUE(report.ends_with("(CLI always wins)\n\n")) << report;
  EXPECT_EQ(report.find("Notice"), std::string::npos);
}

TEST_F(ReportTest, ColoursMarkSourcesHeadingsAndNotices) {
  console::setColorEnabled(true);
  ReportFacts facts = sampleFacts();
  // Gives a second row the Config colour, next to WorkerCount, so that all three source labels
  // appear among the first rows.
  facts.sources.set(Field::CompressMethod, ValueSource::configFile);
  const std::string report = buildConsoleReport(facts, std::nullopt);
  // The whole text: every colour code in its place.
  EXPECT_TEXT_EQ(
      "\033[1m\033[34m ══════════════════\033[0m\033[44m\033[97m  ⚙️  Effective Configuration (with sources):  \033[0m\033[1m\033[34m══════════════════\033[0m\n"
      " 📄 Config file: /etc/tez-log-rotation/tez-log-rotation.json\n"
      "                            (auto-discovered)\n"
      "\033[1m ╭──────────┬────────────────────────┬─────────────────────────────────────────────╮\033[0m\n"
      "\033[1m │ Source   │ Key                    │ Value                                       │\n"
      "\033[0m\033[1m ├──────────┼────────────────────────┼─────────────────────────────────────────────┤\033[0m\n"
      " │ \033[32mCLI\033[0m      │ LogsDir                │ /remote-logs                                │\n"
      " │ \033[36mDefaults\033[0m │ LogFilePath            │ /var/log/tez/tez-log-rotation.log           │\n"
      " │ \033[33mConfig\033[0m   │ CompressMethod         │ gzip                                        │\n"
      " │ \033[36mDefaults\033[0m │ CompressLevel          │ 9                                           │\n"
      " │ \033[36mDefaults\033[0m │ CompressAfterDays      │ 2                                           │\n"
      " │ \033[36mDefaults\033[0m │ DeleteAfterDays        │ 365                                         │\n"
      " │ \033[33mConfig\033[0m   │ WorkerCount            │ 0                                           │\n"
      " │ \033[36mDefaults\033[0m │ CompressFileTypes      │ .log,.csv,.txt,.out,.bak                    │\n"
      " │ \033[36mDefaults\033[0m │ DeleteFileTypes        │ .log,.csv,.txt,.out,.bak,.gz,.zst,.lz4,.zip │\n"
      " │ \033[36mDefaults\033[0m │ OverlapPolicy          │ compress_wins                               │\n"
      " │ \033[36mDefaults\033[0m │ PostCompressDeleteDays │ 0                                           │\n"
      " │ \033[36mDefaults\033[0m │ RotateSizeMB           │ 10                                          │\n"
      " │ \033[36mDefaults\033[0m │ RotateMaxBackups       │ 10                                          │\n"
      " │ \033[36mDefaults\033[0m │ RotateMaxAgeDays       │ 90                                          │\n"
      " │ \033[36mDefaults\033[0m │ RotateCompress         │ true                                        │\n"
      "\033[1m ╰──────────┴────────────────────────┴─────────────────────────────────────────────╯\033[0m\n"
      "\033[1m\033[32m   Merge rule: \033[0m\033[36mDefaults ==> Config file ==> CLI (CLI always wins)\n"
      "\033[0m\n"
      "\033[38;5;208m\033[1m [ ↻  Notice  ]  \033[0m\033[33mFile extensions present in both lists (\033[0m.log, .csv, .txt, .out, .bak\033[33m).\033[0m\n"
      "\033[38;5;208m\033[1m [ ↻  Notice  ]  \033[0m\033[33mOverlap policy: \033[0m\033[32mcompress_wins\033[0m\n\n",
      report);
  // Colour codes never count towards a cell's width.
  console::setColorEnabled(false);
  // The coloured text with its codes stripped has to equal the plain one. This holds because the
  // padding is counted on the visible text: CLI gets its six spaces after the reset code, and
  // Defaults gets one.
  EXPECT_EQ(stripANSI(report), buildConsoleReport(facts, std::nullopt));

  // Colour has to go back on, since the line above needed it off. The lists are cleared after the
  // comparison so that both of its reports describe the same facts.
  console::setColorEnabled(true);
  facts.config.CompressFileTypes.clear();
  facts.config.DeleteFileTypes.clear();
  // Here the tag and the sentence share one colour, and the reset comes after the first newline.
  // In the overlap notices the reset directly follows the tag, and the text has a colour of its
  // own.
  EXPECT_NE(buildConsoleReport(facts, std::nullopt)
                .find("\033[38;5;208m\033[1m [ ↻  Notice  ]  No file types configured for compression or deletion. "
                      "Nothing will be processed.\n\033[0m\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tez::config
