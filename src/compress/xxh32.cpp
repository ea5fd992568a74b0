// SPDX-License-Identifier: Apache-2.0
#include "compress/xxh32.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tez::compress {
namespace {

// Hashes a byte stream in stripes of 16 bytes that feed four 32-bit lanes. update() first
// completes a stripe held over from an earlier call, then hashes whole stripes straight from the
// caller's bytes and keeps the rest. digest() folds lanes, length and rest into one value.
constexpr std::uint32_t kPrime1 = 2654435761U;
constexpr std::uint32_t kPrime2 = 2246822519U;
constexpr std::uint32_t kPrime3 = 3266489917U;
constexpr std::uint32_t kPrime4 = 668265263U;
constexpr std::uint32_t kPrime5 = 374761393U;

// The hash reads words little-endian whatever the machine.
std::uint32_t readLittle32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint32_t round(std::uint32_t lane, std::uint32_t word) {
  return std::rotl(lane + word * kPrime2, 13) * kPrime1;
}

void consumeStripe(std::array<std::uint32_t, 4>& lanes, const unsigned char* stripe) {
  for (std::size_t i = 0; i < lanes.size(); ++i) lanes[i] = round(lanes[i], readLittle32(stripe + 4 * i));
}

}  // namespace

// 0 - kPrime1 wraps modulo 2^32, which unsigned arithmetic defines.
Xxh32::Xxh32() : lanes_{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1} {}

void Xxh32::update(std::string_view bytes) {
  const auto* next = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  total_ += left;
  if (pendingSize_ > 0) {
    const std::size_t taken = std::min(left, kStripe - pendingSize_);
    std::memcpy(pending_.data() + pendingSize_, next, taken);
    pendingSize_ += taken;
    next += taken;
    left -= taken;
    // Still short of a stripe: the bytes are all taken, and going on would set pendingSize_ to 0
    // and lose them.
    if (pendingSize_ < kStripe) return;
    consumeStripe(lanes_, pending_.data());
    pendingSize_ = 0;
  }
  for (; left >= kStripe; next += kStripe, left -= kStripe) consumeStripe(lanes_, next);
  std::memcpy(pending_.data(), next, left);
  pendingSize_ = left;
}

std::uint32_t Xxh32::digest() const {
  // Below 16 bytes no stripe has reached the lanes, so the hash starts from kPrime5 instead.
  std::uint32_t hash = total_ >= kStripe ? std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) +
                                               std::rotl(lanes_[2], 12) + std::rotl(lanes_[3], 18)
                                         : kPrime5;
  hash += static_cast<std::uint32_t>(total_);  // the length modulo 2^32
  const unsigned char* tail = pending_.data();
  std::size_t left = pendingSize_;
  // At most 15 bytes remain: 15 give three words here and three single bytes in the next loop.
  for (; left >= 4; tail += 4, left -= 4) hash = std::rotl(hash + readLittle32(tail) * kPrime3, 17) * kPrime4;
  for (; left > 0; ++tail, --left) hash = std::rotl(hash + *tail * kPrime5, 11) * kPrime1;
  hash ^= hash >> 15;
  hash *= kPrime2;
  hash ^= hash >> 13;
  hash *= kPrime3;
  hash ^= hash >> 16;
  return hash;
}

std::uint32_t xxh32(std::string_view bytes) {
  Xxh32 hash;
  hash.update(bytes);
  return hash.digest();
}

}  // namespace tez::compress
