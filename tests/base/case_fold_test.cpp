// SPDX-License-Identifier: Apache-2.0
#include "base/case_fold.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace tez::utf8 {
namespace {

// Checks case folding at two levels, then the encoder it sits beside. Single code points go
// through foldCase against a table of expected folds, and whole strings go through
// equalFoldingCase, where the two sides may differ in byte length or hold invalid UTF-8. The last
// test sends code points through append and back through decode.
TEST(FoldCase, CodePointsTheTableCovers) {
  struct Case {
    const char* name;
    char32_t point;
    char32_t folded;
  };
  // Several rows rule out shortcuts. U+00D7 lies among capitals that fold by adding 0x20, yet must
  // stay. U+0100 pairs an even capital with an odd small letter, while U+0139 pairs an odd one
  // with an even.
  const Case cases[] = {
      {"ASCII upper", U'K', U'k'},
      {"ASCII lower stays", U'k', U'k'},
      {"digit stays", U'7', U'7'},
      {"Latin-1 first upper", U'\u00C0', U'\u00E0'},
      {"Latin-1 last upper", U'\u00DE', U'\u00FE'},
      {"multiplication sign between the uppers", U'\u00D7', U'\u00D7'},
      {"micro sign", U'\u00B5', U'\u03BC'},
      {"sharp s has no simple fold", U'\u00DF', U'\u00DF'},
      {"Latin Extended-A pair", U'\u0100', U'\u0101'},
      {"Latin Extended-A lower of a pair stays", U'\u0101', U'\u0101'},
      {"Latin Extended-A odd pairing", U'\u0139', U'\u013A'},
      {"long s", U'\u017F', U's'},
      {"Latin Extended-B", U'\u01C4', U'\u01C6'},
      {"Latin Extended-B title case", U'\u01C5', U'\u01C6'},
      {"Latin Extended Additional", U'\u1E00', U'\u1E01'},
      {"capital sharp s", U'\u1E9E', U'\u00DF'},
      {"Greek capital", U'\u0391', U'\u03B1'},
      {"Greek final sigma", U'\u03C2', U'\u03C3'},
      {"Greek capital with tonos", U'\u0386', U'\u03AC'},
      {"Greek Extended with prosgegrammeni", U'\u1F88', U'\u1F80'},
      {"Cyrillic capital", U'\u0410', U'\u0430'},
      {"Cyrillic Io", U'\u0401', U'\u0451'},
      {"Cyrillic pair", U'\u0460', U'\u0461'},
      {"Armenian", U'\u0531', U'\u0561'},
      {"Kelvin sign", U'\u212A', U'k'},
      {"Angstrom sign", U'\u212B', U'\u00E5'},
      {"Ohm sign", U'\u2126', U'\u03C9'},
      {"fullwidth capital", U'\uFF21', U'\uFF41'},
      {"beyond the basic plane", U'\U00010400', U'\U00010428'},
      {"dotted capital I has no simple fold", U'\u0130', U'\u0130'},
      {"last code point", U'\U0010FFFF', U'\U0010FFFF'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<std::uint32_t>(foldCase(c.point)), static_cast<std::uint32_t>(c.folded));
  }
}

TEST(FoldCase, TextsCompareFolded) {
  struct Case {
    const char* name;
    std::string a, b;
    bool equal;
  };
  // Byte lengths cannot settle equality: ".ba" plus the Kelvin sign is six bytes and matches the
  // four of ".bak". Nor can decoded values alone: the stray byte 0xC4 and the valid U+00C4 share a
  // number but must differ.
  const Case cases[] = {
      {"ASCII", ".LOG", ".log", true},
      {"Kelvin sign is three bytes, k one", ".ba\u212A", ".bak", true},
      {"Angstrom sign against a-ring", "\u212Bngstr\u00F6m", "\u00E5ngstr\u00D6m", true},
      {"Greek", "\u039B\u039F\u0393", "\u03BB\u03BF\u03B3", true},
      {"different letters", ".bak", ".bal", false},
      {"a longer text", ".bak", ".bakk", false},
      {"same invalid byte", "a\xFF", "A\xFF", true},
      {"invalid byte against its Latin-1 letter", "\xC4", "\u00C4", false},
      {"a cut sequence is kept as bytes", "x\xE2\x84", "X\xE2\x84", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(equalFoldingCase(c.a, c.b), c.equal);
  }
}

TEST(Append, EncodesEveryLength) {
  // These points encode to one, two, three, four and four bytes, ending at the highest code point.
  for (const char32_t point : {U'\u0041', U'\u00E5', U'\u212A', U'\U00010428', U'\U0010FFFF'}) {
    std::string text;
    append(text, point);
    const CodePoint back = decode(text, 0);
    EXPECT_TRUE(back.valid);
    // Matching the whole text's size shows that append wrote exactly one sequence with nothing
    // after it.
    EXPECT_EQ(back.size, text.size());
    EXPECT_EQ(static_cast<std::uint32_t>(back.value), static_cast<std::uint32_t>(point));
  }
}

}  // namespace
}  // namespace tez::utf8
