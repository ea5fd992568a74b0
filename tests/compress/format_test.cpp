// SPDX-License-Identifier: Apache-2.0
// The bytes of each method's output beyond what a decompressor checks: the
// gzip header fields, the LZ4 frame descriptor, the zstd frame flags, and
// which levels select the same encoder settings.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <regex>

#include "compress/registry.h"
#include "compress_testing.h"
#include "support/temp_dir.h"
#include "support/utf8_path.h"

namespace tez::compress {
namespace {

using testing::TempDir;

// Writes the content, compresses it through the registry and reads the copy back. Names go in and
// come out as UTF-8 strings, so both directions pass through utf8Path. A failed compression is
// recorded with EXPECT, because ASSERT cannot return from a function with a result, and the caller
// gets an empty string. The copy stays in the directory, so calls that share one need different
// names.
std::string compressBytes(std::string_view method, const std::string& name, const std::string& content,
                          std::int64_t level, const TempDir& dir) {
  const auto source = dir.path() / testing::utf8Path(name);
  testing::writeFile(source, content);
  const auto output = findCompressor(method)->Compress(testing::utf8String(source), level, platform::realFileSystem());
  EXPECT_TRUE(output) << output.error().text();
  return output ? testing::readFile(testing::utf8Path(*output)) : std::string();
}

// An absent name or comment is nullopt, which keeps it apart from a field that is present but
// empty. deflateStart is the index of the first byte after the header.
struct GzipHeader {
  unsigned flags = 0;
  std::uint32_t mtime = 0;
  unsigned extraFlags = 0;
  unsigned os = 0;
  std::optional<std::string> name;
  std::optional<std::string> comment;
  std::size_t deflateStart = 0;
};

// Reads the ten fixed bytes, then the optional fields. The minimum of 18 is those ten plus the
// eight-byte trailer. EXPECT does not stop on short input, but bytes.at then throws, which also
// fails the test. Only the name and comment flags move the position, so the header must carry no
// extra field or header checksum.
GzipHeader parseGzipHeader(const std::string& bytes) {
  GzipHeader header;
  EXPECT_GE(bytes.size(), 18u);
  EXPECT_EQ(bytes.substr(0, 3), std::string("\x1f\x8b\x08", 3));
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes.at(i)); };
  header.flags = byte(3);
  // The time is little-endian: 00 F1 53 65 gives 0x6553F100, which is 1,700,000,000. The top byte
  // is widened to unsigned first, since shifting 0x80 or more by 24 does not fit an int.
  header.mtime = byte(4) | byte(5) << 8 | byte(6) << 16 | static_cast<std::uint32_t>(byte(7)) << 24;
  header.extraFlags = byte(8);
  header.os = byte(9);
  std::size_t at = 10;
  // Moves the shared position past the zero byte, so the calls below must keep gzip's field order:
  // name first, then comment.
  const auto zeroTerminated = [&] {
    const std::size_t end = bytes.find('\0', at);
    std::string text = bytes.substr(at, end - at);
    at = end + 1;
    return text;
  };
  if (header.flags & 0x08) header.name = zeroTerminated();
  if (header.flags & 0x10) header.comment = zeroTerminated();
  header.deflateStart = at;
  return header;
}

