// SPDX-License-Identifier: Apache-2.0
#include "applog/rotation.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "base/log.h"
#include "base/path.h"
#include "base/time_span.h"
#include "console/badge.h"
#include "console/color.h"
#include "console/output.h"
#include "platform/system.h"

namespace tez::applog {
namespace {

// A plain range test, unlike std::isdigit, is well defined for negative char values, which file
// names with non-ASCII bytes can hold.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes `count` digits from the front of the text.
bool takeDigits(std::string_view& text, std::size_t count) {
  // The length and the digits are both checked before anything is consumed, so a failed call
  // leaves the text unchanged.
  if (text.size() < count || !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count), isDigit)) {
    return false;
  }
  text.remove_prefix(count);
  return true;
}

bool takePrefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would give a
// negative number and switch the age rule off.
int clampToInt(std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX)); }

struct Backup {
  std::string path;
  std::int64_t modifiedNs = 0;
};

std::string cyan(std::string_view text) { return console::paint(console::kColorCyan, text); }

}  // namespace

// Peels the name from the left, each step consuming what it matched. For log "app.log", the name
// "app.log.12345678-123456-2.gz" loses "app.log", ".", eight digits, "-", six digits and "-2",
// leaving ".gz". Only the digit counts are checked, not whether they form a real date. Cleanup
// deletes by this answer, so loosening it puts other files at risk.
bool isRotatedBackupName(std::string_view name, std::string_view logFileName) {
  std::string_view rest = name;
  if (!takePrefix(rest, logFileName) || !takePrefix(rest, ".") || !takeDigits(rest, 8) || !takePrefix(rest, "-") ||
      !takeDigits(rest, 6)) {
    return false;
  }
  // "-<n>": the number the rotation counts up from 1, without leading zeros.
  if (takePrefix(rest, "-")) {
    // Rejects a dash with nothing after it, and numbers such as "-0" or "-02".
    if (rest.empty() || rest.front() == '0') return false;
    std::size_t digits = 0;
    while (digits < rest.size() && isDigit(rest[digits])) ++digits;
    if (digits == 0) return false;
    rest.remove_prefix(digits);
  }
  // The remainder must equal one extension exactly, so "app.log.12345678-123456.gz.bak" is
  // refused.
  return rest.empty() || std::find(std::begin(kBackupExtensions), std::end(kBackupExtensions), rest) !=
                             std::end(kBackupExtensions);
}

// INT64_MIN means no cut-off: callers delete what is strictly older, and no time is below it. That
// is the answer for a zero or negative age and for one too large to express. For instance, 200000
// days is about 1.7e19 ns, beyond the 9.2e18 an int64 holds.
std::int64_t pruneCutoffNs(std::int64_t nowNs, int maxAgeDays) {
  std::int64_t spanNs = 0;
  std::int64_t cutoffNs = 0;
  if (maxAgeDays <= 0 || __builtin_mul_overflow(static_cast<std::int64_t>(maxAgeDays), kNanosecondsPerDay, &spanNs) ||
      __builtin_sub_overflow(nowNs, spanNs, &cutoffNs)) {
    return INT64_MIN;
  }
  return cutoffNs;
}

RotationSettings makeRotationSettings(RotationConfig configured) {
  RotationSettings settings;
  settings.rotationEnabled = configured.sizeMB >= 1;
  if (!settings.rotationEnabled) return settings;
  settings.rotateSizeBytes = configured.sizeMB > (INT64_MAX >> 20) ? INT64_MAX : configured.sizeMB << 20;
  settings.rotateCompress = configured.compress;
  settings.rotateMaxBackups = configured.maxBackups < 1 ? kDefaultMaxBackups : clampToInt(configured.maxBackups);
  settings.rotateMaxAgeDays = clampToInt(configured.maxAgeDays);
  settings.activeLogPath = std::move(configured.activeLogPath);
  settings.rotateMethod = std::move(configured.method);
  settings.rotateLevel = configured.level;
  return settings;
}

// The file system is borrowed, not owned, and has to outlive this object and its tasks.
Rotator::Rotator(RotationSettings settings, platform::FileSystem& fs) : settings_(std::move(settings)), fs_(&fs) {}

// The tasks hold a raw pointer to this object, so they must be joined before its members go.
Rotator::~Rotator() { stopRotateWorkers(); }

