// SPDX-License-Identifier: Apache-2.0
#include "console/output.h"

#include "base/check.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "console/progress.h"
#include "platform/terminal.h"

namespace tez::console {
namespace {

// The bar on screen, if any. A writer takes its own reference, so the bar
// outlives a line that is being printed above it while it is taken off.
Mutex barLock;
std::shared_ptr<ProgressBar> barOnScreen GUARDED_BY(barLock);

// Whether writeOut goes to standard error: written once before threads
// start, read afterwards.
bool reportOnStandardError = false;

std::shared_ptr<ProgressBar> currentBar() {
  const MutexLock guard(barLock);
  return barOnScreen;
}

}  // namespace

bool writeOut(std::string_view text) {
  if (reportOnStandardError) return writeErr(text);
  if (text.ends_with('\n')) {
    if (const auto bar = currentBar()) return bar->printAbove(platform::StdStream::out, text);
  }
  return platform::writeAll(platform::StdStream::out, text);
}

bool writeErr(std::string_view text) {
  if (text.ends_with('\n') && platform::isTerminal(platform::StdStream::err)) {
    if (const auto bar = currentBar()) return bar->printAbove(platform::StdStream::err, text);
  }
  return platform::writeAll(platform::StdStream::err, text);
}

void sendReportToStandardError() { reportOnStandardError = true; }

bool writeDocument(std::string_view text) { return platform::writeAll(platform::StdStream::out, text); }

BarOnScreen::BarOnScreen(std::shared_ptr<ProgressBar> bar) {
  const MutexLock guard(barLock);
  TEZ_ASSERT(barOnScreen == nullptr);  // one bar at a time
  barOnScreen = std::move(bar);
}

BarOnScreen::~BarOnScreen() {
  const MutexLock guard(barLock);
  barOnScreen.reset();
}

}  // namespace tez::console
