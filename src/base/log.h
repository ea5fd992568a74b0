// SPDX-License-Identifier: Apache-2.0
// The logging face every module calls. The application log system (applog)
// installs itself behind it when it starts and removes itself at shutdown;
// until then, and afterwards, messages go to standard error as fallback
// lines "[<stamp> Fallback]: <text>". Nothing here ever blocks on the disk.
#pragma once

#include <cstddef>
#include <string_view>

namespace tez {

// Lines a run's log queue holds before a message falls back to standard
// error; the run's log system is made with this size.
inline constexpr std::size_t kRunLogQueueLines = 200;
// The lines the action workers together may queue before they wait for the
// queue to drain: a quarter of it stays for the main sequence and the
// rotation, so no worker's line falls back to standard error.
inline constexpr std::size_t kWorkerLogLinesInFlight = kRunLogQueueLines * 3 / 4;

// What the application log system provides behind the face. The object must
// outlive every call that may reach it (the log system is process-wide).
class LogBackend {
 public:
  virtual ~LogBackend() = default;
  // Queues the message without waiting; the backend itself falls back to
  // standard error when it cannot take it (queue full, shut down).
  virtual void log(std::string_view message) = 0;
  // Waits, bounded, until everything queued before the call is written.
  virtual void flush() = 0;
};

// Installs (or, with nullptr, removes) the backend. Thread-safe.
void installLogBackend(LogBackend* backend);

// Queues a message for the application log; colour codes are removed.
void logMessage(std::string_view message);

// The tags that open the application log's lines, with the two spaces
// after them: " [ Info   ]  " and kin.
enum class LogTag { error, warning, info, success, notice, stopped, test, summary };
constexpr std::string_view logTagText(LogTag tag) {
  switch (tag) {
    case LogTag::error: return " [ Error  ]  ";
    case LogTag::warning: return " [ Warning]  ";
    case LogTag::info: return " [ Info   ]  ";
    case LogTag::success: return " [ Success]  ";
    case LogTag::notice: return " [ Notice ]  ";
    case LogTag::stopped: return " [ Stopped]  ";
    case LogTag::test: return " [ TEST   ]  ";
    case LogTag::summary: return " [ Summary]  ";
  }
  return {};
}
// Queues the tag and the text as one message.
void logTagged(LogTag tag, std::string_view text);
// Queues the message only while the application log runs: a routine line
// of work that outlives the log (its own backups' compression at the end
// of a run) is not worth standard error's fallback lines.
void logTaggedWhileOpen(LogTag tag, std::string_view text);
// Waits until the application log has written what was queued before the
// call (bounded); returns at once when no log system runs.
void flushLogQueue();
// Writes the message to standard error as fallback lines, one per "\n"
// piece, each "[<stamp> Fallback]: <piece>\n"; colour codes are removed.
void fallbackLogMessage(std::string_view message);

}  // namespace tez
