// SPDX-License-Identifier: Apache-2.0
#include "console/banner.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace tez::console {
namespace {

TEST(AppBanner, IsTwoEmptyLinesThenThreeBlockLetterLines) {
  const std::string banner = appBanner();
  ASSERT_TRUE(banner.starts_with("\n\n"));
  ASSERT_TRUE(banner.ends_with("\n"));
  // The two leading newlines and the final one make three characters, hence size() - 3. Without
  // the cut at the end, the last newline would count as the start of a fourth line.
  const auto lines = splitLines(std::string_view(banner).substr(2, banner.size() - 3));
  ASSERT_EQ(lines.size(), 3u);
  for (std::string_view line : lines) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(line.starts_with("  "));
    // Only the three block characters and spaces draw the letters.
    std::string_view rest = line;
    // This counts columns and not bytes: each block character takes three bytes in UTF-8 but one
    // column on screen. With the indent of 13, a line may have at most 67 columns.
    int columns = 0;
    while (!rest.empty()) {
      if (rest.starts_with(" ")) {
        rest.remove_prefix(1);
      } else if (rest.starts_with("█") || rest.starts_with("▀") || rest.starts_with("▄")) {
        rest.remove_prefix(3);
      } else {
        ADD_FAILURE() << "unexpected byte in the banner";
        break;
      }
      ++columns;
    }
    // Indented by 13, as the about text places it, it still fits 80 columns.
    EXPECT_LE(13 + columns, 80);
  }
}

TEST(CreditBlock, NamesTheMakerAndVersionBetweenNewlines) {
  const std::string credit = creditBlock();
  EXPECT_TRUE(credit.starts_with("\n"));
  EXPECT_TRUE(credit.ends_with("\n"));
  EXPECT_NE(credit.find("Tez Log Rotation Utility"), std::string::npos);
  EXPECT_NE(credit.find(kVersionText), std::string::npos);
  // The version is pinned literally, so a change of kVersionText must be made here as well.
  EXPECT_EQ(kVersionText, "1.0.45  [build 20260202]");
}

}  // namespace
}  // namespace tez::console
