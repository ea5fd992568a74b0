// SPDX-License-Identifier: Apache-2.0
// The stop handler: one thread receives the interrupt, termination and
// hang-up signals, reports the interruption, cancels the stop request and,
// if the run has not ended five seconds later, ends the process with exit
// code 1 after removing the partial outputs still being written.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

namespace tez::run {

struct StopHandlerOptions {
  std::chrono::milliseconds grace{5000};
  // Runs just before the forced exit (removes partial compressed copies).
  std::function<void()> beforeForcedExit;
};

// Blocks the stop signals in the calling thread (and so in every thread
// started afterwards) and starts the watcher. The watcher is never waited
// for: the process ends with the main sequence.
void startSignalWatcher(std::stop_source stopContext, StopHandlerOptions options);

// Exactly one of a run's two ends happens: its own, with the summary and
// the clean-up, or the forced exit. The main sequence claims its own end
// once execution is over. False means the forced exit has begun (it may be
// removing partial copies and flushing the log): the caller must then do
// nothing more and wait for it, or a run ending with code 1 could also have
// run its clean-up.
bool claimOrdinaryEnd();
[[noreturn]] void awaitForcedExit();

}  // namespace tez::run
