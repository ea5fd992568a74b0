// SPDX-License-Identifier: Apache-2.0
#include "applog/log_system.h"

#include <fmt/format.h>

#include <mutex>

#include "base/check.h"
#include "base/text.h"
#include "console/output.h"

namespace tez::applog {
namespace {

// The system whose writer runs on this thread; a flush from there would
// wait for itself.
thread_local const LogSystem* writerOfThisThread = nullptr;

std::once_flag processSystemOnce;
// Created once and never destroyed: tasks may still log through it while the
// process ends, and a run that exits early leaves its writer running.
std::atomic<LogSystem*> processSystem{nullptr};

}  // namespace

LogSystem::LogSystem(std::string path, int queueSize, RotationHook rotation, platform::FileSystem& fs)
    : fileWriter_(std::move(path), fs),
      clock_(fs),
      queueSize_(queueSize > 0 ? queueSize : kDefaultLogQueueSize),
      rotation_(std::move(rotation)),
      logQueue_(static_cast<std::size_t>(queueSize_)) {
  writer_ = std::thread([this] { writerWorker(); });
}

LogSystem::~LogSystem() { shutdown(); }

void LogSystem::log(std::string_view message) {
  const platform::FileTime now = clock_.now();
  const auto loggedAt = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(now.seconds) + std::chrono::nanoseconds(now.nanoseconds)));
  LogEntry entry{stripANSI(message), loggedAt, 0};
  {
    // The state test and the push are one step under the lock that shutdown
    // takes, so a message racing with shutdown is queued or falls back.
    const MutexLock lock(mutex_);
    if (running_) {
      const std::uint64_t sequence = enqueued_ + 1;
      entry.sequence = sequence;
      if (logQueue_.tryPush(std::move(entry)) == BoundedQueue<LogEntry>::PushResult::pushed) {
        enqueued_ = sequence;
        return;
      }
    }
  }
  // A refused entry is left untouched by the queue: tryPush moves from it
  // only when it takes it.
  fallbackLogMessage(entry.message);  // NOLINT(bugprone-use-after-move)
}

void LogSystem::flush() {
  if (writerOfThisThread == this) return;
  std::uint64_t pending = 0;
  {
    const MutexLock lock(mutex_);
    if (!running_) return;
    const std::uint64_t target = enqueued_;
    const auto deadline = std::chrono::steady_clock::now() + kFlushTimeout;
    while (written_ < target && writtenChanged_.waitUntil(mutex_, deadline)) {
    }
    if (written_ >= target) return;
    pending = enqueued_ - written_;
  }
  console::writeErr(fmt::format(" [ Warning ]  Log queue still has {} pending messages after {}ms\n", pending,
                                kFlushTimeout.count()));
}

void LogSystem::installAsBackend() {
  const MutexLock lock(mutex_);
  if (!running_) return;
  installed_ = true;
  installLogBackend(this);
}

void LogSystem::shutdown() {
  const MutexLock serial(shutdownMutex_);
  {
    const MutexLock lock(mutex_);
    if (!running_) return;
    running_ = false;
    if (installed_) {
      installLogBackend(nullptr);
      installed_ = false;
    }
  }
  // The writer still writes what was queued before the close, then ends.
  logQueue_.close();
  if (writer_.joinable()) writer_.join();
  fileWriter_.Close();
}

void LogSystem::runRotationCheckIfDue(std::size_t messageBytes) {
  TEZ_ASSERT(writerOfThisThread == this);
  if (!rotation_.check) return;
  bytesSinceCheck_ += static_cast<std::int64_t>(messageBytes);
  const auto now = std::chrono::steady_clock::now();
  const bool due = !checkedOnce_ || now - lastCheck_ >= kRotationCheckInterval ||
                   (rotation_.sizeLimitBytes > 0 && bytesSinceCheck_ >= rotation_.sizeLimitBytes);
  if (!due) return;
  // A failed check has printed its own line; logging goes on.
  (void)rotation_.check();
  checkedOnce_ = true;
  lastCheck_ = std::chrono::steady_clock::now();
  bytesSinceCheck_ = 0;
}

void LogSystem::writerWorker() {
  writerOfThisThread = this;
  for (;;) {
    const std::optional<LogEntry> entry = logQueue_.pop();
    if (!entry) break;
    // The check runs before the message that made it due is written.
    runRotationCheckIfDue(entry->message.size());
    if (!fileWriter_.Write(entry->message, entry->timestamp)) fallbackLogMessage(entry->message);
    {
      const MutexLock lock(mutex_);
      TEZ_ASSERT(entry->sequence == written_ + 1);  // one writer, in queue order
      written_ = entry->sequence;
    }
    writtenChanged_.notifyAll();
  }
}

void InitLogSystem(const std::string& path, int queueSize, RotationHook rotation, platform::FileSystem& fs) {
  std::call_once(processSystemOnce, [&] {
    auto* system = new LogSystem(path, queueSize, std::move(rotation), fs);
    system->installAsBackend();
    processSystem.store(system);
  });
}

void ShutdownLogSystem() {
  if (LogSystem* system = processSystem.load()) system->shutdown();
}

LogSystem* processLogSystem() { return processSystem.load(); }

}  // namespace tez::applog
