// SPDX-License-Identifier: Apache-2.0
// XXH32, the 32-bit hash an LZ4 frame uses for its header check byte and its
// content checksum. liblz4 keeps its own copy private, so the frame writer
// that compresses blocks on several threads computes it here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tez::compress {

// Streaming XXH32 with seed 0, as LZ4 frames use it: update() with the
// bytes in order, then digest(), which leaves the state as it was (more
// bytes may follow).
class Xxh32 {
 public:
  Xxh32();
  void update(std::string_view bytes);
  std::uint32_t digest() const;

 private:
  static constexpr std::size_t kStripe = 16;
  std::array<std::uint32_t, 4> lanes_;
  std::uint64_t total_ = 0;
  std::array<unsigned char, kStripe> pending_{};  // bytes not yet a whole stripe
  std::size_t pendingSize_ = 0;
};

// The hash of `bytes` in one call.
std::uint32_t xxh32(std::string_view bytes);

}  // namespace tez::compress
