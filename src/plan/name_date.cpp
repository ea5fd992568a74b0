// SPDX-License-Identifier: Apache-2.0
#include "plan/name_date.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "platform/system.h"

namespace tez::plan {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number the `count` digits at `at` write (the caller saw them all).
int numberAt(std::string_view name, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (name[i] - '0');
  return value;
}

// How many digits stand in a row from `at`.
std::size_t digitRun(std::string_view name, std::size_t at) {
  std::size_t end = at;
  while (end < name.size() && isDigit(name[end])) ++end;
  return end - at;
}

bool leapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool possible(const NameDate& date) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (date.year < 1900 || date.month < 1 || date.month > 12 || date.day < 1) return false;
  const int days = date.month == 2 && leapYear(date.year) ? 29 : kDays[date.month - 1];
  return date.day <= days && (!date.hour || (*date.hour >= 0 && *date.hour <= 23));
}

// The date whose digits start at `at` (no digit before it), if one does.
std::optional<NameDate> dateAt(std::string_view name, std::size_t at) {
  const std::size_t run = digitRun(name, at);
  if (run == 8) {
    const NameDate date{.year = numberAt(name, at, 4), .month = numberAt(name, at + 4, 2),
                        .day = numberAt(name, at + 6, 2)};
    return possible(date) ? std::optional(date) : std::nullopt;
  }
  if (run != 4) return std::nullopt;
  // YYYY-MM-DD, each part exactly so many digits, then maybe -HH.
  const auto twoAfterHyphen = [&](std::size_t pos) {
    return pos < name.size() && name[pos - 1] == '-' && digitRun(name, pos) == 2;
  };
  if (!twoAfterHyphen(at + 5) || !twoAfterHyphen(at + 8)) return std::nullopt;
  NameDate date{.year = numberAt(name, at, 4), .month = numberAt(name, at + 5, 2), .day = numberAt(name, at + 8, 2)};
  if (twoAfterHyphen(at + 11)) date.hour = numberAt(name, at + 11, 2);
  return possible(date) ? std::optional(date) : std::nullopt;
}

}  // namespace

std::string NameDate::text() const {
  std::string shown = fmt::format("{:04}-{:02}-{:02}", year, month, day);
  if (hour) shown += fmt::format(" {:02}h", *hour);
  return shown;
}

std::optional<NameDate> dateInName(std::string_view name) {
  std::optional<NameDate> last;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!isDigit(name[i]) || (i > 0 && isDigit(name[i - 1]))) continue;
    if (auto date = dateAt(name, i)) last = date;
  }
  return last;
}

std::optional<std::int64_t> periodEnd(const NameDate& date) {
  // The first moment after the period: the next day's (or hour's) start;
  // the local clock carries day 32 or hour 24 over.
  std::tm fields{};
  fields.tm_year = date.year - 1900;
  fields.tm_mon = date.month - 1;
  fields.tm_mday = date.hour ? date.day : date.day + 1;
  fields.tm_hour = date.hour ? *date.hour + 1 : 0;
  const auto seconds = platform::fromLocalTime(fields);
  if (!seconds) return std::nullopt;
  constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max() / kNanosecondsPerSecond;
  constexpr std::int64_t kFirst = std::numeric_limits<std::int64_t>::min() / kNanosecondsPerSecond;
  return std::clamp<std::int64_t>(*seconds, kFirst, kLast) * kNanosecondsPerSecond;
}

}  // namespace tez::plan
