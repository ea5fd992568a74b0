// SPDX-License-Identifier: Apache-2.0
#include "console/layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace tez::console {
namespace {

TEST(PadCell, PadsToVisibleWidthByBytesAndNeverCuts) {
  struct Case {
    const char* name;
    std::string text;
    int width;
    bool alignLeft;
    std::string expected;
  };
  // The padding is the width minus the visible length. For "\033[31mab\033[0m" in width 4 only
  // "ab" counts, so two spaces follow the reset. A zero or negative width needs no case of its
  // own: the text is already long enough.
  const Case cases[] = {
      {"left pads after", "ab", 5, true, "ab   "},
      {"right pads before", "ab", 5, false, "   ab"},
      {"exact width unchanged", "abcde", 5, true, "abcde"},
      {"longer text returned whole", "abcdefg", 5, false, "abcdefg"},
      {"colour codes not counted and kept", "\033[31mab\033[0m", 4, true, "\033[31mab\033[0m  "},
      // "é" is two bytes, so the cell comes out one column short.
      {"multi-byte counts bytes", "é", 3, true, "é "},
      {"zero width", "x", 0, true, "x"},
      {"negative width", "x", -3, false, "x"},
      {"empty text", "", 3, false, "   "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(padCell(c.text, c.width, c.alignLeft), c.expected);
  }
}

TEST(Center, PutsTheOddSpaceRightAndCountsCodes) {
  struct Case {
    const char* name;
    std::string text;
    int width;
    std::string expected;
  };
  // "ab" in width 5 leaves three spaces, one on the left and two on the right. In the row with
  // codes the text is 4 + 2 + 4 = 10 bytes, so width 11 leaves a single space, which goes right.
  const Case cases[] = {
      {"odd extra goes right", "ab", 5, " ab  "},
      {"even extra split", "ab", 6, "  ab  "},
      {"at width unchanged", "abc", 3, "abc"},
      {"wider unchanged", "abcd", 2, "abcd"},
      // Unlike padCell, codes count toward the length here.
      {"codes counted", "\033[1mab\033[0m", 11, "\033[1mab\033[0m "},
      {"empty text", "", 3, "   "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(center(c.text, c.width), c.expected);
  }
}

TEST(MakeLine, JoinsRunsTwoLongerThanEachWidth) {
  struct Case {
    const char* name;
    std::vector<int> widths;
    std::string expected;
  };
  // Each column is drawn as its width plus two, so widths 1 and 2 give runs of three and four. The
  // middle piece appears only between columns; with no columns the two ends meet.
  const Case cases[] = {
      {"no columns", {}, " ╭╮"},
      {"one column", {0}, " ╭──╮"},
      {"widths 1 and 2", {1, 2}, " ╭───┬────╮"},
      {"three columns", {2, 1, 3}, " ╭────┬───┬─────╮"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(makeLine(" ╭", "┬", "╮", c.widths), c.expected);
  }
}

TEST(WrapText, BreaksAtTheLastSpaceWithinWidthElseHard) {
  struct Case {
    const char* name;
    std::string text;
    int width;
    std::vector<std::string> expected;
  };
  // For "ab    cd" in width 4 the last space within reach is at index 3, so the line is "ab " and
  // the spaces left before "cd" are dropped. For "ééé" in width 3 the cut would fall inside the
  // second character, so it moves back to byte 2. The help hint is 58 bytes long, one too many for
  // 57.
  const Case cases[] = {
      {"break at space", "aaaa bbbb", 6, {"aaaa", "bbbb"}},
      {"hard cuts", "abcdefgh", 3, {"abc", "def", "gh"}},
      {"fits unchanged", "short text", 10, {"short text"}},
      {"empty text", "", 5, {""}},
      {"zero width", "a b c", 0, {"a b c"}},
      {"negative width", "a b c", -1, {"a b c"}},
      // A space at position 0 does not count as a break.
      {"leading space cut hard", " abcdef", 4, {" abc", "def"}},
      // The line ends before the last space, so earlier spaces stay on it.
      {"all leading spaces of the rest dropped", "ab    cd", 4, {"ab ", "cd"}},
      {"trailing spaces vanish", "abc      ", 4, {"abc"}},
      {"multi-byte counted in bytes", "éé éé", 5, {"éé", "éé"}},
      {"a hard cut never splits a character", "ééé", 3, {"é", "é", "é"}},
      {"a character wider than the width goes whole", "éa", 1, {"é", "a"}},
      // The unknown-option box on an 80-column terminal wraps values at 57.
      {"help hint at 57 columns",
       "For more details about how the app works and its settings.",
       57,
       {"For more details about how the app works and its", "settings."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wrapText(c.text, c.width), c.expected);
  }
}

TEST(WrapText, NoLineIsLongerThanTheWidth) {
  // The longest word has eight letters, so widths below eight also force hard cuts. The text is
  // plain ASCII because a character wider than the width would be kept whole and break the limit.
  const std::string text = "one two three  four five six seven eight nine ten eleven twelve thirteen";
  for (int width = 1; width <= 20; ++width) {
    SCOPED_TRACE(width);
    for (const auto& line : wrapText(text, width)) EXPECT_LE(line.size(), static_cast<std::size_t>(width));
  }
}

TEST(ForceIndent, IndentsEveryPieceIncludingEmptyOnes) {
  struct Case {
    const char* name;
    std::string text;
    int spaces;
    std::string expected;
  };
  // A newline separates pieces, so there is always one piece more than there are newlines: "a\n"
  // has two, and the second consists of the indent alone.
  const Case cases[] = {
      {"trailing newline gives an indented empty piece", "a\n", 2, "  a\n  "},
      {"empty text", "", 3, "   "},
      {"blank line in the middle", "a\n\nb", 1, " a\n \n b"},
      {"zero spaces", "a\nb", 0, "a\nb"},
      {"negative spaces", "a\nb", -2, "a\nb"},
      {"two leading newlines", "\n\nx", 2, "  \n  \n  x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(forceIndent(c.text, c.spaces), c.expected);
  }
}

TEST(Repeat, CopiesThePieceCountTimes) {
  EXPECT_EQ(repeat("═", 3), "═══");
  EXPECT_EQ(repeat("=", 1), "=");
  EXPECT_EQ(repeat("─", 0), "");
  // A negative count must give an empty text just as zero does, so it must not be converted to an
  // unsigned size first.
  EXPECT_EQ(repeat("─", -4), "");
  EXPECT_EQ(repeat("", 5), "");
}

}  // namespace
}  // namespace tez::console
