// SPDX-License-Identifier: Apache-2.0
// Spans of time as signed 64-bit counts of nanoseconds, and the one place
// that turns day counts into such spans and spans back into whole days.
// Arithmetic here never wraps: it holds at the int64 limits instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

namespace tez {

inline constexpr std::int64_t kNanosecondsPerHour = 3'600'000'000'000;
inline constexpr std::int64_t kHoursPerDay = 24;
inline constexpr std::int64_t kNanosecondsPerDay = kHoursPerDay * kNanosecondsPerHour;

// a + b, held at the int64 limits.
constexpr std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

// a - b, held at the int64 limits.
constexpr std::int64_t saturatingSub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return difference;
}

// The wall clock as nanoseconds since the epoch.
inline std::int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Days as a span of nanoseconds, held at the largest (or smallest) span
// instead of wrapping.
constexpr std::int64_t daysToNanoseconds(std::int64_t days) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (days > kMax / kNanosecondsPerDay) return kMax;
  if (days < kMin / kNanosecondsPerDay) return kMin;
  return days * kNanosecondsPerDay;
}

// The whole days of an age as the listings show them: the age in hours as
// a double (whole hours plus the rest as a fraction of an hour), divided by
// 24 and truncated toward zero, so -25 hours is -1 day. Near the largest
// ages the double may round the last nanosecond of a day up into the next.
inline std::int64_t wholeDaysOf(std::chrono::nanoseconds age) {
  const auto wholeHours = std::chrono::duration_cast<std::chrono::hours>(age);
  const double hours = static_cast<double>(wholeHours.count()) +
                       static_cast<double>((age - wholeHours).count()) / static_cast<double>(kNanosecondsPerHour);
  return static_cast<std::int64_t>(hours / static_cast<double>(kHoursPerDay));
}

}  // namespace tez
