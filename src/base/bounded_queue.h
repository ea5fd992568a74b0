// SPDX-License-Identifier: Apache-2.0
// A bounded first-in first-out queue shared by any number of producer and
// consumer threads (mutex + condition variables). tryPush and tryPop never
// wait; pop waits for an item or for close. It owns its items and nothing else.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace tez {

template <class T>
class BoundedQueue {
 public:
  enum class PushResult { pushed, full, closed };

  // A capacity below 1 is taken as 1.
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Adds the item unless the queue is full or closed; never waits. The item
  // is left untouched when it is not taken.
  PushResult tryPush(T&& item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return PushResult::closed;
      if (items_.size() >= capacity_) return PushResult::full;
      items_.push_back(std::move(item));
    }
    notEmpty_.notify_one();
    return PushResult::pushed;
  }
  PushResult tryPush(const T& item) {
    T copy(item);
    return tryPush(std::move(copy));
  }

  // Adds the item, waiting while the queue is full; false when the queue is
  // (or becomes) closed, the item then not taken.
  bool push(T item) {
    {
      std::unique_lock lock(mutex_);
      notFull_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
      if (closed_) return false;
      items_.push_back(std::move(item));
    }
    notEmpty_.notify_one();
    return true;
  }

  // Whether nothing is queued at this moment.
  bool empty() const {
    std::lock_guard lock(mutex_);
    return items_.empty();
  }

  // Takes the oldest item, waiting while the queue is empty and open. Items
  // queued before close are still handed out; nothing once closed and empty.
  std::optional<T> pop() {
    std::optional<T> item;
    {
      std::unique_lock lock(mutex_);
      notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
      if (items_.empty()) return std::nullopt;
      item.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    notFull_.notify_one();
    return item;
  }

  // Takes the oldest item if there is one; never waits.
  std::optional<T> tryPop() {
    std::optional<T> item;
    {
      std::lock_guard lock(mutex_);
      if (items_.empty()) return std::nullopt;
      item.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    notFull_.notify_one();
    return item;
  }

  // Refuses every later push and wakes every waiting thread. Idempotent.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace tez
