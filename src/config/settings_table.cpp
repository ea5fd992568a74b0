// SPDX-License-Identifier: Apache-2.0
#include "config/settings_table.h"

#include <fmt/format.h>

namespace tez::config {

// Checks the integer settings against the bounds declared in kSettings and stops at the first
// value outside them; both ends are allowed, and a MaxTotalSizeMB of -1 fails with "must be 0 or
// more (got -1)".
Status checkRanges(const Config& config) {
  for (const Setting& setting : kSettings) {
    if (!setting.spec.range) continue;
    const Range& range = *setting.spec.range;
    // std::get cannot throw here: rulesFitKinds proves at compile time that only integer members
    // have a range.
    const std::int64_t value = config.*std::get<std::int64_t Config::*>(setting.member);
    if (value >= range.min && value <= range.max) continue;
    std::string bound;
    if (range.wording == Range::Wording::span) {
      bound = fmt::format("from {} to {}", range.min, range.max);
    } else if (value < range.min) {
      bound = fmt::format("{} or more", range.min);
    } else {
      bound = fmt::format("at most {}", range.max);
    }
    return fail(Error(fmt::format("{} must be {} (got {})", setting.key(), bound, value)));
  }
  return {};
}

}  // namespace tez::config
