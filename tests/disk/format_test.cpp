// SPDX-License-Identifier: Apache-2.0
#include "disk/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace tez::disk {
namespace {

using namespace std::chrono_literals;

TEST(HumanReadableSize, PicksTheUnitOnTheIntegerQuotient) {
  struct Case {
    std::uint64_t bytes;
    const char* expected;
  };
  // The unit is chosen by whole division by 1024, and the two decimals are rounded afterwards. The
  // largest 64-bit value is just under 16 E and so prints as 16.00.
  const Case cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.00 K"},
      {1536, "1.50 K"},
      {1048575, "1024.00 K"},  // the quotient 1023 keeps K though it prints as 1024.00
      {1048576, "1.00 M"},
      {10737418240ULL, "10.00 G"},
      {1099511627776ULL, "1.00 T"},
      {1125899906842624ULL, "1.00 P"},
      {1152921504606846976ULL, "1.00 E"},
      {std::numeric_limits<std::uint64_t>::max(), "16.00 E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(humanReadableSize(c.bytes), c.expected);
  }
}

TEST(FormatSize, UsesBytesKbMbGbInPowersOf1024) {
  // Shows that GB is the largest unit here: 5 TiB stays 5 * 1024 = 5120.00 GB.
  constexpr std::int64_t kTiB = 1099511627776LL;
  struct Case {
    std::int64_t bytes;
    const char* expected;
  };
  // Negative sizes are printed in bytes without scaling. The smallest 64-bit value is included
  // because its sign cannot be flipped without overflow.
  const Case cases[] = {
      {0, "0 bytes"},
      {-5, "-5 bytes"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808 bytes"},
      {1023, "1023 bytes"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {1073741823, "1024.00 MB"},
      {1073741824, "1.00 GB"},
      {5 * kTiB, "5120.00 GB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(formatSize(c.bytes), c.expected);
  }
}

TEST(FormatAge, TruncatesToWholeDaysTowardZero) {
  struct Case {
    std::chrono::nanoseconds age;
    const char* expected;
  };
  // The singular is used for exactly 1, so -25h gives "-1 days". The longest span is about
  // 106751.99 days and is cut, not rounded up.
  const Case cases[] = {
      {0ns, "0 days"},
      {23h, "0 days"},
      {24h - 1ns, "0 days"},
      {24h, "1 day"},
      {47h + 59min, "1 day"},
      {48h, "2 days"},
      {-1h, "0 days"},
      {-25h, "-1 days"},
      {-48h, "-2 days"},
      {std::chrono::nanoseconds::max(), "106751 days"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(formatAge(c.age), c.expected);
  }
}

TEST(FormatUsagePercent, TwoDecimalsAndASignOrNothingWhenUnknown) {
  struct Case {
    std::optional<double> percent;
    const char* expected;
  };
  // Rounding may reach the next whole figure: 99.999 shows as 100.00%, although the volume is not
  // quite full. An unknown value gives an empty text, not a zero.
  const Case cases[] = {
      {std::nullopt, ""},
      {0.0, "0.00%"},
      {25.88, "25.88%"},
      {49.994, "49.99%"},
      {49.996, "50.00%"},
      {99.999, "100.00%"},
      {100.0, "100.00%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(formatUsagePercent(c.percent), c.expected);
  }
}

}  // namespace
}  // namespace tez::disk
