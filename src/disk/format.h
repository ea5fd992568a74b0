// SPDX-License-Identifier: Apache-2.0
// Size, age and percentage texts: every listing, summary, header and the
// disk-usage report show their figures through these.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tez::disk {

// "512 B", "1.50 K", "1024.00 K", "16.00 E": units K..E in powers of 1024,
// the unit chosen on the integer quotient.
std::string humanReadableSize(std::uint64_t bytes);
// "1023 bytes", "1.00 KB", "1024.00 MB", "5120.00 GB" (negatives in bytes).
std::string formatSize(std::int64_t bytes);
// Whole days (wholeDaysOf), truncated toward zero: "0 days", "1 day",
// "-1 days".
std::string formatAge(std::chrono::nanoseconds age);
// A usage percentage with two decimals and a percent sign ("25.88%");
// empty when it is unknown (a volume of size 0).
std::string formatUsagePercent(std::optional<double> percent);

}  // namespace tez::disk
