// SPDX-License-Identifier: Apache-2.0
#include "console/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/text.h"
#ifndef _WIN32
#include "console/child_run.h"
#endif
#include "console/color.h"
#include "console/layout.h"
#include "console/output.h"

namespace tez::console {
namespace {

using namespace std::chrono_literals;

// Terminal columns the text takes: code points once the colour codes and
// the carriage return are gone (every character the bar draws is one
// column wide).
std::size_t columnsOf(std::string_view text) {
  // Counts bytes, not glyphs: the text is UTF-8, so the loop adds one per byte that starts a code
  // point.
  std::size_t columns = 0;
  for (char c : stripANSI(text)) {
    // UTF-8 continuation bytes look like 10xxxxxx, so the mask 0xC0 yields 0x80 for them and they
    // are skipped. "█" is three bytes, E2 96 88, and adds one column.
    if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
  }
  return columns;
}

// Takes cell counts, not bytes. At full width the two counts add up to 60, as in cells(17, 43).
std::string cells(int filled, int empty) { return repeat("█", filled) + repeat("░", empty); }

TEST(RenderProgressLine, DrawsPercentBarCountAndTimes) {
  struct Case {
    const char* name;
    ProgressView view;
    std::string expected;
  };
  // The initialisers are current, total, elapsed time, colour switch, terminal columns (empty for
  // no limit) and the width of the previous draw. For 29 of 100, 60 * 29 / 100 = 17.4 gives 17
  // filled cells. For 1 of 4 after 3s, the three remaining units are expected to take 3 * 3s = 9s.
  // The full line is 74 columns wide, so a previous width of 82 needs 8 covering spaces.
  const Case cases[] = {
      {"blank bar", {0, 10, 0s, false, {}, 0}, "\r   0% [" + cells(0, 60) + "] 0/10 [0s:?]"},
      {"half way", {5, 10, 2s, false, {}, 0}, "\r  50% [" + cells(30, 30) + "] 5/10 [2s:2s]"},
      {"estimate scales the elapsed time", {1, 4, 3s, false, {}, 0}, "\r  25% [" + cells(15, 45) + "] 1/4 [3s:9s]"},
      {"shares are floored exactly", {29, 100, 0s, false, {}, 0}, "\r  29% [" + cells(17, 43) + "] 29/100 [0s:0s]"},
      {"full bar has no times", {10, 10, 7s, false, {}, 0}, "\r 100% [" + cells(60, 0) + "] 10/10"},
      {"beyond the total is held full", {12, 10, 7s, false, {}, 0}, "\r 100% [" + cells(60, 0) + "] 10/10"},
      {"empty total counts as full", {0, 0, 0s, false, {}, 0}, "\r 100% [" + cells(60, 0) + "] 0/0"},
      {"covers the longer line drawn before", {10, 10, 7s, false, {}, 82},
       "\r 100% [" + cells(60, 0) + "] 10/10" + std::string(8, ' ')},
      {"long runs", {1, 2, 3725s, false, {}, 0}, "\r  50% [" + cells(30, 30) + "] 1/2 [1h02m05s:1h02m05s]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(renderProgressLine(c.view).text, c.expected);
  }
}

TEST(RenderProgressLine, ColoursEachPartWhenColourIsOn) {
  // Bold comes before the colour in these pairs, and the comparison is byte for byte, so swapping
  // the two codes would fail.
  const std::string yellowBold = "\033[1m\033[33m", greenBold = "\033[1m\033[32m", whiteBold = "\033[1m\033[37m";
  const std::string reset = "\033[0m";
  // One third of 60 cells is 20 filled and 40 empty. With colour on, the empty part is also drawn
  // with "█" and told apart by its white, while the plain bar uses "░".
  EXPECT_EQ(renderProgressLine({1, 3, 1s, true, {}, 0}).text,
            "\r  33% " + yellowBold + "[" + reset + greenBold + repeat("█", 20) + reset + whiteBold +
                repeat("█", 40) + reset + yellowBold + "]" + reset + " 1/3 [1s:2s]");
  // An empty part is left out rather than drawn as a bare pair of codes.
  EXPECT_EQ(renderProgressLine({0, 3, 0s, true, {}, 0}).text,
            "\r   0% " + yellowBold + "[" + reset + whiteBold + repeat("█", 60) + reset + yellowBold + "]" + reset +
                " 0/3 [0s:?]");
}

TEST(RenderProgressLine, NarrowTerminalsShrinkThenDropParts) {
  struct Case {
    const char* name;
    int columns;
    std::string expected;
  };
  // The line must stay one column short of the terminal. The full line takes 81 columns, 21 of
  // them outside the bar, so 82 columns fit it whole. At 80 there are 79 usable, which leaves 58
  // cells, 29 of them filled. At 30 the times are dropped, and 29 - 13 = 16 cells remain for the
  // bar.
  const Case cases[] = {
      {"one column short shrinks the bar", 80, "\r  50% [" + cells(29, 29) + "] 5/10 [2s:2s]"},
      {"exactly enough keeps everything", 82, "\r  50% [" + cells(30, 30) + "] 5/10 [2s:2s]"},
      {"times go before the bar gets tiny", 30, "\r  50% [" + cells(8, 8) + "] 5/10"},
      {"then the bar", 20, "\r  50% 5/10"},
      {"then the count", 8, "\r  50%"},
      {"then the padding of the figure", 4, "\r50%"},
      {"no room at all", 1, "\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgressLine line = renderProgressLine({5, 10, 2s, false, c.columns, 0});
    EXPECT_EQ(line.text, c.expected);
    // The reported width has to be the drawn columns, without the carriage return, because it can
    // serve as the previous width of a later draw.
    EXPECT_EQ(line.width, columnsOf(line.text));
  }
}

TEST(RenderProgressLine, NeverReachesTheLastColumn) {
  const ProgressView states[] = {
      {0, 10, 0s, true, {}, 0},
      {5, 10, 2s, false, {}, 0},
      {10, 10, 9s, true, {}, 0},
      {123456, 999999, 3725s, true, {}, 0},
  };
  for (const ProgressView& state : states) {
    for (int columns = 1; columns <= 130; ++columns) {
      // A previous width of 200 exceeds every terminal width tried, so the covering spaces must be
      // cut to the terminal as well.
      for (std::size_t previous : {std::size_t{0}, std::size_t{200}}) {
        SCOPED_TRACE(::testing::Message() << state.current << "/" << state.total << " in " << columns
                                          << " columns after " << previous);
        ProgressView view = state;
        view.columns = columns;
        view.previousWidth = previous;
        const ProgressLine line = renderProgressLine(view);
        ASSERT_TRUE(line.text.starts_with("\r"));
        // Filling the last column can make a terminal wrap, after which "\r" would no longer
        // return to the start of the bar. With one column the limit is 0, so nothing but the
        // carriage return may be drawn.
        EXPECT_LE(columnsOf(line.text), static_cast<std::size_t>(columns - 1));
      }
    }
  }
}

TEST(FormatProgressDuration, WholeSecondsMinutesAndHours) {
  struct Case {
    std::chrono::nanoseconds span;
    const char* expected;
  };
  // Fractions are cut, so 59s + 999ms stays "59s", and a negative span shows as "0s". Minutes and
  // seconds get two digits once a larger unit stands before them, and hours grow past 24 without
  // turning into days.
  const Case cases[] = {
      {0s, "0s"},           {999ms, "0s"},         {59s + 999ms, "59s"}, {60s, "1m00s"},
      {3599s, "59m59s"},    {3600s, "1h00m00s"},   {-5s, "0s"},          {100h + 1s, "100h00m01s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(formatProgressDuration(c.span), c.expected);
  }
}

#ifndef _WIN32
// The bar on real terminals and files, each case in a forked child with its
// own streams.
using testing::CaptureTarget;
using testing::runInChild;
using testing::Sink;

// The last line drawn, without the spaces that cover an earlier longer one.
std::string_view lastDraw(std::string_view out) {
  const std::size_t start = out.rfind('\r');
  if (start == std::string_view::npos) return {};
  out.remove_prefix(start);
  // The view starts with the carriage return here, so the search finds at least that character and
  // the length is 1 or more.
  return out.substr(0, out.find_last_not_of(' ') + 1);
}

TEST(ProgressBar, DrawsOnATerminalFromBlankToFullOnce) {
  const auto run = runInChild(Sink::terminal, Sink::file, {}, [] {
    setColorEnabled(false);
    ProgressBar bar(3);
    for (int i = 0; i < 3; ++i) bar.add(1);
    // The "|" marks cut the output into stages, so the checks below can tell which call drew what.
    writeOut("|");
    bar.finish();  // already full: nothing more
    ProgressBar second(5);
    second.add(2);
    writeOut("|");
    second.finish();
    writeOut("|");
    second.finish();
    return std::string();
  });
  const auto pieces = splitLines(run.out, '|');
  // Three marks give four pieces: the first bar, the blank second bar, its finish, and whatever
  // the repeated finish adds. A failed count must stop the test, since the pieces are indexed
  // next.
  ASSERT_EQ(pieces.size(), 4u) << run.out;
  EXPECT_TRUE(pieces[0].starts_with("\r   0% [" + cells(0, 60) + "] 0/3 [0s:?]")) << pieces[0];
  EXPECT_EQ(lastDraw(pieces[0]), "\r 100% [" + cells(60, 0) + "] 3/3");
  // Starting with the second bar's blank draw also shows that finish() on the full first bar wrote
  // nothing, as that call came right after the mark.
  EXPECT_TRUE(pieces[1].starts_with("\r   0% [" + cells(0, 60) + "] 0/5 [0s:?]")) << pieces[1];
  EXPECT_EQ(lastDraw(pieces[2]), "\r 100% [" + cells(60, 0) + "] 5/5");
  EXPECT_EQ(pieces[2].find('\r'), pieces[2].rfind('\r'));  // one draw: the final one
  EXPECT_EQ(pieces[3], "");
  // The bar leaves the cursor on its own line; a line break is up to the caller.
  EXPECT_EQ(run.out.find('\n'), std::string::npos);
  EXPECT_EQ(run.err, "");
}

TEST(ProgressBar, StaysSilentWhenOutputIsNotATerminal) {
  const auto run = runInChild(Sink::file, Sink::file, {}, [] {
    ProgressBar bar(4);
    bar.add(3);
    bar.finish();
    return std::string();
  });
  EXPECT_EQ(run.out, "");
}

TEST(ProgressBar, FitsANarrowTerminal) {
  CaptureTarget out = CaptureTarget::terminal(30), err = CaptureTarget::tempFile();
  const auto run = runInChild(out, err, {}, [] {
    setColorEnabled(true);
    ProgressBar bar(7);
    // There is no finish() here: the adds alone bring the bar to 7 of 7, and that must be enough
    // for the full draw.
    for (int i = 0; i < 7; ++i) bar.add(1);
    return std::string();
  });
  const auto draws = splitLines(run.out, '\r');
  ASSERT_GE(draws.size(), 3u);  // "" before the first "\r", the blank and the full bar
  for (std::string_view draw : draws) EXPECT_LE(columnsOf(draw), 29u) << draw;
  EXPECT_TRUE(lastDraw(run.out).ends_with(" 7/7")) << run.out;
}

TEST(ProgressBar, LimitsRedrawsUnderManyConcurrentUpdates) {
  CaptureTarget out = CaptureTarget::terminal(120), err = CaptureTarget::tempFile();
  const auto run = runInChild(out, err, {}, [] {
    setColorEnabled(false);
    // The clock starts before the bar exists and is read after the bar and its workers are gone,
    // so the measured time covers every draw and the upper limit below is fair.
    const auto start = std::chrono::steady_clock::now();
    {
      ProgressBar bar(40000);
      // Declared after the bar, so it is destroyed first: the jthreads join there, and no worker
      // can touch a bar that is already gone.
      std::vector<std::jthread> workers;
      for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&bar] {
          for (int i = 0; i < 10000; ++i) bar.add(1);
        });
      }
    }
    const auto spent = std::chrono::steady_clock::now() - start;
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count());
  });
  const long spentMs = std::stol(run.report);
  std::size_t draws = 0;
  for (char c : run.out) draws += c == '\r' ? 1 : 0;
  // The first and the final draw, plus at most one per fifteenth of a second.
  EXPECT_GE(draws, 2u);
  // The division rounds down, and the third allowed draw makes up for it. A run of 200 ms allows 3
  // + 200 * 15 / 1000 = 6 draws.
  EXPECT_LE(draws, 3u + static_cast<std::size_t>(spentMs * 15 / 1000));
  EXPECT_EQ(lastDraw(run.out), "\r 100% [" + cells(60, 0) + "] 40000/40000");
  EXPECT_EQ(run.out.find("\r 100%"), run.out.rfind("\r 100%"));  // drawn full once
  EXPECT_EQ(run.err, "");
}

#endif

}  // namespace
}  // namespace tez::console
