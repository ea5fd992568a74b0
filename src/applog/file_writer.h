// SPDX-License-Identifier: Apache-2.0
// FileWriter owns the open handle of the application log and is the only
// code that writes lines into it: each line "[<stamp>]: <text>\n", written
// unbuffered, a message alone or many messages in one gathered write. Its
// lock keeps line writes, rotation and close apart.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "applog/log_files.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/time_stamp.h"

namespace tez::applog {

// The process start time, shared with the rest of the program.
using ::tez::startTimeText;

// The extensions the compressors give a backup.
inline constexpr std::string_view kBackupExtensions[] = {".gz", ".zst", ".lz4"};

// "<path>.<YYYYMMDD-HHMMSS>" in local time: the name of a rotated log.
std::string backupNameFor(const std::string& logPath, std::chrono::system_clock::time_point when);

// A message to write and the time its lines carry.
struct StampedText {
  std::string_view text;
  std::chrono::system_clock::time_point when;
};

// How far a batch got: the messages written whole, in order, and the
// failure that stopped it (its message may have left earlier lines).
struct BatchOutcome {
  std::size_t written = 0;
  Status status;
};

struct RotateOutcome {
  std::string backupPath;  // empty when no backup was made
  Status status;
};

// Thread-safe: every operation but Reopen takes the lock; Reopen takes it
// too, though start-up calls it while nothing else uses the writer.
class FileWriter {
 public:
  FileWriter(std::string filePath, platform::FileSystem& fs);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Writes every "\n" piece of the message as its own line stamped with
  // `when` (an empty message gives one stamp-only line). Without an open
  // file it first reopens it. A failed line stops the message: earlier
  // lines stay.
  Status Write(std::string_view message, std::chrono::system_clock::time_point when);
  Status Write(std::string_view message) { return Write(message, std::chrono::system_clock::now()); }
  // Writes the messages in order, each line as Write writes it, in as few
  // system calls as the file system allows. Stops at the first message a
  // failure cuts: the caller decides what becomes of it and of the rest.
  BatchOutcome WriteBatch(std::span<const StampedText> messages);
  // Opens the file anew and proves it accepts a (zero-byte) write.
  Status Reopen();
  // Closes the open file; success when none was open.
  Status Close();
  // When the open file has reached the limit (bytes), renames it to its
  // backup name and opens a fresh file under the same path. Prints its
  // warnings and errors to standard error.
  RotateOutcome RotateIfNeeded(std::int64_t limitBytes);

  const std::string& filePath() const { return filePath_; }
  bool isOpen() const;
  std::optional<Error> lastError() const;

 private:
  // Run under mutex_. openAnew closes any open file and opens the path;
  // its failure reads "<wording> <path>: <cause>".
  Status reopenLocked() REQUIRES(mutex_);
  Status openAnew(std::string_view failureWording) REQUIRES(mutex_);
  Result<int> openPath();
  void closeQuietly() REQUIRES(mutex_);
  // Whether a compressed copy of the backup `backup` exists.
  bool hasCompressedCopy(const std::string& backup);

  const std::string filePath_;
  platform::FileSystem& fs_;
  mutable Mutex mutex_;
  int fd_ GUARDED_BY(mutex_) = -1;
  // A line write failed and may have left the start of its line in the
  // file: the next line begins with a line feed, so it is not glued to it.
  bool lineMayBeCut_ GUARDED_BY(mutex_) = false;
  std::optional<Error> lastError_ GUARDED_BY(mutex_);
};

}  // namespace tez::applog
