// SPDX-License-Identifier: Apache-2.0
// Stop requests on Windows come from the console: Ctrl+C and Ctrl+Break
// stand for the interrupt signal; closing the console window, logging off
// and shutting down for the termination signal. The console handler runs on
// a thread of the system's; it only records the event and wakes the one
// watcher thread, which does the work.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "platform/signals.h"

namespace tez::platform {
namespace {

// The one event the handler and the watcher share; made before the handler
// is installed and never destroyed, as the handler may run at any time.
struct StopEvent {
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> signal{0};
};

StopEvent& stopEvent() {
  static StopEvent* const shared = new StopEvent;  // never freed: see above
  return *shared;
}

BOOL WINAPI onConsoleEvent(DWORD type) {
  StopEvent& stop = stopEvent();
  const bool termination = type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
  int expected = 0;
  stop.signal.compare_exchange_strong(expected, termination ? SIGTERM : SIGINT);
  ::SetEvent(stop.event);
  // For a closing window the system ends the process as soon as the
  // handler returns: hold it here so the run can stop in order (the system
  // allows a few seconds before it ends the process anyway).
  if (termination) ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void blockStopSignals() {
  (void)stopEvent();
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

int waitForStopSignal() {
  StopEvent& stop = stopEvent();
  ::WaitForSingleObject(stop.event, INFINITE);
  return stop.signal.load();
}

void exitImmediately(int code) {
  // At once: no destructors, no atexit, no library shutdown that could wait
  // for a lock another thread holds.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  std::_Exit(code);
}

}  // namespace tez::platform
