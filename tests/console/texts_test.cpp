// SPDX-License-Identifier: Apache-2.0
#include "console/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "base/text.h"
#include "config/settings_table.h"
#include "console/banner.h"
#include "console/color.h"
#include "console/layout.h"

namespace tez::console {
namespace {

// Restores the colour switch after each test.
class TextsTest : public ::testing::Test {
 protected:
  // The framework calls this even when an ASSERT has ended the test early, so a test may switch
  // colour as it likes without putting it back itself.
  void TearDown() override { setColorEnabled(saved_); }
  // Read while the fixture is constructed, which happens anew for each test and before its body
  // runs, so it holds the switch as it was before the test touched it.
  bool saved_ = colorEnabled();
};

// The help text after its indented banner (whose last line is ten spaces),
// up to the tab before the credit block. Some lines end in a space (the
// OverlapPolicy placeholder); the literal keeps them.
constexpr std::string_view kHelpBody = R"TXT(                   Tez Log Rotation Utility 📦
                          Version: 1.0.45  [build 20260202]
           ╭─────────────────────────────────────────────────────────────╮
           │   A utility to compress and delete log files based on age   │
           ╰─────────────────────────────────────────────────────────────╯

 ══════════════════════════════════  USAGE HELP  ═════════════════════════════════════

  Usage:  tez-log-rotation [options]
  ╭──────────────────────┬─────────────────────────────────────────────────────────╮
  │ no options           │ Perform log rotation with defaults on (/remote-logs) 📁 │
  ├──────────────────────┼─────────────────────────────────────────────────────────┤
  │ ?, h, help, usage    │ Display this usage help message                         │
  │ V, vv, verbose       │ Enable verbose mode (show compressed and deleted files) │
  │ t, test, dry-run     │ Simulate operations without making changes              │
  │ v, version           │ Display version information                             │
  │ a, about             │ Show details about how the app works and its settings   │
  ╰──────────────────────┴─────────────────────────────────────────────────────────╯

  Configuration options: (CLI overrides config file & config file overrides defaults)

    Config file options:
      --config .................. "/path/to/config-file.json"
      --config-dir .............. "/path/to/conf.d"  one run per *.json file in it
      --create-config ........... Generate default config file at OS-specific location
      --show-config ............. Display config file with syntax highlighting

    Targeted logs options:
      --LogsDir ................. "/path/to/logs-directory"
      --LogFilePath ............. "/path/to/app-log.log"
      --CompressMethod .......... {gzip | zstd | lz4}  compression algorithm [default: gzip]
      --CompressLevel ........... n  compression level (algorithm-specific, see below) [gzip default: 9]
      --CompressAfterDays ....... n  days threshold for compression (>0)
      --DeleteAfterDays ......... n  days threshold for deletion (>0)
      --WorkerCount ............. n  number of worker processes (>0)
      --CompressFileTypes ....... .log,.out,.txt  comma separated list of file types extentions
      --DeleteFileTypes ......... .gz,.zst,.zip,.xz  comma separated list of file types extentions
      --OverlapPolicy ........... {compress_wins | delete_wins | skip | compress_then_delete} 
                                     what to do with overlapped file types
      --PostCompressDeleteDays .. n  optional days grace window if using compress_then_delete (>=0)

    Built-in rotation for the app own log options:
      --RotateSizeMB ............ n  rotate app's log file when it is > n MB (<=0 disables)
      --RotateMaxBackups ........ n  max number of rotated backups to keep
      --RotateMaxAgeDays ........ n  delete rotated logs older than n days (<=0 disables)
      --RotateCompress .......... {true | false}

    Administrators' options (off unless set):
      --FailureExitCode ......... n  exit code of a run with failures (1-255; 0 keeps 0)
      --ReportJson .............. "/path/to/run-summary.json"
      --MetricsFile ............. "/path/to/tez-log-rotation.prom"
      --MaxTotalSizeMB .......... n  delete the oldest files while LogsDir holds > n MB (0 disables)
      --MinFreePercent .......... n  delete the oldest files while its volume has < n % free (0 disables)
      --MinKeepDays ............. n  space retention never deletes files younger than n days [default: 1]
      --ExcludePatterns ......... "legal-hold/**,**/*.keep.log"  never compressed or deleted
      --RemoveEmptyDirs ......... {true | false}
      --NetworkQuietMinutes ..... n  on a network volume, leave due files changed < n minutes ago [default: 60]
      --KeepNewest .............. n  in each folder, never delete the newest n files [default: 0, keeps none]
      --AgeFrom ................. {mtime | name}  age by modification time or the date in the name [default: mtime]

