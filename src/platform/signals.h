// SPDX-License-Identifier: Apache-2.0
// The stop signals (interrupt, termination, hang-up), received by one thread
// with sigwait instead of an asynchronous handler. blockStopSignals must run
// before any thread starts, so every thread inherits the mask.
#pragma once

namespace tez::platform {

void blockStopSignals();
// Waits until one of the stop signals arrives and returns its number.
int waitForStopSignal();
// Ends the process at once with the code: no destructors, no atexit.
[[noreturn]] void exitImmediately(int code);

}  // namespace tez::platform