Status Rotator::maybeRotate(FileWriter* writer) {
  if (!settings_.rotationEnabled || writer == nullptr || settings_.rotateSizeBytes <= 0) return {};
  RotateOutcome outcome = writer->RotateIfNeeded(settings_.rotateSizeBytes);
  if (!outcome.status) {
    console::writeErr(fmt::format(" [ Error ]  Log rotation failed: {}\n", outcome.status.error().text()));
    return outcome.status;
  }
  if (outcome.backupPath.empty()) return {};

  console::writeOut("\n" + cyan(" [ ℹ  Info    ]  Log file rotated successfully") + "\n" +
                    cyan("                 Rotated: ") + outcome.backupPath + "\n" + cyan("                 Active:  ") +
                    settings_.activeLogPath + "\n");
  if (settings_.rotateCompress) {
    console::writeOut(cyan(" [ ℹ  Info    ]  Queued for compression: ") + outcome.backupPath + "\n");
    std::shared_ptr<BoundedQueue<std::string>> queue;
    {
      const MutexLock lock(workersMutex_);
      queue = rotateQueue_;
    }
    // Waits while the queue is full; without running tasks the backup stays
    // uncompressed and is pruned like any other.
    if (queue) queue->push(outcome.backupPath);
  }
  console::writeOut(cyan(" [ ℹ  Info    ]  Running cleanup...") + "\n");
  cleanupRotatedLogs();
  console::writeOut(console::paint(console::kColorGreen, " [ ✔  Success ]  Cleanup complete") + "\n\n");
  return {};
}

// Lists the log's folder, keeps the regular files with a backup name, then prunes by count and by
// age. It can run on the writer thread and on several tasks at once, so a file may vanish between
// the listing and the removal; removal results are therefore ignored.
void Rotator::cleanupRotatedLogs() {
  if (fs_ == nullptr) return;  // never configured: nothing of ours to prune
  const std::string folderPath(path::folderOf(settings_.activeLogPath));
  // "." serves only to open the folder; the paths built below stay bare names when the log path
  // has no folder.
  const std::string dir = folderPath.empty() ? "." : folderPath;
  const std::string logFileName(path::baseName(settings_.activeLogPath));

  const auto folder = fs_->openDirectory(dir);
  if (!folder) return;
  const platform::NameListing listing = fs_->listNames(*folder);
  // An incomplete listing could miscount the backups, so nothing is deleted on an error.
  if (listing.error) return;
  std::vector<Backup> backups;
  for (const std::string& name : listing.names) {
    // Other files beside the log (another tool's backups, a file kept by
    // hand) are never ours to delete.
    if (!isRotatedBackupName(name, logFileName)) continue;
    const std::string path = folderPath.empty() ? name : path::join(folderPath, name);
    // A link is neither followed nor removed; nor is a folder, FIFO or device.
    const auto info = fs_->lstat(platform::Place(*folder, name));
    if (!info || info->kind != platform::FileKind::regular) continue;
    backups.push_back({path, platform::nanosecondsSinceEpoch(info->modified)});
  }
  // Newest first, so everything from index `keep` onwards is the oldest surplus. With 5 backups
  // and a maximum of 3, indexes 3 and 4 go.
  std::sort(backups.begin(), backups.end(),
            [](const Backup& a, const Backup& b) { return a.modifiedNs > b.modifiedNs; });

  // Paths the count rule already tried, whether or not the removal worked, so the age rule does
  // not try them again.
  std::unordered_set<std::string> removedByCount;
  // A negative maximum is raised to 0 before the cast, which would otherwise turn it into a huge
  // size.
  const auto keep = static_cast<std::size_t>(std::max(settings_.rotateMaxBackups, 0));
  if (settings_.rotateMaxBackups > 0 && backups.size() > keep) {
    for (std::size_t i = keep; i < backups.size(); ++i) {
      (void)removeFileRobust(backups[i].path, *fs_, RemoveRetryPolicy{});
      removedByCount.insert(backups[i].path);
    }
  }
  if (settings_.rotateMaxAgeDays > 0) {
    // A backup dated in the future is after the cut-off, never too old.
    const std::int64_t cutoffNs = pruneCutoffNs(platform::nanosecondsSinceEpoch(fs_->now()), settings_.rotateMaxAgeDays);
    for (const Backup& backup : backups) {
      if (backup.modifiedNs < cutoffNs && !removedByCount.contains(backup.path)) {
        (void)removeFileRobust(backup.path, *fs_, RemoveRetryPolicy{});
      }
    }
  }
}

