// SPDX-License-Identifier: Apache-2.0
// A rotation run of the real binary with its standard output on a
// pseudo-terminal, as in a terminal window: colour, the progress bar and the
// messages printed above it, checked in the bytes the terminal got.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "console/layout.h"
#include "support/run_binary.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace tez::testing {
namespace {

namespace fs = std::filesystem;
constexpr auto kDay = std::chrono::hours(24);

// A run on a real terminal of 120 by 40 that says it draws colour.
RunResult runOnTerminal(const Sandbox& box, std::vector<std::string> args) {
  RunOptions options = box.options(std::move(args));
  options.env["TERM"] = "xterm-256color";
  options.terminal = TerminalSize{120, 40};
  return runBinary(options);
}

// The count a progress bar draw shows ("  53% [████…] 16/30 [0s:0s]",
// colour codes and the trailing blanks that cover a longer earlier draw
// aside), or nothing when the piece is not a bar of `total` 60 cells wide.
std::optional<int> barCount(std::string_view draw, int total) {
  static const std::regex bar(R"(^ *(\d{1,3})% \[(?:█){60}\] (\d+)/(\d+)(?: \[[^\]]*\])? *$)");
  const std::string plain = stripANSI(draw);
  std::smatch match;
  if (!std::regex_match(plain, match, bar) || std::stoi(match[3].str()) != total) return std::nullopt;
  const int count = std::stoi(match[2].str());
  if (std::stoi(match[1].str()) != count * 100 / total) return std::nullopt;
  return count;
}

// Shows the codes and carriage returns of terminal output in a failure.
std::string visible(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\033') {
      out += "\\e";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

TEST(TerminalRun, ColourProgressBarAndMessagesAboveIt) {
  Sandbox box;
  constexpr int kFiles = 30;
  std::vector<std::string> names;
  std::string contents;
  for (int i = 0; i < kFiles; ++i) {
    names.push_back(fmt::format("app{:02}.log", i));
    const std::string text = fmt::format("line {}\n", i);  // 7 bytes, or 8 from 10 on: 230 in all
    writeFile(box.logs() / names.back(), text);
    setAge(box.logs() / names.back(), 5 * kDay);
    contents += text;
  }
  const std::string logs = box.logs().string();
  const RunResult result = runOnTerminal(box, {"-V", "--LogsDir=" + logs, "--CompressMethod=gzip", "--WorkerCount=1"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string& out = result.out;
  SCOPED_TRACE(visible(out));

  // The totals block in bold yellow, before the bar.
  const std::size_t totals =
      out.find("\033[1m\033[33m          ⚠   Total files to process: 30, total size: 230 bytes  ⚠ \033[0m\n");
  ASSERT_NE(totals, std::string::npos);

  // From the first draw of the bar to its full one, the bar owns the line:
  // every other piece clears it first ("\r\033[K") and is one whole message
  // line, and the bar is drawn again right after it.
  const std::size_t firstDraw = out.find("\r   0% ", totals);
  ASSERT_NE(firstDraw, std::string::npos);
  const std::string full = "\r 100% \033[1m\033[33m[\033[0m\033[1m\033[32m" + console::repeat("█", 60) +
                           "\033[0m\033[1m\033[33m]\033[0m 30/30";
  const std::size_t fullDraw = out.find(full, firstDraw);
  ASSERT_NE(fullDraw, std::string::npos) << "the bar ends full, in colour";
  EXPECT_EQ(out.find("\r 100%", fullDraw + 1), std::string::npos) << "drawn full once";

  std::vector<std::string> messages;
  int lastCount = 0;
  int draws = 0;
  bool drawnSinceMessage = false;
  const std::string_view drawn = std::string_view(out).substr(firstDraw + 1, fullDraw - firstDraw - 1);
  for (std::string_view piece : splitLines(drawn, '\r')) {
    if (piece.starts_with("\033[K")) {
      EXPECT_TRUE(drawnSinceMessage) << "a message above the bar is followed by the bar again";
      ASSERT_TRUE(piece.ends_with("\n")) << visible(piece);
      piece.remove_prefix(3);
      piece.remove_suffix(1);
      EXPECT_EQ(piece.find('\n'), std::string_view::npos) << visible(piece);
      messages.emplace_back(piece);
      drawnSinceMessage = false;
      continue;
    }
    const auto count = barCount(piece, kFiles);
    ASSERT_TRUE(count) << "neither a bar draw nor a cleared line: " << visible(piece);
    EXPECT_GE(*count, lastCount) << "the count never goes back";
    lastCount = *count;
    ++draws;
    drawnSinceMessage = true;
  }
  EXPECT_GE(draws, 1 + kFiles) << "the first draw and one after each message";

  std::vector<std::string> expected;
  for (int i = 0; i < kFiles; ++i) {
    expected.push_back(fmt::format("  📦  Compressed: {}/{}  (age: 5 days, size: {} bytes)", logs, names[i],
                                   i < 10 ? 7 : 8));
  }
  EXPECT_EQ(messages, expected);

  // After the full bar: a new line, then the summary in green.
  const std::size_t summary =
      out.find("\033[32m\n [ ✔  Summary ]  No compression/deletion errors occurred.\033[0m\n", fullDraw);
  ASSERT_NE(summary, std::string::npos);
  const std::size_t barEnd = fullDraw + full.size();
  const std::string_view afterBar = std::string_view(out).substr(barEnd, summary - barEnd);
  EXPECT_EQ(afterBar.find('\r'), std::string_view::npos) << "nothing draws over the finished bar";
  EXPECT_NE(afterBar.find('\n'), std::string_view::npos) << "the summary starts on a line of its own";

  // The files are compressed on disk: only the copies are left, whole.
  std::vector<std::string> decompress = {"gzip", "-dc"};
  for (const auto& name : names) {
    EXPECT_FALSE(fs::exists(box.logs() / name)) << name;
    decompress.push_back((box.logs() / (name + ".gz")).string());
  }
  const RunResult decoded = runProgram(decompress, box.options({}));
  EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
  EXPECT_EQ(decoded.out, contents);
}

// With colour off the terminal gets no escape code at all, cursor codes
// included: a message above the bar covers the bar's line with spaces, and
// the bar shows its empty part as "░".
TEST(TerminalRun, ColourOffWritesNoCodesAboveTheBar) {
  Sandbox box;
  constexpr int kFiles = 12;
  std::vector<std::string> expected;
  const std::string logs = box.logs().string();
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = fmt::format("app{:02}.log", i);
    writeFile(box.logs() / name, "line\n");
    setAge(box.logs() / name, 5 * kDay);
    expected.push_back(fmt::format("  📦  Compressed: {}/{}  (age: 5 days, size: 5 bytes)", logs, name));
  }
  const RunResult result =
      runOnTerminal(box, {"-V", "--no-color", "--LogsDir=" + logs, "--CompressMethod=gzip", "--WorkerCount=1"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string& out = result.out;
  SCOPED_TRACE(visible(out));
  EXPECT_EQ(out.find('\033'), std::string::npos) << "no colour and no cursor code";

  // Between the first draw and the full one each message follows a run of
  // spaces that covers the bar, and the bar is drawn again after it.
  const std::size_t firstDraw = out.find("\r   0% [");
  ASSERT_NE(firstDraw, std::string::npos);
  const std::size_t fullDraw = out.find("\r 100% [" + console::repeat("█", 60) + "] 12/12", firstDraw);
  ASSERT_NE(fullDraw, std::string::npos);
  static const std::regex plainBar(R"(^ *\d{1,3}% \[(?:█|░){60}\] \d+/12(?: \[[^\]]*\])? *$)");
  std::vector<std::string> messages;
  bool covered = false;
  const std::string_view drawn = std::string_view(out).substr(firstDraw + 1, fullDraw - firstDraw - 1);
  for (const std::string_view piece : splitLines(drawn, '\r')) {
    if (!piece.empty() && piece.find_first_not_of(' ') == std::string_view::npos) {
      covered = true;
    } else if (piece.ends_with("\n")) {
      EXPECT_TRUE(covered) << "the bar's line is covered before a message: " << visible(piece);
      messages.emplace_back(piece.substr(0, piece.size() - 1));
      covered = false;
    } else {
      EXPECT_TRUE(std::regex_match(std::string(piece), plainBar)) << "not a bar draw: " << visible(piece);
    }
  }
  EXPECT_EQ(messages, expected);
}

}  // namespace
}  // namespace tez::testing
