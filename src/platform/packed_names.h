// SPDX-License-Identifier: Apache-2.0
// The names of one folder packed in blocks of bytes: a name costs its
// length and six bytes, where a std::string costs 32 and, past 15 bytes,
// a heap block of its own. A folder of millions of files is held this way
// while it is walked.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tez::platform {

class PackedNames {
 public:
  // Appends a name; false, with nothing added, once the blocks can address
  // no more (4 GiB of names) or the name is longer than a block.
  bool add(std::string_view name) {
    const std::size_t need = kLengthBytes + name.size();
    if (need > kBlockBytes) return false;
    if (blocks_.empty() || used_ + need > capacity(blocks_.size() - 1)) {
      // A name longer than a small first block starts at a whole one.
      while (blocks_.size() < kMaxBlocks && capacity(blocks_.size()) < need) blocks_.emplace_back();
      if (blocks_.size() == kMaxBlocks) return false;
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity(blocks_.size())));
      used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    const auto length = static_cast<std::uint16_t>(name.size());
    std::memcpy(at, &length, kLengthBytes);
    if (!name.empty()) std::memcpy(at + kLengthBytes, name.data(), name.size());
    refs_.push_back(static_cast<std::uint32_t>(((blocks_.size() - 1) << kOffsetBits) | used_));
    used_ += need;
    return true;
  }

  std::size_t size() const { return refs_.size(); }
  bool empty() const { return refs_.empty(); }
  std::string_view operator[](std::size_t index) const { return at(refs_[index]); }

  // Byte order, as std::string orders names.
  void sort() {
    std::ranges::sort(refs_, [this](std::uint32_t a, std::uint32_t b) { return at(a) < at(b); });
  }

 private:
  static constexpr unsigned kOffsetBits = 16;
  static constexpr std::size_t kBlockBytes = std::size_t{1} << kOffsetBits;
  static constexpr std::uint32_t kOffsetMask = (std::uint32_t{1} << kOffsetBits) - 1;
  static constexpr std::size_t kMaxBlocks = std::size_t{1} << (32 - kOffsetBits);
  static constexpr std::size_t kLengthBytes = sizeof(std::uint16_t);
  static constexpr std::size_t kFirstBlockBytes = 1024;

  // Blocks grow from 1 KiB to 64 KiB, so a small folder holds little.
  static constexpr std::size_t capacity(std::size_t block) {
    return block >= 6 ? kBlockBytes : kFirstBlockBytes << block;
  }

  std::string_view at(std::uint32_t ref) const {
    const char* where = blocks_[ref >> kOffsetBits].get() + (ref & kOffsetMask);
    std::uint16_t length = 0;
    std::memcpy(&length, where, kLengthBytes);
    return {where + kLengthBytes, length};
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0;  // bytes used in the last block
  std::vector<std::uint32_t> refs_;
};

// A folder's names, packed, and the error that stopped the reading, if any.
struct PackedListing {
  PackedNames names;
  std::optional<int> error;  // set when reading stopped early
};

}  // namespace tez::platform