void Rotator::startRotateWorkers(int count) {
  const MutexLock lock(workersMutex_);
  if (rotateQueue_) return;
  rotateQueue_ = std::make_shared<BoundedQueue<std::string>>(kRotateQueueSize);
  for (int index = 0; index < std::max(count, 1); ++index) {
    try {
      workers_.emplace_back([this, index, queue = rotateQueue_] { rotateWorker(index, queue); });
    } catch (const std::system_error& error) {
      // The machine would not start another thread: the tasks started do
      // the work. With none, no queue is offered, since a full one would
      // block the log writer for good; backups then stay uncompressed.
      const std::string text = fmt::format("Could not start log rotation task {} of {} ({})", index + 1,
                                           std::max(count, 1), error.what());
      console::report({.badge = console::Badge::warning, .style = console::kOrangeBold, .plain = text},
                      console::Stream::err);
      if (workers_.empty()) rotateQueue_.reset();
      break;
    }
  }
}

void Rotator::stopRotateWorkers() {
  std::vector<std::thread> workers;
  std::shared_ptr<BoundedQueue<std::string>> queue;
  {
    const MutexLock lock(workersMutex_);
    queue = std::move(rotateQueue_);
    rotateQueue_.reset();
    workers.swap(workers_);
  }
  if (queue) queue->close();
  for (auto& worker : workers) worker.join();
}

void Rotator::rotateWorker(int index, const std::shared_ptr<BoundedQueue<std::string>>& queue) {
  for (;;) {
    const std::optional<std::string> path = queue->pop();
    if (!path) break;
    if (settings_.rotateCompress) {
      const compress::CompressOutcome outcome = [&] {
        const MutexLock one(compressionMutex_);
        // Small buffers, freed after each backup: a backup is compressed
        // while the run holds its whole plan, so a whole backup in memory
        // would add to the run's peak.
        compress::CompressSource source(*path);
        source.smallBuffers = true;
        compress::CompressOutcome done = compress::CompressFileWithAlgorithm(
            source, settings_.rotateMethod, settings_.rotateLevel, *fs_, RemoveRetryPolicy{});
        // Each task frees those buffers into a heap of its own, which
        // keeps them: with a task per worker, the heaps add up.
        platform::releaseFreeMemory();
        return done;
      }();
      if (!outcome.status) {
        logTagged(LogTag::error, fmt::format("Worker {} compression failed: {}", index, outcome.status.error().text()));
      } else {
        logTaggedWhileOpen(LogTag::info, fmt::format("Worker {} compression finished: {}", index, *path));
      }
    }
    cleanupRotatedLogs();
    logTaggedWhileOpen(LogTag::info, fmt::format("Worker {} cleanup finished\n", index));
  }
}

namespace {

Rotator& processRotator() {
  // Never destroyed: the log writer may run a check while the process ends.
  static Rotator* rotator = new Rotator();
  return *rotator;
}

}  // namespace

void configureRotation(RotationSettings settings, platform::FileSystem& fs) {
  processRotator().configure(std::move(settings), fs);
}

const RotationSettings& rotationSettings() { return processRotator().settings(); }

Status maybeRotate() {
  LogSystem* system = processLogSystem();
  // Until InitLogSystem has stored its pointer there is no writer to pass, and the check succeeds
  // without doing anything.
  return processRotator().maybeRotate(system != nullptr ? &system->fileWriter() : nullptr);
}

void cleanupRotatedLogs() { processRotator().cleanupRotatedLogs(); }

void startRotateWorkers(int count) { processRotator().startRotateWorkers(count); }

void stopRotateWorkers() { processRotator().stopRotateWorkers(); }

RotationHook rotationHook() {
  // The size limit is copied into the hook here, so configureRotation must run first. The check
  // itself reads the settings each time it runs. A limit of 0 leaves the log system with its time
  // rule alone.
  const RotationSettings& settings = rotationSettings();
  return {[] { return maybeRotate(); }, settings.rotationEnabled ? settings.rotateSizeBytes : 0};
}

}  // namespace tez::applog
