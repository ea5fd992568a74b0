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
      rotation_(std::move(rotation)) {
  writer_ = std::thread([this] { writerWorker(); });
}

LogSystem::~LogSystem() { shutdown(); }

void LogSystem::log(std::string_view message) {
  const platform::FileTime now = clock_.now();
  const auto loggedAt = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(now.seconds) + std::chrono::nanoseconds(now.nanoseconds)));
  LogEntry entry{stripANSI(message), loggedAt, 0};
  bool queued = false;
  bool wake = false;
  {
    // The state test and the push are one step under the lock that shutdown
    // takes, so a message racing with shutdown is queued or falls back.
    const MutexLock lock(mutex_);
    if (running_ && queue_.size() < static_cast<std::size_t>(queueSize_)) {
      entry.sequence = ++enqueued_;
      queue_.push_back(std::move(entry));
      queued = true;
      wake = writerWaiting_;
      writerWaiting_ = false;  // one wake-up for the whole burst
    }
  }
  if (wake) queued_.notifyOne();
  if (!queued) fallbackLogMessage(entry.message);  // NOLINT(bugprone-use-after-move): moved only when queued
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
  // The writer still writes what was queued before the stop, then ends.
  queued_.notifyAll();
  if (writer_.joinable()) writer_.join();
  fileWriter_.Close();
}

bool LogSystem::rotationCheckDue(std::size_t messageBytes) {
  TEZ_ASSERT(writerOfThisThread == this);
  if (!rotation_.check) return false;
  bytesSinceCheck_ += static_cast<std::int64_t>(messageBytes);
  return !checkedOnce_ || std::chrono::steady_clock::now() - lastCheck_ >= kRotationCheckInterval ||
         (rotation_.sizeLimitBytes > 0 && bytesSinceCheck_ >= rotation_.sizeLimitBytes);
}

void LogSystem::runRotationCheck() {
  // A failed check has printed its own line; logging goes on.
  (void)rotation_.check();
  checkedOnce_ = true;
  lastCheck_ = std::chrono::steady_clock::now();
  bytesSinceCheck_ = 0;
}

void LogSystem::writeRun(const std::vector<LogEntry>& batch, std::size_t from, std::size_t to) {
  if (from == to) return;
  std::vector<StampedText> texts;
  texts.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) texts.push_back({batch[i].message, batch[i].timestamp});
  for (std::size_t next = 0; next < texts.size();) {
    const BatchOutcome outcome = fileWriter_.WriteBatch(std::span(texts).subspan(next));
    next += outcome.written;
    if (!outcome.status && next < texts.size()) fallbackLogMessage(texts[next++].text);
  }
  {
    const MutexLock lock(mutex_);
    TEZ_ASSERT(batch[from].sequence == written_ + 1);  // one writer, in queue order
    written_ = batch[to - 1].sequence;
  }
  writtenChanged_.notifyAll();
}

void LogSystem::writeBatch(const std::vector<LogEntry>& batch) {
  // The check runs before the message that made it due is written, so
  // what came before is written first.
  std::size_t from = 0;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!rotationCheckDue(batch[i].message.size())) continue;
    writeRun(batch, from, i);
    from = i;
    runRotationCheck();
  }
  writeRun(batch, from, batch.size());
}

void LogSystem::writerWorker() {
  writerOfThisThread = this;
  std::vector<LogEntry> batch;
  for (;;) {
    {
      const MutexLock lock(mutex_);
      while (running_ && queue_.empty()) {
        writerWaiting_ = true;
        queued_.wait(mutex_);
      }
      writerWaiting_ = false;
      if (queue_.empty()) break;  // stopped, and all of it written
      batch.swap(queue_);  // the queue keeps the batch before's room
    }
    writeBatch(batch);
    batch.clear();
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
