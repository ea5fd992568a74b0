// SPDX-License-Identifier: Apache-2.0
// A sequence whose elements never move once added: adding one leaves every
// earlier element where it is, so pointers to them stay good while the
// sequence grows. The elements sit in blocks that grow from a few elements
// to kBlockElements, so a short sequence takes little and a long one a
// pointer per kBlockElements elements beside the elements themselves, with
// no rounding of an element to a block's fixed byte size.
#pragma once

#include <algorithm>
#include <bit>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace tez::plan {

template <typename T>
class StableBlocks {
 public:
  // Blocks 0 and 1 hold kFirstBlock elements each, each later one twice its
  // predecessor until kBlockElements; the first blocks then hold exactly
  // kBlockElements together.
  static constexpr std::size_t kFirstBlock = 8;
  static constexpr std::size_t kBlockElements = 1024;
  static_assert(std::has_single_bit(kFirstBlock) && std::has_single_bit(kBlockElements) &&
                kFirstBlock < kBlockElements);

  template <bool Const>
  class Iterator {
   public:
    using Owner = std::conditional_t<Const, const StableBlocks, StableBlocks>;
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const T*, T*>;
    using reference = std::conditional_t<Const, const T&, T&>;

    Iterator() = default;
    Iterator(Owner* owner, std::size_t index) : owner_(owner), index_(index) {}
    // A mutable iterator converts to a const one, not the other way.
    operator Iterator<true>() const  // NOLINT(google-explicit-constructor)
        requires(!Const) {
      return {owner_, index_};
    }

    reference operator*() const { return (*owner_)[index_]; }
    pointer operator->() const { return &(*owner_)[index_]; }
    reference operator[](difference_type n) const { return (*owner_)[index_ + static_cast<std::size_t>(n)]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++index_;
      return was;
    }
    Iterator& operator--() {
      --index_;
      return *this;
    }
    Iterator operator--(int) {
      Iterator was = *this;
      --index_;
      return was;
    }
    Iterator& operator+=(difference_type n) {
      index_ += static_cast<std::size_t>(n);
      return *this;
    }
    Iterator& operator-=(difference_type n) {
      index_ -= static_cast<std::size_t>(n);
      return *this;
    }
    friend Iterator operator+(Iterator at, difference_type n) { return at += n; }
    friend Iterator operator+(difference_type n, Iterator at) { return at += n; }
    friend Iterator operator-(Iterator at, difference_type n) { return at -= n; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.index_ <=> b.index_; }

   private:
    Owner* owner_ = nullptr;
    std::size_t index_ = 0;
  };
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  StableBlocks() = default;
  StableBlocks(std::initializer_list<T> elements) {
    for (const T& element : elements) push_back(element);
  }
  StableBlocks(const StableBlocks& other) {
    for (const T& element : other) push_back(element);
  }
  StableBlocks(StableBlocks&& other) noexcept
      : blocks_(std::move(other.blocks_)), size_(std::exchange(other.size_, 0)) {
    other.blocks_.clear();
  }
  StableBlocks& operator=(StableBlocks other) noexcept {
    std::swap(blocks_, other.blocks_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~StableBlocks() { truncate(0); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  T& operator[](std::size_t index) {
    const Place at = placeOf(index);
    return blocks_[at.block][at.offset];
  }
  const T& operator[](std::size_t index) const {
    const Place at = placeOf(index);
    return blocks_[at.block][at.offset];
  }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

  iterator begin() { return {this, 0}; }
  iterator end() { return {this, size_}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  template <typename... Args>
  T& emplace_back(Args&&... args) {
    const Place at = placeOf(size_);
    if (at.block == blocks_.size()) {
      // The list grows first: a block allocated is never left unlisted.
      blocks_.emplace_back();
      try {
        blocks_.back() = std::allocator<T>().allocate(blockSize(at.block));
      } catch (...) {
        blocks_.pop_back();
        throw;
      }
    }
    T* made = std::construct_at(blocks_[at.block] + at.offset, std::forward<Args>(args)...);
    ++size_;
    return *made;
  }
  void push_back(const T& element) { emplace_back(element); }
  void push_back(T&& element) { emplace_back(std::move(element)); }

  // Takes out every element `remove` holds true for, keeping the order of
  // the others (which move forward to close the gaps); how many went.
  template <typename Predicate>
  std::size_t eraseIf(Predicate remove) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      T& element = (*this)[i];
      if (remove(std::as_const(element))) continue;
      if (kept != i) (*this)[kept] = std::move(element);
      ++kept;
    }
    const std::size_t removed = size_ - kept;
    truncate(kept);
    return removed;
  }

 private:
  struct Place {
    std::size_t block;
    std::size_t offset;
  };
  static constexpr std::size_t kFirstShift = std::countr_zero(kFirstBlock);
  static constexpr std::size_t kFullShift = std::countr_zero(kBlockElements);
  // The blocks before the first full one.
  static constexpr std::size_t kGrowingBlocks = kFullShift - kFirstShift + 1;

  static Place placeOf(std::size_t index) {
    if (index >= kBlockElements) {
      return {(index >> kFullShift) + kGrowingBlocks - 1, index & (kBlockElements - 1)};
    }
    if (index < kFirstBlock) return {0, index};
    const std::size_t block = std::bit_width(index) - kFirstShift;
    return {block, index - (std::size_t{1} << (block + kFirstShift - 1))};
  }
  static std::size_t blockSize(std::size_t block) {
    if (block >= kGrowingBlocks) return kBlockElements;
    return block == 0 ? kFirstBlock : kFirstBlock << (block - 1);
  }

  // Destroys the elements from `count` on and frees the blocks left empty.
  void truncate(std::size_t count) {
    for (std::size_t i = size_; i > count; --i) std::destroy_at(&(*this)[i - 1]);
    size_ = std::min(size_, count);
    const std::size_t blocksUsed = size_ == 0 ? 0 : placeOf(size_ - 1).block + 1;
    while (blocks_.size() > blocksUsed) {
      std::allocator<T>().deallocate(blocks_.back(), blockSize(blocks_.size() - 1));
      blocks_.pop_back();
    }
  }

  std::vector<T*> blocks_;
  std::size_t size_ = 0;
};

}  // namespace tez::plan
