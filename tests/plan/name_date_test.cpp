// SPDX-License-Identifier: Apache-2.0
#include "plan/name_date.h"

#include <gtest/gtest.h>

#include <optional>

#include "plan/scan.h"
#include "support/env_scope.h"

namespace tez::plan {
namespace {

// Follows a date from a file's name to the file's age: dateInName reads it, periodEnd gives the
// nanosecond at which that local day or hour is over, and fileAge counts from there to now, or
// from the modification time when the name gives no usable date. Local time depends on TZ, which
// the whole process shares, so the tests that need it set the zone before any conversion.
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kHour = 3600 * kSecond;
constexpr std::int64_t kDay = 24 * kHour;

// Leaves the hour unset, which is not the same as hour 0: unset, the period ends at the next
// midnight; with hour 0 it would end at 01:00.
NameDate day(int year, int month, int dayOfMonth) { return {.year = year, .month = month, .day = dayOfMonth}; }

TEST(DateInName, ReadsTheFormsLoggersWrite) {
  struct Case {
    const char* name;
    std::optional<NameDate> expected;
  };
  // Two digits after the day are taken as an hour, and an impossible hour discards the date with
  // it: "-24" yields nothing, while "-143" still yields the day.
  const Case cases[] = {
      {"fw-2026-11-30.log", day(2026, 11, 30)},
      {"app.20261130.log.gz", day(2026, 11, 30)},
      {"messages-20261130", day(2026, 11, 30)},
      {"2026-11-30", day(2026, 11, 30)},
      {"x-2026-11-30-14.log", NameDate{.year = 2026, .month = 11, .day = 30, .hour = 14}},
      {"x-2026-11-30-00.log", NameDate{.year = 2026, .month = 11, .day = 30, .hour = 0}},
      {"leap-2024-02-29.log", day(2024, 2, 29)},
      // Several dates: the one written last counts.
      {"build-2024-01-01.log.20261130", day(2026, 11, 30)},
      {"20200101-to-2021-06-15.log", day(2021, 6, 15)},
      // An impossible last one leaves the possible one before it.
      {"2026-01-05.log.20261399", day(2026, 1, 5)},
      // Three digits after the day are no hour: the day stands alone.
      {"x-2026-11-30-143.log", day(2026, 11, 30)},
      {"no-date.log", std::nullopt},
      {"app.log.1", std::nullopt},
      {"impossible-2026-02-30.log", std::nullopt},
      {"not-leap-2026-02-29.log", std::nullopt},
      {"month-13-2026-13-01.log", std::nullopt},
      {"month-0-20260001.log", std::nullopt},
      {"hour-24-2026-11-30-24.log", std::nullopt},
      // Digits that run on are a number, not a date.
      {"epoch-1764460800.log", std::nullopt},
      {"id-202611301.log", std::nullopt},
      {"x12026-11-30.log", std::nullopt},
      {"2026-11-300.log", std::nullopt},
      {"short-2026-1-30.log", std::nullopt},
      {"slashless-2026_11_30.log", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dateInName(c.name), c.expected);
  }
}

TEST(PeriodEnd, IsTheEndOfTheDayOrHourInLocalTime) {
  // 2026-12-01T00:00:00Z, the end of 2026-11-30 in UTC.
  constexpr std::int64_t kDecemberFirstUtc = 1'796'083'200 * kSecond;
  {
    const testing::EnvScope zone("TZ", "UTC0");
    // Makes the C library read TZ again; without it some conversions may go on using the earlier
    // zone.
    tzset();
    EXPECT_EQ(periodEnd(day(2026, 11, 30)), kDecemberFirstUtc);
    // Hour 14 runs until 15:00, nine hours before midnight.
    EXPECT_EQ(periodEnd({.year = 2026, .month = 11, .day = 30, .hour = 14}), kDecemberFirstUtc - 9 * kHour);
    // The last day of a year carries over into the next.
    EXPECT_EQ(periodEnd(day(2026, 12, 31)), kDecemberFirstUtc + 31 * kDay);
  }
  {
    // Five hours behind UTC: the local day ends five hours later.
    const testing::EnvScope zone("TZ", "EST5");
    // POSIX zone strings count hours west of UTC as positive, and EST5 names no summer time, so
    // the offset is five hours all year.
    tzset();
    EXPECT_EQ(periodEnd(day(2026, 11, 30)), kDecemberFirstUtc + 5 * kHour);
    // The last hour of a day ends at the same instant as the day.
    EXPECT_EQ(periodEnd({.year = 2026, .month = 11, .day = 30, .hour = 23}), kDecemberFirstUtc + 5 * kHour);
  }
}

TEST(FileAge, ComesFromTheNameOnlyWhenAskedAndNeverBelowZero) {
  const testing::EnvScope zone("TZ", "UTC0");
  tzset();
  const std::int64_t endOfNov30 = *periodEnd(day(2026, 11, 30));
  // This is 2026-12-04 00:00 UTC, exactly where December 3 ends, so that case reaches 0 by
  // subtraction. 2027-01-01 ends 29 days after now and would be negative without the floor at 0.
  const std::int64_t now = endOfNov30 + 3 * kDay;
  // One hour against three days: the expected age shows which source was used.
  const std::int64_t modified = now - kHour;
  struct Case {
    const char* what;
    const char* name;
    bool fromName;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"dated name", "fw-2026-11-30.log", true, 3 * kDay},
      {"dated name, modification time asked", "fw-2026-11-30.log", false, kHour},
      {"no date falls back to the modification time", "fw.log", true, kHour},
      {"impossible date falls back too", "fw-2026-02-30.log", true, kHour},
      {"a date in the future ages as 0", "fw-2027-01-01.log", true, 0},
      {"the day not yet over ages as 0", "fw-2026-12-03.log", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fileAge(c.name, modified, now, c.fromName), c.expected);
  }
}

}  // namespace
}  // namespace tez::plan