    Color mode options:
      --no-color ................ Disable ANSI colors in output
      --force-color ............. Force enable ANSI colors in output

  ♦ Options could be with or without  -, --, /  prefixes (e.g., h, -h, --help, /HElp)

     Compression Method Notes:
       gzip (default): Universal compatibility, good compression
         Levels: -1=default, 0=none, 1=fastest, 9=best  (app default: 9)

       zstd (recommended): Modern, excellent balance, faster than gzip
         Levels: 1=fastest, 3=default, 11=better, 22=best  (app default: 11)

       lz4 (fastest): Ultra-fast, lower compression ratio
         Levels: 0=fast mode, 1-9=higher compression  (app default: 1)


  Examples:
    tez-log-rotation --create-config
)TXT";

// The rest of the examples, each edition's with its own places.
#ifdef _WIN32
constexpr std::string_view kHelpExamples = R"TXT(    tez-log-rotation --V --config="~\tez-log-rotation.json" --show-config
    tez-log-rotation --no-color --LogFilePath "/tmp/tez-rotation.log"
    tez-log-rotation -vv t --compressAFTERdays 10 /foRce-COLOr --logsdir="C:\logs"

)TXT";
#else
// This is a raw literal, so $HOME stays as text and is not expanded. It continues directly after
// the first example in kHelpBody and ends with an empty line, which puts the tab before the credit
// block on a line of its own.
constexpr std::string_view kHelpExamples = R"TXT(    tez-log-rotation --V --config="$HOME/tez-log-rotation.json" --show-config
    tez-log-rotation --no-color --LogFilePath "/tmp/tez-rotation.log"
    tez-log-rotation -vv t --compressAFTERdays 10 /foRce-COLOr --logsdir="/var/log/myapp"

)TXT";
#endif

// The version text after its banner, up to the credit block's indent.
constexpr std::string_view kVersionBody = R"TXT(                 Tez Log Rotation Utility 📦

              Version: 1.0.45  [build 20260202]

 ╭─────────────────────────────────────────────────────────────╮
 │                                                             │
 │   A utility to compress and delete log files based on age   │
 │                                                             │
 ╰─────────────────────────────────────────────────────────────╯
)TXT";

// The about text after its banner (indented by 13), up to the credit block's
// indent: the heading and thirteen empty lines.
constexpr std::string_view kAboutBody = R"TXT(                  Tez Log Rotation Utility 📦
                            Version: 1.0.45  [build 20260202]
              ╭─────────────────────────────────────────────────────────────╮
              │   A utility to compress and delete log files based on age   │
              ╰─────────────────────────────────────────────────────────────╯

 ═══════════════════════════════════  ABOUT THE APP  ══════════════════════════════════════













)TXT";

// Compares whole texts, so a single changed space fails. The banner and the credit block come from
// their own functions on the expected side: their content may change freely, while their place and
// indent may not.
TEST_F(TextsTest, PlainTextsAreExact) {
  setColorEnabled(false);
  // kHelpBody opens in the middle of a line. The indented banner ends in ten spaces and the body
  // adds 19 more, which puts the title behind 29 spaces.
  EXPECT_EQ(helpMessage(config::kSettingHelpLines),
            forceIndent(appBanner(), 10) + std::string(kHelpBody) + std::string(kHelpExamples) + "\t" + creditBlock());
  // Here the banner is not indented and spaces lead in the credit block, where the help text uses
  // a tab.
  EXPECT_EQ(versionMessage(), appBanner() + std::string(kVersionBody) + "            " + creditBlock());
  EXPECT_EQ(aboutMessage(), forceIndent(appBanner(), 13) + std::string(kAboutBody) + "            " + creditBlock());
}

// The exact comparison builds its expected side from appBanner() and creditBlock(), so a code
// leaking out of either would stand on both sides and pass there. This test catches that case.
TEST_F(TextsTest, PlainTextsCarryNoEscapeCharacter) {
  setColorEnabled(false);
  for (const std::string& text : {helpMessage(config::kSettingHelpLines), versionMessage(), aboutMessage()}) {
    EXPECT_EQ(text.find('\033'), std::string::npos);
  }
}

