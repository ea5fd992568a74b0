// SPDX-License-Identifier: Apache-2.0
// The three compression methods. Each is stateless: one shared instance
// serves every call from any thread. Only the registry creates them; the
// rest of the program reaches them through findCompressor.
#pragma once

#include <cstdint>

#include "compress/registry.h"

namespace tez::compress {

// A source this big is compressed on a thread of its own even when the
// caller gives it one thread: the caller's thread reads the source and
// writes the copy meanwhile, so the disk and the codec work at once. Below
// it the copy takes a few milliseconds: too short for a thread and the
// buffers of a second block to pay for themselves (and a gzip source of
// one piece is one block, which the caller compresses anyway).
inline constexpr std::uint64_t kOverlapFromBytes = std::uint64_t{16} * 1024 * 1024;

class GzipCompressor final : public Compressor {
 public:
  Result<PreparedCopy> Prepare(const CompressSource& source, std::int64_t level, platform::FileSystem& fs,
                               int threads) const override;
  std::int64_t DefaultLevel() const override { return 9; }
  std::string_view Extension() const override { return ".gz"; }
  std::string_view Name() const override { return "gzip"; }
  Status ValidateLevel(std::int64_t level) const override;
};

class ZstdCompressor final : public Compressor {
 public:
  Result<PreparedCopy> Prepare(const CompressSource& source, std::int64_t level, platform::FileSystem& fs,
                               int threads) const override;
  std::int64_t DefaultLevel() const override { return 11; }
  std::string_view Extension() const override { return ".zst"; }
  std::string_view Name() const override { return "zstd"; }
  Status ValidateLevel(std::int64_t level) const override;
};

class Lz4Compressor final : public Compressor {
 public:
  Result<PreparedCopy> Prepare(const CompressSource& source, std::int64_t level, platform::FileSystem& fs,
                               int threads) const override;
  std::int64_t DefaultLevel() const override { return 1; }
  std::string_view Extension() const override { return ".lz4"; }
  std::string_view Name() const override { return "lz4"; }
  Status ValidateLevel(std::int64_t level) const override;
};

}  // namespace tez::compress