TEST(GzipHeader, CarriesFlagsTimeOsNameAndComment) {
  TempDir dir;
  const auto source = dir / "app.log";
  testing::writeFile(source, std::string(2000, 'a'));
  // The header holds whole seconds, so the fraction must leave no trace in it. The time has to be
  // set between writing and compressing, which is why compressBytes is not used here.
  testing::setFileTime(source, std::chrono::seconds(1'700'000'000) + std::chrono::nanoseconds(123'456'789));
  ASSERT_TRUE(findCompressor("gzip")->Compress(source.string(), 9, platform::realFileSystem()));
  const GzipHeader header = parseGzipHeader(testing::readFile(dir / "app.log.gz"));
  EXPECT_EQ(header.flags, 0x18u) << "FNAME and FCOMMENT only";
  EXPECT_EQ(header.mtime, 1'700'000'000u);
  EXPECT_EQ(header.os, 255u);
  EXPECT_EQ(header.name, "app.log");
  ASSERT_TRUE(header.comment);
  // regex_match must cover the whole comment, so an extra or missing line fails. The date is
  // checked for shape alone, and 2000 / 1024 = 1.953 gives the 1.95 KB.
  const std::regex shape(
      "\n Compressed by Tez Log Rotation Utility\n Version: 1\\.0\\.45  \\[build 20260202\\]\n [^\n]+\n"
      "\n Compression Method: gzip\n Compression Level : 9\n"
      " Compression Date  : \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d\\d:\\d\\d\n"
      " Original Size     : 1\\.95 KB \\(2000 bytes\\)\n");
  EXPECT_TRUE(std::regex_match(*header.comment, shape)) << *header.comment;
  for (const char c : *header.comment) EXPECT_EQ(static_cast<unsigned char>(c) & 0x80, 0) << "plain ASCII";
}

TEST(GzipHeader, EveryCopyOfTheRunShowsTheSameStartTime) {
  TempDir dir;
  const auto dateOf = [&](const std::string& name) {
    const auto comment = parseGzipHeader(compressBytes("gzip", name, "x", 6, dir)).comment.value_or("");
    const std::size_t at = comment.find("Compression Date  : ");
    // Cuts from the label up to the line's end. Without the label, find gives npos and substr
    // throws, so two missing dates cannot pass as equal.
    return comment.substr(at, comment.find('\n', at) - at);
  };
  const std::string first = dateOf("a.log");
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(dateOf("b.log"), first);
}

TEST(GzipHeader, ExtraFlagsAndCommentFollowTheLevelUsed) {
  struct Case {
    std::int64_t level;
    unsigned extraFlags;
    std::int64_t levelUsed;
  };
  // Extra flags are 2 for the best level, 4 for the fastest and 0 for the rest. Levels 10 and -2
  // are out of range and fall back to 9, in the comment too, while -1 is accepted and shown as
  // given.
  const Case cases[] = {{9, 2, 9}, {1, 4, 1}, {-1, 0, -1}, {0, 0, 0}, {6, 0, 6}, {10, 2, 9}, {-2, 2, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    TempDir dir;
    const GzipHeader header = parseGzipHeader(compressBytes("gzip", "app.log", testing::logText(5000), c.level, dir));
    EXPECT_EQ(header.extraFlags, c.extraFlags);
    EXPECT_NE(header.comment.value_or("").find(fmt::format("Compression Level : {}\n", c.levelUsed)),
              std::string::npos);
  }
}

TEST(GzipHeader, LevelZeroStoresTheDataUncompressed) {
  TempDir dir;
  const std::string content = testing::logText(10'000);
  const std::string bytes = compressBytes("gzip", "app.log", content, 0, dir);
  const GzipHeader header = parseGzipHeader(bytes);
  // Bit 0 of the first deflate byte marks the last block; the mask 0x06 picks the two type bits
  // after it.
  EXPECT_EQ(static_cast<unsigned char>(bytes.at(header.deflateStart)) & 0x06, 0) << "block type 00: stored";
  EXPECT_NE(bytes.find(content.substr(0, 200)), std::string::npos) << "the text is there as is";
}

TEST(GzipHeader, MtimeIsZeroBeforeNineteenSeventy) {
  TempDir dir;
  const auto source = dir / "old.log";
  testing::writeFile(source, "x");
  // One day before the epoch. The field is unsigned, so a plain conversion would wrap to
  // 4,294,880,896, a date far in the future; zero means no time is given.
  testing::setFileTime(source, std::chrono::seconds(-86'400));
  ASSERT_TRUE(findCompressor("gzip")->Compress(source.string(), 9, platform::realFileSystem()));
  EXPECT_EQ(parseGzipHeader(testing::readFile(dir / "old.log.gz")).mtime, 0u);
}

TEST(GzipHeader, NameIsLatin1OrLeftOutWhenItCannotBe) {
  struct Case {
    const char* file;
    std::optional<std::string> headerName;
  };
  // Each code point up to U+00FF becomes one byte: UTF-8 c3 a9 is U+00E9, written as e9. One that
  // does not fit drops the whole name, not just the character.
  const Case cases[] = {
      {"caf\xc3\xa9 \xc3\xbf.log", std::string("caf\xe9 \xff.log")},  // café ÿ
      {"\xd0\xb6.log", std::nullopt},                                 // Cyrillic: beyond U+00FF
#ifndef _WIN32  // Windows names are UTF-16: bytes that are not UTF-8 name no file there
      {"bad\xff.log", std::nullopt},                                   // not UTF-8
      {"cut\xc3.log", std::nullopt},                                   // truncated sequence
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    const std::string bytes = compressBytes("gzip", c.file, "content\n", 6, dir);
    const GzipHeader header = parseGzipHeader(bytes);
    EXPECT_EQ(header.name, c.headerName);
    EXPECT_EQ(header.flags, c.headerName ? 0x18u : 0x10u);
    // The copy is found under the source's full name plus .gz, so leaving the name out affects the
    // header alone.
    EXPECT_EQ(testing::decompressWithTool("gzip", dir.path() / testing::utf8Path(std::string(c.file) + ".gz")),
              "content\n");
  }
}

TEST(GzipHeader, EmptySourceGivesACompleteMember) {
  TempDir dir;
  const std::string bytes = compressBytes("gzip", "empty.log", "", 9, dir);
  EXPECT_EQ(bytes.substr(bytes.size() - 8), std::string(8, '\0')) << "CRC-32 and size of nothing";
  EXPECT_EQ(testing::decompressWithTool("gzip", dir / "empty.log.gz"), "");
}

TEST(Lz4Frame, DescriptorSaysIndependentFourMegabyteBlocksWithContentChecksum) {
  TempDir dir;
  for (const std::int64_t level : {0, 1, 9}) {
    SCOPED_TRACE(level);
    const std::string bytes = compressBytes("lz4", fmt::format("app{}.log", level), testing::logText(100'000), level, dir);
    ASSERT_GE(bytes.size(), 7u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x04\x22\x4d\x18", 4));
    // Version 01, independent blocks, no block checksum, no content size,
    // content checksum, no dictionary.
    EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 0x64);
    // The size code sits in bits 4 to 6, so 7 << 4 = 0x70, which stands for 4 MiB.
    EXPECT_EQ(static_cast<unsigned char>(bytes[5]), 0x70) << "block size code 7";
  }
}

TEST(Lz4Frame, EmptySourceGivesAFrameWithoutBlocks) {
  TempDir dir;
  const std::string bytes = compressBytes("lz4", "empty.log", "", 0, dir);
  // Magic, FLG, BD, header checksum; end mark; content checksum of nothing.
  EXPECT_EQ(bytes.size(), 4u + 3u + 4u + 4u);
  // Offset 7 is past the four magic bytes and the three of the descriptor, so these zeros are the
  // end mark.
  EXPECT_EQ(bytes.substr(7, 4), std::string(4, '\0'));
}

TEST(ZstdFrame, OneFrameWithContentChecksum) {
  TempDir dir;
  for (const std::string& content : {std::string(), testing::logText(3 * 1024 * 1024)}) {
    SCOPED_TRACE(content.size());
    const std::string bytes = compressBytes("zstd", fmt::format("app{}.log", content.size()), content, 11, dir);
    ASSERT_GE(bytes.size(), 5u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x28\xb5\x2f\xfd", 4));
    EXPECT_NE(static_cast<unsigned char>(bytes[4]) & 0x04, 0) << "content checksum flag";
    // The function measures the first frame, so equality leaves no room for a second one or
    // trailing bytes. Its error codes are huge sizes and fail the comparison as well.
    EXPECT_EQ(ZSTD_findFrameCompressedSize(bytes.data(), bytes.size()), bytes.size()) << "exactly one frame";
  }
}

// Levels that select the same encoder settings give the same bytes; the
// four zstd speed levels give four different copies.
TEST(LevelMapping, LevelsShareSettingsExactlyAsGrouped) {
  const std::string content = testing::logText(600'000, 9);
  TempDir dir;
  int file = 0;
  // A fresh name for each call, even at a repeated level. Whole copies can be compared because
  // these zstd and lz4 frames do not depend on the name; a gzip header would differ.
  const auto bytesAt = [&](std::string_view method, std::int64_t level) {
    return compressBytes(method, fmt::format("f{}.log", file++), content, level, dir);
  };
  // The last group also holds 0, 23 and -5, which lie outside 1 to 22 and select the default.
  const std::vector<std::vector<std::int64_t>> zstdGroups = {{1, 2}, {3, 4, 5}, {6, 7, 8, 9}, {10, 11, 22, 0, 23, -5}};
  std::vector<std::string> groupBytes;
  for (const auto& group : zstdGroups) {
    groupBytes.push_back(bytesAt("zstd", group.front()));
    for (const std::int64_t level : group) {
      // The first level is compressed a second time here, which also shows that a repeat gives the
      // same bytes. Comparing inside EXPECT_TRUE keeps a failure from printing whole binary
      // copies.
      EXPECT_TRUE(bytesAt("zstd", level) == groupBytes.back()) << "zstd level " << level;
    }
  }
  for (std::size_t i = 1; i < groupBytes.size(); ++i) {
    EXPECT_FALSE(groupBytes[i] == groupBytes[i - 1]) << "speed levels " << i << " and " << i + 1;
  }
  EXPECT_LT(groupBytes.back().size(), groupBytes.front().size()) << "speed 4 compresses better than speed 1";

  EXPECT_TRUE(bytesAt("lz4", 12) == bytesAt("lz4", 1)) << "out of range is the default";
  EXPECT_TRUE(bytesAt("lz4", -1) == bytesAt("lz4", 1));
  EXPECT_GT(bytesAt("lz4", 0).size(), bytesAt("lz4", 1).size()) << "fast mode compresses least";
  EXPECT_GT(bytesAt("lz4", 1).size(), bytesAt("lz4", 9).size());
}

}  // namespace
}  // namespace tez::compress
