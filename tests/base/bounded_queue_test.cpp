// SPDX-License-Identifier: Apache-2.0
#include "base/bounded_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tez {
namespace {

using Push = BoundedQueue<int>::PushResult;

TEST(BoundedQueue, TryPushRefusesWhenFullAndKeepsOrder) {
  BoundedQueue<int> queue(2);
  EXPECT_EQ(queue.tryPush(1), Push::pushed);
  EXPECT_EQ(queue.tryPush(2), Push::pushed);
  EXPECT_EQ(queue.tryPush(3), Push::full);
  EXPECT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue.pop(), 1);
  EXPECT_EQ(queue.tryPush(4), Push::pushed);
  EXPECT_EQ(queue.pop(), 2);
  EXPECT_EQ(queue.pop(), 4);
  EXPECT_EQ(queue.size(), 0u);
}

// A refused tryPush must not move from its argument, so a caller can retry with the same object.
TEST(BoundedQueue, RefusedItemIsLeftToTheCaller) {
  BoundedQueue<std::string> queue(1);
  std::string first = "first";
  std::string second = "second";
  ASSERT_EQ(queue.tryPush(std::move(first)), BoundedQueue<std::string>::PushResult::pushed);
  ASSERT_EQ(queue.tryPush(std::move(second)), BoundedQueue<std::string>::PushResult::full);
  EXPECT_EQ(second, "second");
  queue.close();
  // The queue still holds "first", so it is both full and closed here; closed is the result that
  // must win.
  ASSERT_EQ(queue.tryPush(std::move(second)), BoundedQueue<std::string>::PushResult::closed);
  EXPECT_EQ(second, "second");
}

TEST(BoundedQueue, CloseDrainsThenEndsAndRefusesPushes) {
  BoundedQueue<int> queue(3);
  queue.tryPush(1);
  queue.tryPush(2);
  queue.close();
  // Only two of three slots are taken, so this refusal comes from close() and not from lack of
  // room.
  EXPECT_EQ(queue.tryPush(3), Push::closed);
  EXPECT_FALSE(queue.push(3));
  EXPECT_EQ(queue.pop(), 1);
  EXPECT_EQ(queue.pop(), 2);
  EXPECT_EQ(queue.pop(), std::nullopt);
  EXPECT_EQ(queue.pop(), std::nullopt);
}

TEST(BoundedQueue, CloseWakesBlockedConsumersAndProducers) {
  BoundedQueue<int> empty(1);
  BoundedQueue<int> full(1);
  full.tryPush(0);
  // Both start values are the opposite of what is expected, so the checks fail unless each thread
  // stores its result.
  std::optional<int> popped = 42;
  bool pushed = true;
  std::thread consumer([&] { popped = empty.pop(); });
  std::thread producer([&] { pushed = full.push(1); });
  // Either close() may run before its thread reaches the blocking call. The expected results are
  // the same in both orders, so no sleep is needed.
  empty.close();
  full.close();
  consumer.join();
  producer.join();
  EXPECT_EQ(popped, std::nullopt);
  EXPECT_FALSE(pushed);
}

TEST(BoundedQueue, BlockingPushWaitsForRoom) {
  BoundedQueue<int> queue(1);
  queue.tryPush(1);
  std::thread producer([&] { EXPECT_TRUE(queue.push(2)); });
  // With capacity 1, push(2) cannot finish until this pop takes 1. The next pop then waits for 2
  // if the producer is late.
  EXPECT_EQ(queue.pop(), 1);
  EXPECT_EQ(queue.pop(), 2);
  producer.join();
}

// Every item pushed by every producer is popped exactly once, and each
// producer's items come out in the order it pushed them.
TEST(BoundedQueue, ManyProducersAndConsumersLoseAndDuplicateNothing) {
  constexpr int kProducers = 6;
  constexpr int kConsumers = 4;
  constexpr int kPerProducer = 5000;
  BoundedQueue<int> queue(16);
  // Sized up front, and each consumer appends only to its own element, so no lock is needed.
  std::vector<std::vector<int>> taken(kConsumers);
  std::atomic<int> refusedFull{0};

  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&, c] {
      while (auto item = queue.pop()) taken[c].push_back(*item);
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        // The value encodes its producer: p = 2, i = 7 gives 10007, and 10007 / 5000 gives back 2.
        const int item = p * kPerProducer + i;
        // Half the producers spin on tryPush, half use the blocking push.
        if (p % 2 == 0) {
          while (queue.tryPush(item) == Push::full) {
            refusedFull.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::yield();
          }
        } else {
          ASSERT_TRUE(queue.push(item));
        }
      }
    });
  }
  for (auto& t : producers) t.join();
  // Closing before the producers are joined could refuse their items; without closing, the
  // consumers' pop loops would never end.
  queue.close();
  for (auto& t : consumers) t.join();

  std::vector<int> all;
  for (const auto& part : taken) {
    // Within one consumer, items of one producer keep their order.
    std::vector<int> last(kProducers, -1);
    for (int item : part) {
      const int producer = item / kPerProducer;
      // Starting from -1 lets item 0 pass. Gaps are fine, since other consumers take the items
      // between.
      EXPECT_GT(item, last[producer]);
      last[producer] = item;
    }
    all.insert(all.end(), part.begin(), part.end());
  }
  std::sort(all.begin(), all.end());
  // Checked first and fatally, so the indexing below stays in range. Sorted items equal to 0
  // through 29999 rule out both loss and duplicates.
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kProducers * kPerProducer));
  for (int i = 0; i < kProducers * kPerProducer; ++i) ASSERT_EQ(all[i], i);
  EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
}  // namespace tez
