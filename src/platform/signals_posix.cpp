// SPDX-License-Identifier: Apache-2.0
#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace tez::platform {
namespace {
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}
}  // namespace

void blockStopSignals() {
  const sigset_t set = stopSignals();
  // A blocked signal stays pending until sigwait takes it; unblocked, its default action would end
  // the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int waitForStopSignal() {
  const sigset_t set = stopSignals();
  int received = 0;
  // sigwait reports failure through its return value, and received is meaningful only after zero,
  // so any other result waits again.
  while (sigwait(&set, &received) != 0) {
  }
  return received;
}

void exitImmediately(int code) { _exit(code); }

}  // namespace tez::platform
