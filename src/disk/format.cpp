// SPDX-License-Identifier: Apache-2.0
#include "disk/format.h"

#include <fmt/format.h>

#include "base/time_span.h"

namespace tez::disk {

// Turns byte counts, ages and percentages into display text without keeping state; the two size
// functions differ in their unit names and in how far their units go.
std::string humanReadableSize(std::uint64_t bytes) {
  constexpr std::uint64_t kUnit = 1024;
  if (bytes < kUnit) return fmt::format("{} B", bytes);
  std::uint64_t divisor = kUnit;
  int index = 0;
  // 1048575 / 1024 is 1023, so the loop does not run and "1024.00 K" results. The largest 64-bit
  // value takes five steps, so index stays within "KMGTPE".
  for (std::uint64_t n = bytes / kUnit; n >= kUnit; n /= kUnit) {
    divisor *= kUnit;
    ++index;
  }
  return fmt::format("{:.2f} {}", static_cast<double>(bytes) / static_cast<double>(divisor), "KMGTPE"[index]);
}

std::string formatSize(std::int64_t bytes) {
  constexpr std::int64_t kKiB = 1024;
  constexpr std::int64_t kMiB = kKiB * 1024;
  constexpr std::int64_t kGiB = kMiB * 1024;
  if (bytes >= kGiB) return fmt::format("{:.2f} GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
  if (bytes >= kMiB) return fmt::format("{:.2f} MB", static_cast<double>(bytes) / static_cast<double>(kMiB));
  // Negative counts fail both tests above and end up here.
  if (bytes < kKiB) return fmt::format("{} bytes", bytes);
  return fmt::format("{:.2f} KB", static_cast<double>(bytes) / static_cast<double>(kKiB));
}

std::string formatAge(std::chrono::nanoseconds age) {
  const std::int64_t days = wholeDaysOf(age);
  return days == 1 ? std::string("1 day") : fmt::format("{} days", days);
}

// An unknown percentage becomes empty text, not "0.00%".
std::string formatUsagePercent(std::optional<double> percent) {
  return percent ? fmt::format("{:.2f}%", *percent) : std::string();
}

}  // namespace tez::disk
