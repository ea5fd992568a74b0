// SPDX-License-Identifier: Apache-2.0
// The console's one owner: every line for standard output or standard
// error, from any thread, goes through here. Each message is built as one
// string and written with one write call, so lines never interleave half
// way; while a progress bar is drawn, a whole line goes above it and the bar
// is drawn again below.
#pragma once

#include <memory>
#include <string_view>

namespace tez::console {

class ProgressBar;

// False when the write failed (for example a closed pipe).
bool writeOut(std::string_view text);
bool writeErr(std::string_view text);

// Sends everything writeOut writes to standard error from now on, so that
// standard output carries only the document of writeDocument. Set once at
// start-up, before any thread starts, and never undone.
void sendReportToStandardError();
// Writes a machine-readable document as it is to standard output, with no
// bar or colour handling; false when the write failed.
bool writeDocument(std::string_view text);

// Shows the bar as the screen's last line for the object's lifetime: the
// whole lines written meanwhile go above it. One bar at a time.
class BarOnScreen {
 public:
  explicit BarOnScreen(std::shared_ptr<ProgressBar> bar);
  ~BarOnScreen();
  BarOnScreen(const BarOnScreen&) = delete;
  BarOnScreen& operator=(const BarOnScreen&) = delete;
};

}  // namespace tez::console
