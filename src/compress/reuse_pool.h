// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace tez::compress {

// Keeps what is costly to make (a compressor's context, a 4 MiB buffer)
// from one file to the next: a copy borrows one and gives it back when it
// ends, so the pool holds as many as copies ran at once. Not thread-local
// storage: where that is emulated (MinGW-w64 with winpthreads) a thread's
// storage is freed before the destructors of its objects run, which then
// free whatever pointers the freed memory holds by then.
// Item is an owning handle that can be moved, such as a std::unique_ptr;
// an empty one is not kept.
template <typename Item>
class ReusePool {
 public:
  class Lease {
   public:
    Lease(ReusePool& pool, Item item) : pool_(&pool), item_(std::move(item)) {}
    ~Lease() {
      if (pool_ != nullptr) pool_->giveBack(std::move(item_));
    }
    Lease(Lease&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)), item_(std::move(other.item_)) {}
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    Item& operator*() { return item_; }
    Item* operator->() { return &item_; }

   private:
    ReusePool* pool_;
    Item item_;
  };

  // One given back earlier, or a new one from make().
  template <typename Make>
  Lease take(Make&& make) EXCLUDES(mutex_) {
    {
      const MutexLock lock(mutex_);
      if (!free_.empty()) {
        Item item = std::move(free_.back());
        free_.pop_back();
        return Lease(*this, std::move(item));
      }
    }
    return Lease(*this, make());
  }

 private:
  void giveBack(Item item) EXCLUDES(mutex_) {
    if (!item) return;
    const MutexLock lock(mutex_);
    free_.push_back(std::move(item));
  }

  Mutex mutex_;
  std::vector<Item> free_ GUARDED_BY(mutex_);
};

}  // namespace tez::compress
