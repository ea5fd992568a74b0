// SPDX-License-Identifier: Apache-2.0
// The asynchronous application log: a bounded queue that callers fill
// without ever waiting, and one writer thread that takes all it holds at
// once, writes it through the FileWriter in one gathered write and runs the
// rotation check between messages. The writer is woken only when the queue
// stops being empty, so a burst of messages costs one wake-up, not one each.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "applog/file_writer.h"
#include "base/error.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace tez::applog {

// The queue size used when a caller passes 0 or less.
inline constexpr int kDefaultLogQueueSize = 500;
// How long flush waits for the writer before it warns.
inline constexpr std::chrono::milliseconds kFlushTimeout{500};
// A rotation check is due at least this often while messages arrive.
inline constexpr std::chrono::seconds kRotationCheckInterval{10};

// The rotation check the writer runs before a message when one is due: the
// first message, then every 10 s, or once the message bytes since the last
// check reach sizeLimitBytes (0: only the time rule). Without a check
// nothing is run. The run driver wires it to maybeRotate.
struct RotationHook {
  std::function<Status()> check;
  std::int64_t sizeLimitBytes = 0;
};

struct LogEntry {
  std::string message;  // colour codes already removed
  // When the event was logged: its line carries this time, however long it
  // waited in the queue.
  std::chrono::system_clock::time_point timestamp;
  std::uint64_t sequence = 0;  // 1 for the first message queued
};

// One log system. The process-wide one comes from InitLogSystem; tests may
// create their own. Every method is thread-safe. Starts its writer thread
// at construction; shutdown() (or the destructor) stops it.
class LogSystem final : public LogBackend {
 public:
  LogSystem(std::string path, int queueSize, RotationHook rotation, platform::FileSystem& fs);
  ~LogSystem() override;
  LogSystem(const LogSystem&) = delete;
  LogSystem& operator=(const LogSystem&) = delete;

  // Queues the message without waiting; when the system is shut down or the
  // queue is full it goes to standard error as fallback lines instead.
  void log(std::string_view message) override EXCLUDES(mutex_);
  // Waits until every message queued before the call has been written (or
  // has fallen back), at most 500 ms; then warns on standard error. Returns
  // at once when nothing is pending, after shutdown, or on the writer thread.
  void flush() override EXCLUDES(mutex_);
  // Makes this system the one behind tez::logMessage; shutdown() removes it.
  void installAsBackend() EXCLUDES(mutex_);
  // Refuses new messages, lets the writer write what is queued, waits for
  // it, closes the file. Idempotent.
  void shutdown() EXCLUDES(mutex_, shutdownMutex_);

  FileWriter& fileWriter() { return fileWriter_; }
  int queueSize() const { return queueSize_; }

 private:
  void writerWorker() EXCLUDES(mutex_);
  // Writes one batch taken from the queue, the rotation check run before
  // each message that makes it due, and counts it written.
  void writeBatch(const std::vector<LogEntry>& batch) EXCLUDES(mutex_);
  // Writes messages [from, to) of the batch; a message the file refuses
  // falls back to standard error and the next is tried on its own.
  void writeRun(const std::vector<LogEntry>& batch, std::size_t from, std::size_t to) EXCLUDES(mutex_);
  bool rotationCheckDue(std::size_t messageBytes);
  void runRotationCheck();

  FileWriter fileWriter_;
  platform::FileSystem& clock_;  // the time a message is logged at
  const int queueSize_;
  const RotationHook rotation_;

  // Guards the queue, running_, enqueued_ and written_; queued_ wakes the
  // writer, writtenChanged_ wakes flushes.
  mutable Mutex mutex_;
  CondVar queued_;
  CondVar writtenChanged_;
  std::vector<LogEntry> queue_ GUARDED_BY(mutex_);  // at most queueSize_ messages
  bool writerWaiting_ GUARDED_BY(mutex_) = false;   // asleep on an empty queue
  bool running_ GUARDED_BY(mutex_) = true;
  bool installed_ GUARDED_BY(mutex_) = false;
  std::uint64_t enqueued_ GUARDED_BY(mutex_) = 0;
  std::uint64_t written_ GUARDED_BY(mutex_) = 0;

  // Writer-thread state of the rotation rule: read and written on the
  // writer thread alone, so no lock.
  bool checkedOnce_ = false;
  std::chrono::steady_clock::time_point lastCheck_{};
  std::int64_t bytesSinceCheck_ = 0;

  std::thread writer_;
  Mutex shutdownMutex_;  // serialises shutdown() callers
};

// Creates the process-wide log system once (later calls change nothing),
// installs it behind tez::logMessage and starts its one writer. The file is
// not opened here: the caller opens it with Reopen.
void InitLogSystem(const std::string& path, int queueSize, RotationHook rotation, platform::FileSystem& fs);
// Removes the system from behind tez::logMessage, lets the writer finish
// what was queued, stops it and closes the file. Later calls do nothing.
void ShutdownLogSystem();
// The process-wide system once InitLogSystem has run (also after its
// shutdown), else nullptr.
LogSystem* processLogSystem();

}  // namespace tez::applog