// Colour adds codes around pieces and changes nothing else.
TEST_F(TextsTest, ColouredTextsAreThePlainTextsWithCodes) {
  setColorEnabled(false);
  // The plain copies must be built before the switch is turned on below, because the builders look
  // at the switch when they are called.
  const std::string plain[] = {helpMessage(config::kSettingHelpLines), versionMessage(), aboutMessage()};
  setColorEnabled(true);
  // Keep the same order as in plain: the loop pairs the two arrays by index, and the traced number
  // 0, 1 or 2 means help, version or about.
  const std::string coloured[] = {helpMessage(config::kSettingHelpLines), versionMessage(), aboutMessage()};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Without this check the comparison of stripped texts would also pass if the switch had no
    // effect at all.
    EXPECT_NE(coloured[i], plain[i]);
    EXPECT_EQ(stripANSI(coloured[i]), plain[i]);
    // A text that ended without a reset would leave its colour on whatever the terminal prints
    // next.
    EXPECT_TRUE(coloured[i].ends_with(std::string(kColorReset)));
  }
}

// With colour on, a text has to start with one palette code, then the banner, then a reset. The
// banner is used as the anchor that separates the code from the rest.
TEST_F(TextsTest, BannerTakesOneRandomPaletteColourPerText) {
  setColorEnabled(true);
  // Fifteen codes, the number the probability below relies on; one of them is a 256-colour
  // sequence and is longer than the others, so the code's length cannot be assumed when it is cut
  // from the text.
  const std::set<std::string_view> palette = {"\033[31m", "\033[32m", "\033[33m", "\033[34m", "\033[35m",
                                              "\033[36m", "\033[38;5;208m", "\033[91m", "\033[92m", "\033[93m",
                                              "\033[94m", "\033[95m", "\033[96m", "\033[37m", "\033[97m"};
  struct Case {
    const char* name;
    // A plain function pointer, so the help entry needs a lambda without captures to supply the
    // argument that helpMessage takes.
    std::string (*build)();
    std::string banner;
  };
  // Each banner must carry the same indent its builder applies (10, none, 13), otherwise the
  // search below does not find it.
  const Case cases[] = {{"help", [] { return helpMessage(config::kSettingHelpLines); }, forceIndent(appBanner(), 10)},
                        {"version", versionMessage, appBanner()},
                        {"about", aboutMessage, forceIndent(appBanner(), 13)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<std::string> seen;
    for (int i = 0; i < 60; ++i) {
      const std::string text = c.build();
      // This is where the banner begins and therefore where the colour code in front of it ends.
      const std::size_t end = text.find(c.banner);
      // Fatal, because the offsets computed from this position mean nothing when the banner is
      // absent.
      ASSERT_NE(end, std::string::npos);
      const std::string code = text.substr(0, end);
      // The whole prefix has to be a palette entry, so a second code or a stray space before the
      // banner fails too. The message drops the escape byte and prints, for example, [31m instead
      // of colouring the test output.
      EXPECT_TRUE(palette.contains(code)) << code.substr(1);
      // The reset has to follow the banner at once, so the random colour cannot run on into the
      // title.
      EXPECT_EQ(text.substr(end + c.banner.size(), kColorReset.size()), kColorReset);
      seen.insert(code);
    }
    // Sixty draws from fifteen colours are all alike once in 15^59.
    EXPECT_GT(seen.size(), 1u);
  }
}

// The stripped comparison above already covers the wording; this test fixes where the codes sit,
// using samples of the different kinds of line rather than the whole coloured text.
TEST_F(TextsTest, HelpPiecesCarryTheirColours) {
  setColorEnabled(true);
  const std::string help = helpMessage(config::kSettingHelpLines);
  // Pieces include the resets and line ends next to them because their order matters: the title's
  // newline comes after the reset, the boxed line's newline before it. Neither the order of the
  // pieces in the text nor how often they occur is checked.
  const std::string_view pieces[] = {
      "\033[1m\033[32m                   Tez Log Rotation Utility 📦\033[0m\n",
      "\033[1m\033[33m                          Version: 1.0.45  [build 20260202]\033[0m\n",
      "\033[1m\033[33m           │ \033[0m\033[1m\033[32m  A utility to compress and delete log files based on age  "
      "\033[0m\033[1m\033[33m │\n\033[0m",
      "\033[34m ══════════════════════════════════\033[0m\033[1m\033[44m\033[97m  USAGE HELP  \033[0m"
      "\033[34m═════════════════════════════════════\033[0m\n\n",
      "\033[1m\033[32m  Usage:  \033[0m\033[33mtez-log-rotation [options]\033[0m\n",
      "  │\033[33m ?, h, help, usage \033[0m   │ Display this usage help message",
      "  \033[1m\033[32mConfiguration options: \033[0m(CLI overrides config file & config file overrides defaults)\n",
      "    \033[90mConfig file options:\033[0m\n",
      "      \033[33m--config\033[0m\033[90m .................. \033[0m\"/path/to/config-file.json\"\n",
      "      \033[33m--show-config\033[0m\033[90m ............. \033[0mDisplay config file with syntax highlighting\n",
      "      \033[33m--CompressMethod\033[0m\033[90m .......... \033[0m{gzip | zstd | lz4}  "
      "\033[90mcompression algorithm [default: gzip]\033[0m\n",
      "compress_then_delete} \n                                     \033[90mwhat to do with overlapped file types\033[0m\n",
      "\033[1m\033[38;5;208m  ♦ Options could be with or without  -, --, /  prefixes (e.g., h, -h, --help, /HElp)"
      "\033[0m\n\n",
      "     \033[1m\033[36mCompression Method Notes:\033[0m\n",
      "       \033[33mzstd\033[0m\033[36m (recommended)\033[0m: Modern, excellent balance, faster than gzip\n"
      "         \033[90mLevels:\033[0m 1=fastest, 3=default, 11=better, 22=best  (app default: 11)\n",
      "\n\n  \033[1m\033[32mExamples:\033[0m\n    tez-log-rotation --create-config\n",
  };
  for (std::string_view piece : pieces) {
    // The message shows the piece without its codes, so a failure can be read and does not colour
    // the output.
    EXPECT_NE(help.find(piece), std::string::npos) << stripANSI(piece);
  }
  // The tab stands outside the bold code here, unlike the indent of the version and about texts,
  // which lies inside it.
  EXPECT_TRUE(help.ends_with("\n\t\033[1m" + creditBlock() + "\033[0m"));
}

TEST_F(TextsTest, VersionAndAboutPiecesCarryTheirColours) {
  setColorEnabled(true);
  const std::string version = versionMessage();
  // The leading reset is the one that closes the banner, so this also proves that nothing stands
  // between banner and title. The empty lines belong to the coloured pieces: their newlines come
  // before the reset.
  EXPECT_NE(version.find("\033[0m\033[1m\033[32m                 Tez Log Rotation Utility 📦\n\n\033[0m"
                         "\033[1m\033[33m              Version: 1.0.45  [build 20260202]\n\n\033[0m"),
            std::string::npos);
  EXPECT_NE(version.find("\033[1m\033[33m │ \033[0m\033[1m\033[32m  A utility"), std::string::npos);
  EXPECT_TRUE(version.ends_with("\033[1m            " + creditBlock() + "\033[0m"));

  const std::string about = aboutMessage();
  // The line break before the heading lies inside the blue piece, so the code comes first and the
  // newline after it.
  EXPECT_NE(about.find("\033[34m\n ═══════════════════════════════════\033[0m"
                       "\033[1m\033[44m\033[97m  ABOUT THE APP  \033[0m"
                       "\033[34m══════════════════════════════════════\033[0m"),
            std::string::npos);
  EXPECT_TRUE(about.ends_with("\033[1m            " + creditBlock() + "\033[0m"));
}

// Where the columns are the point: the title starts after the banner's own
// indent, and every placeholder starts in column 35.
TEST_F(TextsTest, HelpColumnsLineUp) {
  // Columns are counted in bytes from the start of a line, and colour codes would shift them.
  setColorEnabled(false);
  const std::string help = helpMessage(config::kSettingHelpLines);
  // The leading newline makes the count exact: 10 spaces of banner indent plus 19 of the body. For
  // the about text below it is 13 plus 18.
  EXPECT_NE(help.find("\n" + std::string(29, ' ') + "Tez Log Rotation Utility"), std::string::npos);
  EXPECT_NE(aboutMessage().find("\n" + std::string(31, ' ') + "Tez Log Rotation Utility"), std::string::npos);
  int optionLines = 0;
  for (std::string_view line : splitLines(help)) {
    // Six spaces and two dashes pick out the option lines; the examples are indented by four, and
    // the continuation line of OverlapPolicy has no dashes.
    if (!line.starts_with("      --")) continue;
    ++optionLines;
    SCOPED_TRACE(std::string(line));
    // Fatal, since the checks below read up to index 34.
    ASSERT_GT(line.size(), 34u);
    // Index 32 is the last leader dot and 33 the space after it. For --config that is 6 spaces, 8
    // characters, a space and 18 dots, 33 in all; --PostCompressDeleteDays takes 24 characters and
    // so has only 2 dots.
    EXPECT_EQ(line.substr(32, 2), ". ");
    EXPECT_NE(line[34], ' ');
  }
  // Proves that the loop did meet the option lines; adding or removing an option in the help means
  // changing this number.
  EXPECT_EQ(optionLines, 32);
}

}  // namespace
}  // namespace tez::console
