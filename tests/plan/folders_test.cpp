// SPDX-License-Identifier: Apache-2.0
// A folder's name store must give back every name, rule and whole-path mark
// it was given, whatever the length (the head grows a byte at each 7-bit
// boundary) and however often it is trimmed between additions; a folder
// reference must keep its folder and the chain above it alive, and the last
// one must free a chain of any depth.
#include "plan/folders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tez::plan {
namespace {

TEST(FolderNames, EveryTextComesBackWithItsRuleAndMarkAcrossTrims) {
  struct Case {
    std::size_t length;
    std::uint16_t rule;
    bool wholePath;
  };
  // Lengths at the head's boundaries (63/64 with no rule, 31/32 with one,
  // 8191/8192, 1 MiB), rules 0, 1 and the largest.
  const std::vector<Case> cases = {
      {0, 0, false},
      {1, 0, false},
      {12, 0, false},
      {63, 0, false},
      {64, 0, false},
      {31, 7, false},
      {32, 7, false},
      {127, 1, true},
      {128, 0, true},
      {8191, 0, false},
      {8192, 65535, false},
      {70'000, 3, true},
      {std::size_t{1} << 20, 0, false},
      {5, 65535, false},
  };
  const FolderNames names;
  std::vector<FolderNameRef> refs;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string text(cases[i].length, static_cast<char>('a' + i % 26));
    // Bytes that look like a head's continuation bit must not confuse it.
    if (!text.empty()) text[0] = static_cast<char>(0x80 | i);
    refs.push_back(names.add(text, cases[i].wholePath, cases[i].rule));
    texts.push_back(std::move(text));
    if (i % 3 == 0) names.trim();
  }
  const FolderNames copy(names);
  for (const FolderNames* store : {&names, &copy}) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(i);
      bool whole = !cases[i].wholePath;
      EXPECT_EQ(store->get(refs[i], &whole), texts[i]);
      EXPECT_EQ(whole, cases[i].wholePath);
      EXPECT_EQ(store->ruleOf(refs[i]), cases[i].rule);
    }
  }
}

TEST(FolderNames, AShortNameCostsOneByteBeyondItselfAndTrimGivesBackTheRoom) {
  const FolderNames names;
  for (int i = 0; i < 100; ++i) names.add("f" + std::to_string(1'000'000 + i) + ".log", false);
  names.trim();
  // 100 names of 12 bytes, each with a one-byte head (and the string's end).
  EXPECT_LE(names.capacity(), 100 * 13 + 16);
}

TEST(FolderRef, AReferenceKeepsItsChainAliveAndTheLastFreesADeepChain) {
  FolderRef leaf;
  {
    const FolderRef top = FolderRef::make(WalkedFolder{.name = "/logs", .device = 1, .inode = 2, .parent = nullptr});
    const FolderRef middle = FolderRef::make(WalkedFolder{.name = "a", .parent = top});
    leaf = FolderRef::make(WalkedFolder{.name = "b", .parent = middle});
  }
  // Only the leaf is held now: the folders above it are still there.
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(pathBelowTop(*leaf), "a/b");
  EXPECT_EQ(leaf->parent->parent->name, "/logs");
  EXPECT_EQ(leaf->parent->parent->inode, 2U);
  const FolderRef copy = leaf;
  leaf.reset();
  EXPECT_EQ(leaf, nullptr);
  EXPECT_EQ(pathBelowTop(*copy), "a/b");

  // Freed one folder at a time: a recursive release of 300,000 levels
  // would run out of stack.
  FolderRef deep = FolderRef::make(WalkedFolder{.name = "/deep", .parent = nullptr});
  for (int i = 0; i < 300'000; ++i) deep = FolderRef::make(WalkedFolder{.name = "d", .parent = deep});
  deep = nullptr;
  EXPECT_EQ(deep, nullptr);
}

}  // namespace
}  // namespace tez::plan
