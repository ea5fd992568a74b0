// SPDX-License-Identifier: Apache-2.0
// The date a log file's name carries, as rotating loggers write it:
// "fw-2026-11-30.log", "app.20261130.log.gz", "messages-20261130",
// "x-2026-11-30-14.log" (to the hour). A name is read for the forms
// YYYY-MM-DD-HH, YYYY-MM-DD and YYYYMMDD, each standing clear of other
// digits; an impossible one (2026-02-30, month 13, hour 24) is no date.
// When a name holds several, the last one counts: a rotation appends its
// date after whatever the name already had ("build-2024-01-01.log.20261130").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tez::plan {

struct NameDate {
  int year = 0;
  int month = 0;  // 1-12
  int day = 0;    // 1-31
  std::optional<int> hour = std::nullopt;  // 0-23 when the name gives the hour

  bool operator==(const NameDate&) const = default;
  // "2026-11-30", or "2026-11-30 14h" with the hour.
  std::string text() const;
};

std::optional<NameDate> dateInName(std::string_view name);

// When the period the date names ends (its day, or its hour), local time,
// in ns since the epoch; nothing when the local clock cannot place it.
std::optional<std::int64_t> periodEnd(const NameDate& date);

}  // namespace tez::plan
