#include "run/stop_handler.h"

#include <thread>

#include "base/log.h"
#include "console/color.h"
#include "console/output.h"
#include "platform/signals.h"

namespace tez::run {

void startSignalWatcher(std::stop_source stopContext, StopHandlerOptions options) {
  platform::blockStopSignals();
  std::thread([stopContext, options = std::move(options)]() mutable {
    // Only the first signal is handled; later ones stay blocked and pending.
    platform::waitForStopSignal();
    logMessage(" [Interrupted]  Program terminated by user/signal");
    console::writeOut(console::paint(console::kColorRed, "\n\n\n [✖ Interrupted]  Program terminated by signal\n") +
                      "\n");
    stopContext.request_stop();

    std::this_thread::sleep_for(options.grace);

    logMessage(" [Force Exit]  Graceful shutdown timed out.");
    console::writeErr(console::paint(console::kColorRed, "\n\n [✖ Force Exit ]  Graceful shutdown timed out.\n") +
                      "\n");
    if (options.beforeForcedExit) options.beforeForcedExit();
    // Give the log its last lines (bounded), then end without clean-up.
    flushLogQueue();
    platform::exitImmediately(1);
  }).detach();
}

}  // namespace tez::run
