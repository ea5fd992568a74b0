// SPDX-License-Identifier: Apache-2.0
// Rotation of the application log by size: the check the log writer runs,
// the rotation tasks that compress rotated backups, and the pruning of
// backups by count and age. Never decides the exit code; failures are
// printed (console) or logged and the run goes on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "applog/file_writer.h"
#include "applog/log_files.h"
#include "applog/log_system.h"
#include "base/bounded_queue.h"
#include "base/check.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace tez::applog {

// Capacity of the queue of rotated backups waiting for the rotation tasks.
inline constexpr std::size_t kRotateQueueSize = 10;
// Backups kept when the configured count is below 1.
inline constexpr int kDefaultMaxBackups = 10;

struct RotationSettings {
  bool rotationEnabled = false;
  std::int64_t rotateSizeBytes = 0;
  bool rotateCompress = false;
  int rotateMaxBackups = kDefaultMaxBackups;
  int rotateMaxAgeDays = 0;  // 0 or less: no age limit
  std::string activeLogPath;  // LogFilePath as configured (not made absolute)
  std::string rotateMethod;   // validated CompressMethod
  std::int64_t rotateLevel = 0;
};

// The configuration's values for the log's rotation, as configured.
struct RotationConfig {
  std::int64_t sizeMB = 0;      // RotateSizeMB
  bool compress = false;        // RotateCompress
  std::int64_t maxBackups = 0;  // RotateMaxBackups
  std::int64_t maxAgeDays = 0;  // RotateMaxAgeDays
  std::string activeLogPath;    // LogFilePath
  std::string method;           // CompressMethod, validated
  std::int64_t level = 0;       // CompressLevel
};

// The settings from the configuration values: enabled when sizeMB is at
// least 1 (sizes too large for 64 bits are held at the largest), a count
// below 1 keeps 10 backups.
RotationSettings makeRotationSettings(RotationConfig configured);

// True for the names the rotation gives backups of the log named
// `logFileName`: "<logFileName>.<YYYYMMDD-HHMMSS>", then "-<n>" for a later
// rotation within the same second, then ".gz", ".zst" or ".lz4" once
// compressed. The pruning touches nothing else.
bool isRotatedBackupName(std::string_view name, std::string_view logFileName);
// The modification time (ns since the epoch) before which a backup is older
// than maxAgeDays: now minus the days, held at the lowest time instead of
// wrapping, so a limit longer than 64 bits of nanoseconds reach, or a clock
// far in the past, makes nothing too old. No limit (0 or less) likewise.
std::int64_t pruneCutoffNs(std::int64_t nowNs, int maxAgeDays);

// One rotation set-up: its settings, its file operations, its queue of
// rotated backups and its rotation tasks. The process-wide one sits behind
// the free functions below; tests make their own. Thread-safe, except that
// configure() must come before the tasks start and before any check. Made
// without settings it is off and has no file system until configure().
class Rotator {
 public:
  Rotator() = default;
  Rotator(RotationSettings settings, platform::FileSystem& fs);
  ~Rotator();
  Rotator(const Rotator&) = delete;
  Rotator& operator=(const Rotator&) = delete;

  void configure(RotationSettings settings, platform::FileSystem& fs) EXCLUDES(workersMutex_) {
    // The tasks read settings_ without a lock.
    TEZ_ASSERT(!tasksStarted());
    settings_ = std::move(settings);
    fs_ = &fs;
  }
  const RotationSettings& settings() const { return settings_; }

  // The rotation check on the writer (nothing when it is null or rotation
  // is off): rotates a full log, queues the backup for compression, prunes.
  Status maybeRotate(FileWriter* writer);
  // Removes backups beyond the count limit, then those older than the age
  // limit (skipping the ones the count pass already removed). Only regular
  // files with the names isRotatedBackupName accepts count. Silent.
  void cleanupRotatedLogs();
  // Creates the queue and starts the tasks (at least one).
  void startRotateWorkers(int count);
  // Closes the queue and waits for the tasks; queued backups are still
  // processed first. Idempotent.
  void stopRotateWorkers();

 private:
  void rotateWorker(int index, const std::shared_ptr<BoundedQueue<std::string>>& queue);
  bool tasksStarted() EXCLUDES(workersMutex_) {
    const MutexLock lock(workersMutex_);
    return !workers_.empty();
  }

  RotationSettings settings_;
  platform::FileSystem* fs_ = nullptr;  // set by the constructor or configure()
  Mutex workersMutex_;
  // One backup is compressed at a time, whatever the number of tasks: a
  // compression holds buffers the size of its pieces, and a run that fills
  // its log fast would otherwise hold one set per task beside its plan, and
  // take as many cores from its own work.
  Mutex compressionMutex_;
  std::shared_ptr<BoundedQueue<std::string>> rotateQueue_ GUARDED_BY(workersMutex_);
  std::vector<std::thread> workers_ GUARDED_BY(workersMutex_);
};

// The process-wide rotation. configureRotation runs once at start-up before
// any task starts; maybeRotate checks the process-wide log system's writer.
void configureRotation(RotationSettings settings, platform::FileSystem& fs);
const RotationSettings& rotationSettings();
Status maybeRotate();
void cleanupRotatedLogs();
void startRotateWorkers(int count);
void stopRotateWorkers();
// The check InitLogSystem takes: maybeRotate, with the size rule when
// rotation is on.
RotationHook rotationHook();

}  // namespace tez::applog
