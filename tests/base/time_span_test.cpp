// SPDX-License-Identifier: Apache-2.0
#include "base/time_span.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace tez {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kDay = 86'400'000'000'000;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(TimeSpan, LargeDayCountsAreHeldNotWrapped) {
  static_assert(kNanosecondsPerDay == kDay);
  struct Case {
    std::int64_t days;
    std::int64_t expected;
  };
  const Case cases[] = {
      {0, 0},
      {2, 2 * kDay},
      {-3, -3 * kDay},
      {106'751, 106'751 * kDay},  // the last whole day that fits
      {106'752, kMax},
      {kMax, kMax},
      {-106'751, -106'751 * kDay},
      {-106'752, kMin},
      {kMin, kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(daysToNanoseconds(c.days), c.expected);
  }
}

TEST(TimeSpan, SumsAreHeldAtTheLimits) {
  EXPECT_EQ(saturatingAdd(2 * kDay, 3 * kDay), 5 * kDay);
  EXPECT_EQ(saturatingAdd(kMax, kDay), kMax);
  EXPECT_EQ(saturatingAdd(kMax, kMax), kMax);
  EXPECT_EQ(saturatingAdd(kMin, -kDay), kMin);
  EXPECT_EQ(saturatingAdd(kMin, kMax), -1);  // opposite signs never overflow
  EXPECT_EQ(saturatingAdd(-kDay, kMax), kMax - kDay);
}

TEST(TimeSpan, WholeDaysTruncateTowardZeroThroughHours) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds age;
    std::int64_t days;
  };
  const Case cases[] = {
      {"a nanosecond short of a day", 24h - 1ns, 0},
      {"one day", 24h, 1},
      {"negative ages truncate toward zero", -25h, -1},
      {"the largest age", std::chrono::nanoseconds::max(), 106'751},
      {"the smallest age", std::chrono::nanoseconds::min(), -106'751},
      // The hours are a double: far from zero the last nanosecond of a day
      // rounds up into the next, as the listings have always shown it.
      {"large age rounded by the double", std::chrono::days(100'000) - 1ns, 100'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wholeDaysOf(c.age), c.days);
  }
}

}  // namespace
}  // namespace tez
