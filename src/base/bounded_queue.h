// SPDX-License-Identifier: Apache-2.0
// A bounded first-in first-out queue shared by any number of producer and
// consumer threads (mutex + condition variables). tryPush and tryPop never
// wait; pop waits for an item or for close. It owns its items and nothing else.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

#include "base/mutex.h"
#include "base/thread_annotations.h"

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
  PushResult tryPush(T&& item) EXCLUDES(mutex_) {
    {
      const MutexLock lock(mutex_);
      if (closed_) return PushResult::closed;
      if (items_.size() >= capacity_) return PushResult::full;
      items_.push_back(std::move(item));
    }
    notEmpty_.notifyOne();
    return PushResult::pushed;
  }
  PushResult tryPush(const T& item) {
    T copy(item);
    return tryPush(std::move(copy));
  }

  // Adds the item, waiting while the queue is full; false when the queue is
  // (or becomes) closed, the item then not taken.
  bool push(T item) EXCLUDES(mutex_) {
    {
      const MutexLock lock(mutex_);
      while (!closed_ && items_.size() >= capacity_) notFull_.wait(mutex_);
      if (closed_) return false;
      items_.push_back(std::move(item));
    }
    notEmpty_.notifyOne();
    return true;
  }

  // Whether nothing is queued at this moment.
  bool empty() const EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    return items_.empty();
  }

  // Takes the oldest item, waiting while the queue is empty and open. Items
  // queued before close are still handed out; nothing once closed and empty.
  std::optional<T> pop() EXCLUDES(mutex_) {
    std::optional<T> item;
    {
      const MutexLock lock(mutex_);
      while (!closed_ && items_.empty()) notEmpty_.wait(mutex_);
      if (items_.empty()) return std::nullopt;
      item.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    notFull_.notifyOne();
    return item;
  }

  // Takes the oldest item if there is one; never waits.
  std::optional<T> tryPop() EXCLUDES(mutex_) {
    std::optional<T> item;
    {
      const MutexLock lock(mutex_);
      if (items_.empty()) return std::nullopt;
      item.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    notFull_.notifyOne();
    return item;
  }

  // Refuses every later push and wakes every waiting thread. Idempotent.
  void close() EXCLUDES(mutex_) {
    {
      const MutexLock lock(mutex_);
      closed_ = true;
    }
    notEmpty_.notifyAll();
    notFull_.notifyAll();
  }

  std::size_t size() const EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    return items_.size();
  }

 private:
  const std::size_t capacity_;
  mutable Mutex mutex_;
  CondVar notEmpty_;
  CondVar notFull_;
  std::deque<T> items_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
};

}  // namespace tez
