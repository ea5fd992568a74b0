// SPDX-License-Identifier: Apache-2.0
// XXH32 must agree with the hash every LZ4 reader checks: the reference
// values below are those the xxhash tools print, and the checksums liblz4's
// own frame writer puts in its frames.
#include "compress/xxh32.h"

#include <gtest/gtest.h>
#include <lz4frame.h>

#include <string>

#include "compress_testing.h"

namespace tez::compress {
namespace {

std::string everyByteFourTimesThenTail() {
  std::string bytes;
  for (int round = 0; round < 4; ++round) {
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  }
  return bytes + "tail";
}

struct KnownHash {
  const char* name;
  std::string bytes;
  std::uint32_t hash;
};

// Lengths below, at and above one 16-byte stripe, and bytes above 0x7F.
const KnownHash kKnown[] = {
    {"empty", "", 0x02cc5d05},
    {"one byte", "a", 0x550d7456},
    {"three bytes", "abc", 0x32d153ff},
    {"one stripe", "0123456789abcdef", 0xc2c45b69},
    {"a stripe and a byte", "0123456789abcdefX", 0x658e4f53},
    {"sentence", "Nobody inspects the spammish repetition", 0xe2293b2f},
    {"every byte value", everyByteFourTimesThenTail(), 0xad926d70},
};

TEST(Xxh32, MatchesReferenceValues) {
  for (const KnownHash& known : kKnown) {
    SCOPED_TRACE(known.name);
    EXPECT_EQ(xxh32(known.bytes), known.hash);
  }
}

// Pieces of every size, across stripe edges, give the hash of the whole.
TEST(Xxh32, StreamingInPiecesEqualsOneCall) {
  const std::string text = testing::logText(1000, 5);
  for (std::size_t piece = 1; piece <= 33; ++piece) {
    SCOPED_TRACE(piece);
    Xxh32 hash;
    for (std::size_t at = 0; at < text.size(); at += piece) hash.update(std::string_view(text).substr(at, piece));
    EXPECT_EQ(hash.digest(), xxh32(text));
  }
}

// The last four bytes of an LZ4 frame are the XXH32 of its content.
TEST(Xxh32, EqualsTheContentChecksumLiblz4Writes) {
  for (const std::size_t size : {0UL, 15UL, 16UL, 100'000UL}) {
    SCOPED_TRACE(size);
    const std::string content = testing::binaryBytes(size, static_cast<unsigned>(size));
    LZ4F_preferences_t preferences{};
    preferences.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
    std::string frame(LZ4F_compressFrameBound(content.size(), &preferences), '\0');
    const std::size_t written =
        LZ4F_compressFrame(frame.data(), frame.size(), content.data(), content.size(), &preferences);
    ASSERT_FALSE(LZ4F_isError(written));
    const auto* tail = reinterpret_cast<const unsigned char*>(frame.data() + written - 4);
    const std::uint32_t stored = tail[0] | tail[1] << 8 | tail[2] << 16 | static_cast<std::uint32_t>(tail[3]) << 24;
    EXPECT_EQ(xxh32(content), stored);
  }
}

}  // namespace
}  // namespace tez::compress
