// SPDX-License-Identifier: Apache-2.0
#include "console/progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>

#include "console/color.h"
#include "console/layout.h"
#include "console/output.h"
#include "platform/terminal.h"

namespace tez::console {
namespace {

// Turns a progress count into one line of terminal text and keeps that line current on standard
// output. add and finish update the count and printAbove puts messages over the bar; all three
// hold the bar's lock while they change state and write. Their drawing goes through
// renderProgressLine, which works from a ProgressView alone and returns the text with its visible
// width. That width is stored so that the next draw, or the next message, can cover what the line
// left behind.
constexpr std::string_view kFilledCodes = kBoldGreen;
constexpr std::string_view kEmptyCodes = kBoldWhite;
constexpr std::string_view kEdgeCodes = kBoldYellow;
constexpr std::string_view kCell = "█";
// Without colour the empty part needs a shape of its own to be told apart.
constexpr std::string_view kPlainEmptyCell = "░";
// Below this many cells a bar says too little to be worth its room.
constexpr int kMinimumCells = 10;
constexpr auto kRedrawInterval = std::chrono::nanoseconds(std::chrono::seconds(1)) / 15;

// Colour comes in as a flag, not from the global switch, so rendering depends on the view alone.
// Empty text gets no codes, as for the filled part at 0 %.
std::string colored(bool color, std::string_view codes, std::string_view text) {
  if (!color || text.empty()) return std::string(text);
  return std::string(codes) + std::string(text) + std::string(kColorReset);
}

}  // namespace

std::string formatProgressDuration(std::chrono::nanoseconds span) {
  const auto seconds = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(span).count());
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m{:02}s", seconds / 60, seconds % 60);
  return fmt::format("{}h{:02}m{:02}s", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

ProgressLine renderProgressLine(const ProgressView& view) {
  const std::int64_t total = std::max<std::int64_t>(view.total, 0);
  const std::int64_t current = std::clamp<std::int64_t>(view.current, 0, total);
  // A total of 0 counts as full, and share then returns 100 for the percentage.
  const bool full = current >= total;
  // Integer shares, so 29 of 100 is 29 %, never 28.
  const auto share = [&](std::int64_t whole) { return total == 0 ? whole : whole * current / total; };

  const std::string percent = fmt::format("{:4}%", share(100));
  std::string count = fmt::format(" {}/{}", current, total);
  std::string times;
  if (!full) {
    std::string remaining = "?";
    if (current > 0) {
      // Assumes the pace so far holds: 20 of 100 done in 10 s leaves 10 * 80 / 20 = 40 s.
      const double left = static_cast<double>(view.elapsed.count()) * static_cast<double>(total - current) /
                          static_cast<double>(current);
      // Held below the largest span: an early estimate of a huge plan can exceed it.
      remaining = formatProgressDuration(std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(left, 9e18))));
    }
    times = fmt::format(" [{}:{}]", formatProgressDuration(view.elapsed), remaining);
  }

  // Everything here is one column per byte except the cells.
  const long budget = view.columns ? std::max(*view.columns - 1, 0) : LONG_MAX;
  // The 3 is the space and two brackets. With 80 columns, 29 of 100 and " [4s:9s]", 5 + 7 + 8 + 3
  // = 23 leaves 79 - 23 = 56 cells, of which share fills 16.
  const auto cellsThatFit = [&] {
    const long rest = static_cast<long>(percent.size() + count.size() + times.size()) + 3;
    return std::min<long>(kProgressBarWidth, budget - rest);
  };
  long cells = cellsThatFit();
  // Dropping the times frees room, so the cells are counted again before the bar itself is given
  // up.
  if (cells < kMinimumCells && !times.empty()) {
    times.clear();
    cells = cellsThatFit();
  }
  if (cells < kMinimumCells) cells = -1;  // no bar at all
  if (cells < 0 && static_cast<long>(percent.size() + count.size()) > budget) count.clear();

