// SPDX-License-Identifier: Apache-2.0
// The tests' whole-text comparison: it must fail on any difference and
// point at the lines that differ.
#include "support/whole_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tez::testing {
namespace {

// Each row pairs two unequal texts with the exact diff expected at the end of the failure message;
// a last check covers equal texts.
TEST(WholeText, ADifferenceFailsAndShowsOnlyTheLinesAround) {
  struct Case {
    const char* name;
    std::string expected, actual;
    std::string diff;
  };
  const Case cases[] = {
      {"one line changed in the middle of many", "1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\n2\n3\n4\nfive\n6\n7\n8\n9\n",
       "  ⋮\n  2\n  3\n  4\n- 5\n+ five\n  6\n  7\n  8\n  ⋮\n"},
      {"a line added", "a\nc", "a\nb\nc", "  a\n+ b\n  c\n"},
      {"the final newline missing", "a\n", "a", "  a\n- \n(only the expected text ends with a newline)\n"},
      {"codes and blanks spelled out", "\033[1mx\033[0m\r\n", "\033[1mx\033[0m  \r\n",
       "- \\e[1mx\\e[0m\\r\n+ \\e[1mx\\e[0m  \\r\n  \n"},
      {"trailing blanks marked", "x", "x  ", "- x\n+ x··\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ::testing::AssertionResult result = sameText("e", "a", c.expected, c.actual);
    ASSERT_FALSE(result);
    // The leading ":\n" pins where the diff starts, so an extra line of context fails too, while
    // the wording before it stays free.
    EXPECT_TRUE(std::string(result.message()).ends_with(":\n" + c.diff)) << result.message();
  }
  EXPECT_TRUE(sameText("e", "a", "same\ntext\n", "same\ntext\n"));
}

}  // namespace
}  // namespace tez::testing
