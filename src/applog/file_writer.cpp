// SPDX-License-Identifier: Apache-2.0
#include "applog/file_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/text.h"
#include "base/time_stamp.h"
#include "console/badge.h"
#include "console/color.h"
#include "console/output.h"
#include "platform/system.h"

namespace tez::applog {
namespace {

// How many "-<n>" suffixes a rotation tries when its backup name is taken.
constexpr int kMaxBackupSuffix = 1000;

Error osError(std::string_view path, int err) { return Error::fromErrno(path, err); }

// "<badge><wording><error>\n" on standard error, coloured by role.
void printRotationProblem(std::string_view badge, std::string_view badgeColor, std::string_view wording,
                          const Error& error) {
  console::writeErr(console::paint(badgeColor, badge) + console::paint(console::kColorYellow, wording) +
                    console::paint(console::kColorRed, error.text() + "\n"));
}
void printRotationWarning(std::string_view wording, const Error& error) {
  printRotationProblem(console::badgeText(console::Badge::warning), console::kColorYellow, wording, error);
}
void printRotationError(std::string_view wording, const Error& error) {
  printRotationProblem(console::badgeText(console::Badge::error), console::kColorRed, wording, error);
}

}  // namespace

// The stamp is local time to the second: "app.log" rotated at 07:08:09 on 5 March 2024 gives
// "app.log.20240305-070809". tm_year counts from 1900 and tm_mon from 0, hence the two additions.
// Two calls within one second give the same name, which RotateIfNeeded resolves with a suffix.
std::string backupNameFor(const std::string& logPath, std::chrono::system_clock::time_point when) {
  const std::tm t = platform::localTime(std::chrono::system_clock::to_time_t(when)).fields;
  return fmt::format("{}.{:04}{:02}{:02}-{:02}{:02}{:02}", logPath, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                     t.tm_hour, t.tm_min, t.tm_sec);
}

FileWriter::FileWriter(std::string filePath, platform::FileSystem& fs) : filePath_(std::move(filePath)), fs_(fs) {}

// A destructor has no way to report a failed close, so the result is dropped; call Close() first
// to learn of it.
FileWriter::~FileWriter() {
  const MutexLock lock(mutex_);
  closeQuietly();
}

// Only a regular file is opened, never through a link and never waiting on
// a FIFO: "<path>: is a symbolic link, not a regular file" and kin.
Result<int> FileWriter::openPath() {
  const auto opened = fs_.openForAppend(filePath_, kLogFileMode);
  if (!opened) return fail(Error::fromOpenRefusal(filePath_, opened.error()));
  return *opened;
}

// lstat does not follow links, so even a dangling link under one of these names counts as a copy.
// An lstat that fails for whatever reason counts as no copy.
bool FileWriter::hasCompressedCopy(const std::string& backup) {
  return std::ranges::any_of(kBackupExtensions, [&](std::string_view extension) {
    return fs_.lstat(backup + std::string(extension)).has_value();
  });
}

// The caller holds mutex_. fd_ becomes -1 even if the close fails, so the same descriptor number
// is not closed twice after the system may have reused it.
void FileWriter::closeQuietly() {
  if (fd_ >= 0) {
    (void)fs_.close(fd_);
    fd_ = -1;
  }
}

// The caller holds mutex_. The old descriptor is closed first, so a failure leaves the writer
// closed and the next write tries again. lineMayBeCut_ is left alone, because the reopened file
// may still end in the cut line.
Status FileWriter::openAnew(std::string_view failureWording) {
  closeQuietly();
  auto opened = openPath();
  // The cause names the path: "<wording> <path>: <why>".
  if (!opened) return fail(Error::wrap(fmt::format("{} ", failureWording), std::move(opened.error())));
  fd_ = *opened;
  lastError_.reset();
  return {};
}

Status FileWriter::reopenLocked() { return openAnew("failed to open"); }

// Each line goes out in its own write, so a failure at the third line leaves the first two in the
// file, and repeating the whole message would duplicate them. All lines of one message share one
// stamp.
Status FileWriter::Write(std::string_view message, std::chrono::system_clock::time_point when) {
  const MutexLock lock(mutex_);
  if (fd_ < 0) {
    if (auto reopened = reopenLocked(); !reopened) {
      lastError_ = reopened.error();
      return fail(Error::wrap("file not open and reopen failed: ", reopened.error()));
    }
  }
  const std::string stamp = timeStamp(when);
  std::string line;
  for (std::string_view piece : splitLines(message)) {
    line.clear();
    // An earlier failed write may have stopped mid-line. The newline keeps this stamp at the start
    // of a line, at the price of a blank line if nothing had been cut.
    if (lineMayBeCut_) line.append("\n");
    line.append("[").append(stamp).append("]: ").append(piece).append("\n");
    if (const auto written = fs_.writeAll(fd_, line.data(), line.size()); !written) {
      const Error error = osError(filePath_, written.error());
      lastError_ = error;
      lineMayBeCut_ = true;
      return fail(Error::wrap("write failed: ", error));
    }
    lineMayBeCut_ = false;
  }
  lastError_.reset();
  return {};
}

// The count returned is of leading messages written in full, so a caller can tell where to resume.
// An empty batch returns before a closed file would be reopened.
BatchOutcome FileWriter::WriteBatch(std::span<const StampedText> messages) {
  const MutexLock lock(mutex_);
  if (messages.empty()) return {};
  if (fd_ < 0) {
    if (auto reopened = reopenLocked(); !reopened) {
      lastError_ = reopened.error();
      return {0, fail(Error::wrap("file not open and reopen failed: ", reopened.error()))};
    }
  }
  // The lines go into one buffer; the pieces, one a line, point into it
  // once it is complete. lastPiece[m] is one past message m's last line.
  std::string bytes;
  // Offsets are kept instead of views because bytes may reallocate while it grows, which would
  // leave earlier views dangling.
  std::vector<std::size_t> lineEnds;
  std::vector<std::size_t> lastPiece;
  lastPiece.reserve(messages.size());
  std::string stamp;
  std::chrono::system_clock::time_point stamped{};
  // This newline falls into the first piece, since the pieces are cut from offset 0.
  if (lineMayBeCut_) bytes.append("\n");
  for (const StampedText& message : messages) {
    // The stamp is formatted again only when the time changes. The empty test covers the first
    // message, whose time could equal the initial value of stamped.
    if (stamp.empty() || message.when != stamped) {
      stamp = timeStamp(message.when);
      stamped = message.when;
    }
    for (std::string_view piece : splitLines(message.text)) {
      bytes.append("[").append(stamp).append("]: ").append(piece).append("\n");
      lineEnds.push_back(bytes.size());
    }
    lastPiece.push_back(lineEnds.size());
  }
  std::vector<std::string_view> pieces;
  pieces.reserve(lineEnds.size());
  std::size_t start = 0;
  for (const std::size_t end : lineEnds) {
    pieces.emplace_back(bytes.data() + start, end - start);
    start = end;
  }
  const platform::FileSystem::PiecesWritten done = fs_.writePieces(fd_, pieces);
  // Counts the messages whose last line lies within the whole pieces. Messages of 2, 1 and 3 lines
  // give lastPiece {2, 3, 6}; with 4 whole pieces the search stops at 6, index 2, so two messages
  // are complete and the third is partial.
  const auto whole = static_cast<std::size_t>(
      std::upper_bound(lastPiece.begin(), lastPiece.end(), done.whole) - lastPiece.begin());
  if (done.error) {
    const Error error = osError(filePath_, *done.error);
    lastError_ = error;
    lineMayBeCut_ = true;
    return {whole, fail(Error::wrap("write failed: ", error))};
  }
  lineMayBeCut_ = false;
  lastError_.reset();
  return {messages.size(), {}};
}

Status FileWriter::Reopen() {
  const MutexLock lock(mutex_);
  if (auto opened = openAnew("cannot open"); !opened) return opened;
  // If the probe fails the file is closed again, so isOpen() does not report a log that cannot be
  // written.
  if (const auto probe = fs_.writeAll(fd_, "", 0); !probe) {
    closeQuietly();
    return fail(Error::wrap("file opened but not writable: ", osError(filePath_, probe.error())));
  }
  return {};
}

// Closing a closed writer succeeds. A later Write or WriteBatch opens the file again.
Status FileWriter::Close() {
  const MutexLock lock(mutex_);
  if (fd_ < 0) return {};
  const auto closed = fs_.close(fd_);
  fd_ = -1;
  if (!closed) return fail(osError(filePath_, closed.error()));
  return {};
}

bool FileWriter::isOpen() const {
  const MutexLock lock(mutex_);
  return fd_ >= 0;
}

std::optional<Error> FileWriter::lastError() const {
  const MutexLock lock(mutex_);
  return lastError_;
}


// The order is sync, close, rename, open anew, all under the lock so no write lands in between.
// The outcome names a backup only once the rename has happened.
RotateOutcome FileWriter::RotateIfNeeded(std::int64_t limitBytes) {
  const MutexLock lock(mutex_);
  if (fd_ < 0 || limitBytes <= 0) return {};

  const auto status = fs_.fstat(fd_);
  if (!status) {
    const Error error = osError(filePath_, status.error());
    lastError_ = error;
    return {"", fail(Error::wrap("stat failed during rotation check: ", error))};
  }
  // The limit is inclusive: 1000 bytes with a limit of 1000 rotates. The earlier test for limits
  // of 0 or below keeps the cast from turning a negative limit into a huge one.
  if (status->size < static_cast<std::uint64_t>(limitBytes)) return {};

  // A failed sync or close only warns, and the rotation carries on.
  if (const auto synced = fs_.sync(fd_); !synced) {
    printRotationWarning("Log sync before rotation failed: ", osError(filePath_, synced.error()));
  }
  const auto closed = fs_.close(fd_);
  fd_ = -1;
  if (!closed) printRotationWarning("Log close before rotation failed: ", osError(filePath_, closed.error()));

  // A backup is never replaced: a second rotation within the same second
  // takes the next free "-<n>" name instead of destroying the first backup.
  const std::string baseName = backupNameFor(filePath_, std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(fs_.now().seconds))));
  std::string backup;
  // Starting from EEXIST lets the loop run its first pass, and lets a skipped name lead on to the
  // next suffix. Any other error ends the search at once.
  platform::SysStatus renamed = std::unexpected(EEXIST);
  for (int n = 0; !renamed && renamed.error() == EEXIST && n <= kMaxBackupSuffix; ++n) {
    backup = n == 0 ? baseName : fmt::format("{}-{}", baseName, n);
    // A backup of this second already compressed and removed leaves its
    // name free, but a new backup there could never be compressed beside
    // the old copy: the name counts as taken.
    if (hasCompressedCopy(backup)) continue;
    renamed = fs_.publishNoReplace(filePath_, backup);
  }
  // The log is still under its own name, so it is reopened to keep logging going. The outcome is
  // an error even when that works, and it carries the errno of the rename, not of the reopening.
  if (!renamed) {
    const Error renameError = osError(fmt::format("{} -> {}", filePath_, backup), renamed.error());
    printRotationError("Log rotation rename failed: ", renameError);
    const auto reopened = openPath();
    if (!reopened) {
      lastError_ = renameError;
      return {"", fail(Error(fmt::format("rotation rename failed: {} (recovery also failed: {})", renameError.text(),
                                         reopened.error().text()),
                             renameError.sysErrno()))};
    }
    fd_ = *reopened;
    lastError_.reset();
    return {"", fail(Error(fmt::format("rotation rename failed: {} (recovered by reopening)", renameError.text()),
                           renameError.sysErrno()))};
  }

  const auto opened = openPath();
  if (!opened) {
    const Error& openError = opened.error();
    printRotationError("Failed to open new log after rotation: ", openError);
    lastError_ = openError;
    // The backup name is returned along with the error because the rename did take place. fd_
    // stays -1, so the next write tries to open the log again.
    return {backup, fail(Error::wrap("failed to open new log file: ", openError))};
  }
  fd_ = *opened;
  lineMayBeCut_ = false;  // a new file: the cut line stays in the backup
  lastError_.reset();
  return {backup, {}};
}

}  // namespace tez::applog
