// SPDX-License-Identifier: Apache-2.0
// The terminal progress bar of a run's execution. It draws on standard output
// only when that is a terminal, one write per draw, and serialises its own
// updates; it never prints a newline, so the caller ends the bar's line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "platform/terminal.h"

namespace tez::console {

// Everything one drawing of the bar depends on.
struct ProgressView {
  std::int64_t current = 0;
  std::int64_t total = 0;
  std::chrono::nanoseconds elapsed{0};
  bool color = false;
  std::optional<int> columns;  // the terminal's width, when known
  // Visible width of the line drawn before; the new line is padded with
  // spaces to cover what would remain of it.
  std::size_t previousWidth = 0;
};

struct ProgressLine {
  std::string text;
  std::size_t width = 0;  // visible columns, padding not counted
};

inline constexpr int kProgressBarWidth = 60;

// The bar's line: "\r", the percentage in 4 columns and "%", the bar between
// "[" and "]", "current/total", and until full " [elapsed:remaining]". When
// the terminal is narrower, the bar shrinks, then the times, the bar and the
// count are left out, so the line never reaches the last column.
ProgressLine renderProgressLine(const ProgressView& view);

// "4s", "2m05s", "1h02m03s"; whole seconds, truncated.
std::string formatProgressDuration(std::chrono::nanoseconds span);

class ProgressBar {
 public:
  // Draws the bar at 0 % at once (when standard output is a terminal).
  explicit ProgressBar(std::int64_t total);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Advances by n (held at the total). Redraws at most about 15 times a
  // second, but always when the bar becomes full.
  void add(std::int64_t n = 1);
  // Sets the bar full and draws it; finishing a full bar again changes
  // nothing.
  void finish();
  // Prints a line above the bar: the bar's line is cleared, the message
  // takes it and the bar is drawn again below, all in one write. Messages
  // stack up and scroll like ordinary lines, also at the bottom of the
  // screen. Without a terminal the message is written as a plain line.
  void printAbove(std::string_view message);
  // The same for whole lines (ending with a newline) bound for either
  // stream; lines for standard error are written between the clearing of
  // the bar's line and its drawing again. False when the write failed.
  bool printAbove(platform::StdStream stream, std::string_view lines);

 private:
  void drawLocked(std::chrono::steady_clock::time_point now) REQUIRES(lock_);

  Mutex lock_;
  const std::int64_t total_;
  std::int64_t current_ GUARDED_BY(lock_) = 0;
  const bool drawing_;
  const std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_ GUARDED_BY(lock_);
  bool drawnFull_ GUARDED_BY(lock_) = false;
  std::size_t lastWidth_ GUARDED_BY(lock_) = 0;  // visible width of the last line drawn
};

}  // namespace tez::console
