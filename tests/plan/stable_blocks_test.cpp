// SPDX-License-Identifier: Apache-2.0
// The plan's blocks: an element must stay at its address while the sequence
// grows past every block boundary, read back by index and by iterator in
// the order added, and each element must be destroyed exactly once, whether
// taken out, copied, moved or dropped with the sequence.
#include "plan/stable_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ranges>
#include <string>
#include <vector>

namespace tez::plan {
namespace {

TEST(StableBlocks, ElementsStayInPlaceAndReadBackInOrderAcrossBlockBoundaries) {
  // Sizes around the first blocks' boundaries and past the full ones.
  for (const std::size_t count : {0UL, 1UL, 7UL, 8UL, 9UL, 16UL, 17UL, 1023UL, 1024UL, 1025UL, 3073UL}) {
    SCOPED_TRACE(count);
    StableBlocks<std::string> blocks;
    std::vector<const std::string*> addresses;
    for (std::size_t i = 0; i < count; ++i) addresses.push_back(&blocks.emplace_back(std::to_string(i)));
    ASSERT_EQ(blocks.size(), count);
    EXPECT_EQ(blocks.empty(), count == 0);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(&blocks[i], addresses[i]) << "moved while the sequence grew";
      EXPECT_EQ(blocks[i], std::to_string(i));
    }
    std::vector<std::string> iterated(blocks.begin(), blocks.end());
    ASSERT_EQ(iterated.size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(iterated[i], std::to_string(i));
    if (count > 0) {
      EXPECT_EQ(&blocks.back(), addresses.back());
      EXPECT_EQ(blocks.end() - blocks.begin(), static_cast<std::ptrdiff_t>(count));
      EXPECT_EQ(*(blocks.end() - 1), std::to_string(count - 1));
    }
  }
  static_assert(std::ranges::random_access_range<const StableBlocks<int>>);
}

TEST(StableBlocks, EachElementIsDestroyedOnceWhateverBecomesOfIt) {
  // Every element holds the one shared value: its count is the elements alive.
  const auto shared = std::make_shared<int>(7);
  {
    StableBlocks<std::shared_ptr<int>> blocks;
    for (int i = 0; i < 2500; ++i) blocks.push_back(shared);
    EXPECT_EQ(shared.use_count(), 2501);

    // Every third taken out: the others keep their order, closing the gaps.
    std::size_t visited = 0;
    std::vector<std::size_t> keptAt;
    StableBlocks<std::size_t> order;
    for (std::size_t i = 0; i < 2500; ++i) order.push_back(i);
    EXPECT_EQ(order.eraseIf([](std::size_t i) { return i % 3 == 0; }), 834U);
    for (const std::size_t i : order) keptAt.push_back(i);
    ASSERT_EQ(keptAt.size(), 1666U);
    EXPECT_TRUE(std::ranges::is_sorted(keptAt));
    EXPECT_TRUE(std::ranges::none_of(keptAt, [](std::size_t i) { return i % 3 == 0; }));

    EXPECT_EQ(blocks.eraseIf([&](const std::shared_ptr<int>&) { return visited++ % 2 == 0; }), 1250U);
    EXPECT_EQ(shared.use_count(), 1251);

    StableBlocks<std::shared_ptr<int>> copy = blocks;
    EXPECT_EQ(shared.use_count(), 2501);
    StableBlocks<std::shared_ptr<int>> moved = std::move(copy);
    EXPECT_EQ(shared.use_count(), 2501);
    EXPECT_EQ(moved.size(), 1250U);
    moved = StableBlocks<std::shared_ptr<int>>{shared, shared};
    EXPECT_EQ(shared.use_count(), 1253);
    EXPECT_EQ(blocks.eraseIf([](const std::shared_ptr<int>&) { return true; }), 1250U);
    EXPECT_TRUE(blocks.empty());
    EXPECT_EQ(shared.use_count(), 3);
    blocks.push_back(shared);  // the freed blocks are taken again
    EXPECT_EQ(*blocks.front(), 7);
  }
  EXPECT_EQ(shared.use_count(), 1);
}

}  // namespace
}  // namespace tez::plan
