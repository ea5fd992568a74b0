// SPDX-License-Identifier: Apache-2.0
// What both editions' file layers share.
#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/files.h"

namespace tez::platform {

std::int64_t nanosecondsSinceEpoch(FileTime time) {
  constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(time.seconds, kNanosecondsPerSecond, &ns) ||
      __builtin_add_overflow(ns, time.nanoseconds, &ns)) {
    return time.seconds < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return ns;
}

namespace {

// Zeros for the holes of sparse files: shared, never written, so its pages
// are never even touched but to be read.
constexpr std::size_t kZeroBytes = std::size_t{256} * 1024;
const char kZeros[kZeroBytes] = {};

}  // namespace

SysResult<std::span<const char>> SparseReader::next(char* buffer, std::size_t capacity) {
  if (holesReported_ && (!runKnown_ || (!run_.none && offset_ >= run_.end)) && offset_ < size_) {
    const auto found = fs_.nextData(fd_, offset_);
    if (found) {
      run_ = *found;
      runKnown_ = true;
    } else if (found.error() == EOPNOTSUPP || found.error() == EINVAL || found.error() == ENOTSUP) {
      holesReported_ = false;  // the position was left alone: read on
    } else {
      return std::unexpected(found.error());
    }
  }
  if (holesReported_ && runKnown_) {
    if (offset_ >= size_) return std::span<const char>{};
    const std::uint64_t dataStart = run_.none ? size_ : std::min(run_.start, size_);
    if (offset_ < dataStart) {
      const std::size_t zeros = static_cast<std::size_t>(std::min<std::uint64_t>(
          {dataStart - offset_, kZeroBytes, capacity}));
      offset_ += zeros;
      return std::span<const char>(kZeros, zeros);
    }
    capacity = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, std::min(run_.end, size_) - offset_));
  }
  const auto got = fs_.read(fd_, buffer, capacity);
  if (!got) return std::unexpected(got.error());
  offset_ += *got;
  return std::span<const char>(buffer, *got);
}

}  // namespace tez::platform
