// SPDX-License-Identifier: Apache-2.0
#include "base/private_name.h"

#include <gtest/gtest.h>

#include <string>

namespace tez {
namespace {

// A cut never splits a character: a volume that stores names as UTF-16
// refuses a name ending in half of one.
TEST(CutAtCharacter, NeverSplitsAUtf8Sequence) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    std::string text;
    std::size_t maxBytes;
    std::string expected;
  };
  // The limit counts bytes, and a cut inside a character backs up to its start. "a" and two euros
  // make seven bytes: limit 5 lands inside the second euro and gives four bytes, limit 3 lands
  // inside the first and leaves "a".
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abcdef", 3, "abc"},
      {"a" + euro + euro, 4, "a" + euro},
      {"a" + euro + euro, 5, "a" + euro},
      {"a" + euro + euro, 3, "a"},
      {"ab\xF0\x9F\x98\x80", 5, "ab"},  // a four-byte character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cutAtCharacter(c.text, c.maxBytes), c.expected);
  }
}

TEST(PrivateNames, FitTheVolumeAndReadBack) {
  const std::string euro = "\xE2\x82\xAC";
  // Grows three bytes at a time, so it ends at 252 bytes, all of them whole euro signs.
  std::string longBase;
  while (longBase.size() < 250) longBase += euro;
  struct Case {
    std::string base;
    bool cut;
  };
  const Case cases[] = {{"app.log", false}, {std::string(200, 'x'), false}, {longBase, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base.size());
    // The owner is the largest 32-bit unsigned value. The token has 16 characters, the length
    // handed to readPrivateName below.
    const std::string name = makePrivateName(c.base, 4294967295, "0123456789abcdef", ".deleting");
    EXPECT_LE(name.size(), kMaxNameBytes);
    const auto read = readPrivateName(name, ".deleting", 16);
    // Must be fatal, since the lines below dereference the optional.
    ASSERT_TRUE(read.has_value()) << name;
    EXPECT_EQ(read->ownerPid, 4294967295);
    EXPECT_EQ(read->cut, c.cut);
    if (c.cut) {
      EXPECT_TRUE(c.base.starts_with(read->base));
      // Every character here takes three bytes, so a prefix whose length divides by three ends
      // between characters.
      EXPECT_EQ(read->base.size() % euro.size(), 0U) << "cut inside a character";
    } else {
      EXPECT_EQ(read->base, c.base);
    }
  }
}

}  // namespace
}  // namespace tez