  std::string text = "\r";
  std::size_t width = 0;
  if (static_cast<long>(percent.size()) > budget) {
    // Too narrow even for the percentage column: the bare figure, or nothing.
    const std::string_view bare = trimSpace(percent);
    if (static_cast<long>(bare.size()) <= budget) {
      text += bare;
      width = bare.size();
    }
  } else {
    text += percent;
    width = percent.size() + count.size() + times.size();
    if (cells >= 0) {
      const auto filled = static_cast<int>(share(cells));
      const auto empty = static_cast<int>(cells) - filled;
      text += " " + colored(view.color, kEdgeCodes, "[");
      text += colored(view.color, kFilledCodes, repeat(kCell, filled));
      text += colored(view.color, kEmptyCodes, repeat(view.color ? kCell : kPlainEmptyCell, empty));
      text += colored(view.color, kEdgeCodes, "]");
      width += static_cast<std::size_t>(cells) + 3;
    }
    text += count;
    text += times;
  }

  std::size_t cover = view.previousWidth;
  // Capped at the budget, so after the terminal has narrowed the padding does not reach its last
  // column.
  if (view.columns) cover = std::min(cover, static_cast<std::size_t>(budget));
  if (cover > width) text += std::string(cover - width, ' ');
  return {std::move(text), width};
}

ProgressBar::ProgressBar(std::int64_t total)
    : total_(std::max<std::int64_t>(total, 0)),
      drawing_(platform::isTerminal(platform::StdStream::out)),
      start_(std::chrono::steady_clock::now()) {
  if (!drawing_) return;
  const MutexLock guard(lock_);
  drawLocked(start_);
}

void ProgressBar::add(std::int64_t n) {
  if (n <= 0) return;
  const MutexLock guard(lock_);
  // Compares the room left instead of the sum, so a huge n cannot overflow: at 95 of 100, adding
  // 10 meets 5 <= 10 and stops at 100.
  current_ = total_ - current_ <= n ? total_ : current_ + n;
  if (!drawing_) return;
  const auto now = std::chrono::steady_clock::now();
  if (current_ >= total_) {
    // The full bar skips the redraw interval, or the last step could stay unseen; drawnFull_ stops
    // repeats.
    if (!drawnFull_) drawLocked(now);
  } else if (now - lastDraw_ >= kRedrawInterval) {
    drawLocked(now);
  }
}

void ProgressBar::finish() {
  const MutexLock guard(lock_);
  current_ = total_;
  if (drawing_ && !drawnFull_) drawLocked(std::chrono::steady_clock::now());
}

void ProgressBar::printAbove(std::string_view message) {
  (void)printAbove(platform::StdStream::out, std::string(message) + "\n");
}

bool ProgressBar::printAbove(platform::StdStream stream, std::string_view lines) {
  const MutexLock guard(lock_);
  if (!drawing_) return platform::writeAll(stream, lines);
  // The bar's line is erased with a cursor code only when colour is on and
  // the terminal reads codes; otherwise spaces cover it, so a run with
  // colour off writes no escape code at all.
  const bool color = colorEnabled();
  std::string clear = "\r";
  if (color && platform::interpretsCodes(platform::StdStream::out)) {
    clear += kEraseToLineEnd;
  } else {
    // lastWidth_ spaces blank the old line and the second return goes back to its start.
    clear += std::string(lastWidth_, ' ') + "\r";
  }
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  // The previous width is 0 because the old line is already cleared; drawLocked passes lastWidth_
  // instead, as it overwrites in place.
  const ProgressView view{current_, total_, elapsed, color, platform::columnCount(), 0};
  const ProgressLine line = renderProgressLine(view);
  lastWidth_ = line.width;
  if (stream == platform::StdStream::out) return platform::writeAll(stream, clear + std::string(lines) + line.text);
  (void)platform::writeAll(platform::StdStream::out, clear);
  // Only this write decides the result; failures of the two bar writes around it are ignored.
  const bool written = platform::writeAll(stream, lines);
  (void)platform::writeAll(platform::StdStream::out, line.text);
  return written;
}

void ProgressBar::drawLocked(std::chrono::steady_clock::time_point now) {
  const ProgressView view{current_, total_, now - start_, colorEnabled(), platform::columnCount(), lastWidth_};
  const ProgressLine line = renderProgressLine(view);
  platform::writeAll(platform::StdStream::out, line.text);
  lastWidth_ = line.width;
  lastDraw_ = now;
  if (current_ >= total_) drawnFull_ = true;
}

}  // namespace tez::console
