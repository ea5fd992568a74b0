// SPDX-License-Identifier: Apache-2.0
#include "run/stop_handler.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "base/log.h"
#include "platform/signals.h"
#include "report/messages.h"

namespace tez::run {
namespace {

enum class RunEnd { open, ordinary, forced };

// The run's end, claimed once by the main sequence or by the stop handler.
std::atomic<RunEnd> runEnd{RunEnd::open};

bool claim(RunEnd end) {
  RunEnd expected = RunEnd::open;
  return runEnd.compare_exchange_strong(expected, end) || expected == end;
}

}  // namespace

bool claimOrdinaryEnd() { return claim(RunEnd::ordinary); }

void awaitForcedExit() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void startSignalWatcher(std::stop_source stopContext, StopHandlerOptions options) {
  platform::blockStopSignals();
  std::thread([stopContext = std::move(stopContext), options = std::move(options)]() mutable {
    // Only the first signal is handled; later ones stay blocked and pending.
    platform::waitForStopSignal();
    report::reportInterrupted();
    stopContext.request_stop();

    std::this_thread::sleep_for(options.grace);
    // Execution ended within the grace: the run ends on its own.
    if (!claim(RunEnd::forced)) return;

    report::reportForcedExit();
    if (options.beforeForcedExit) options.beforeForcedExit();
    // Give the log its last lines (bounded), then end without clean-up.
    flushLogQueue();
    platform::exitImmediately(1);
  }).detach();
}

}  // namespace tez::run
