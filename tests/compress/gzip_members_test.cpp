// SPDX-License-Identifier: Apache-2.0
// A gzip copy is one member per piece of the source: every level and every
// size around the piece edge decodes, with our own decoder, to the source's
// bytes; the first member alone carries the name and time; the copy made on
// several threads is the one-thread copy byte for byte; and the check that a
// file is a complete gzip file refuses anything cut short, damaged, padded
// or beyond its bounded memory. Runs on both editions.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <filesystem>

#include "compress/gzip_members.h"
#include "compress/registry.h"
#include "compress/resume.h"
#include "compress_testing.h"
#include "support/temp_dir.h"

namespace tez::compress {
namespace {

using testing::TempDir;
constexpr std::size_t kPiece = kGzipPieceSize;

// The bytes our decoder makes of `compressed`, fed in uneven chunks; an
// error when it refuses them or does not find them complete.
Result<std::string> decodeWithOurs(std::string_view compressed) {
  auto decoder = makeGzipDecoder();
  if (!decoder) return std::unexpected(decoder.error());
  std::string decoded;
  const ByteSink collect = [&](std::string_view bytes) -> Status {
    decoded.append(bytes);
    return {};
  };
  constexpr std::size_t kChunk = 100'003;
  for (std::size_t at = 0; at < compressed.size(); at += kChunk) {
    if (Status put = (*decoder)->write(compressed.substr(at, kChunk), collect); !put) return fail(put.error());
  }
  if (Status done = (*decoder)->finish(collect); !done) return fail(done.error());
  if (!(*decoder)->complete()) return fail("not complete");
  return decoded;
}

struct Member {
  std::string header;  // the bytes before the deflate data (up to the comment's end when there is one)
  std::size_t size;    // the bytes it decodes to
};

// The members of a gzip file as libdeflate reads them one by one.
std::vector<Member> membersOf(const std::string& file) {
  std::vector<Member> members;
  libdeflate_decompressor* const decompressor = libdeflate_alloc_decompressor();
  std::string out(kPiece, '\0');
  for (std::size_t at = 0; at < file.size();) {
    std::size_t used = 0;
    std::size_t produced = 0;
    const auto result = libdeflate_gzip_decompress_ex(decompressor, file.data() + at, file.size() - at, out.data(),
                                                      out.size(), &used, &produced);
    if (result != LIBDEFLATE_SUCCESS) {
      ADD_FAILURE() << "member " << members.size() + 1 << " does not decode";
      break;
    }
    const std::string member = file.substr(at, used);
    std::size_t headerEnd = 10;
    if ((member[3] & 0x08) != 0) headerEnd = member.find('\0', headerEnd) + 1;
    if ((member[3] & 0x10) != 0) headerEnd = member.find('\0', headerEnd) + 1;
    members.push_back({member.substr(0, headerEnd), produced});
    at += used;
  }
  libdeflate_free_decompressor(decompressor);
  return members;
}

// Checks that `copy` decodes with our decoder to `content` in `count`
// members, each but the last holding `piece` bytes; gives the members.
void expectPieces(const std::string& copy, std::string_view content, std::size_t piece, std::size_t count,
                  std::vector<Member>& members) {
  const auto decoded = decodeWithOurs(copy);
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_TRUE(*decoded == content) << "our decoder gives other bytes";
  members = membersOf(copy);
  ASSERT_EQ(members.size(), count);
  for (std::size_t i = 0; i + 1 < members.size(); ++i) EXPECT_EQ(members[i].size, piece) << "member " << i;
}

TEST(GzipMembers, EveryLevelAndSizeClassDecodesToTheSourceBytes) {
  const Compressor* gzip = findCompressor("gzip");
  for (std::int64_t level = -1; level <= 9; ++level) {
    for (const testing::GzipSizeClass& size : testing::kGzipSizeClasses) {
      SCOPED_TRACE(fmt::format("level {}, {} ({} bytes)", level, size.name, size.size));
      const std::string_view content = std::string_view(testing::gzipSampleText()).substr(0, size.size);
      TempDir dir;
      const auto source = dir / "app.log";
      testing::writeFile(source, content);
      const auto output = gzip->Compress(source.string(), level, platform::realFileSystem());
      ASSERT_TRUE(output) << output.error().text();
      std::vector<Member> members;
      ASSERT_NO_FATAL_FAILURE(expectPieces(testing::readFile(*output), content, kPiece, size.members, members));
    }
  }
}

// Incompressible bytes take the output bound's worst case: stored blocks.
TEST(GzipMembers, RandomBytesAcrossAPieceEdgeDecodeAtTheExtremeLevels) {
  const std::string random = testing::binaryBytes(kPiece + 5, 3);
  for (const std::int64_t level : {0, 1, 9}) {
    SCOPED_TRACE(level);
    TempDir dir;
    const auto source = dir / "random.bin";
    testing::writeFile(source, random);
    const auto output = findCompressor("gzip")->Compress(source.string(), level, platform::realFileSystem());
    ASSERT_TRUE(output) << output.error().text();
    const auto decoded = decodeWithOurs(testing::readFile(*output));
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_TRUE(*decoded == random);
  }
}

// Readers take the name and time from the first member; the later members
// carry neither, and every member has the extra flags of the level and the
// unknown system.
TEST(GzipMembers, OnlyTheFirstMemberCarriesNameTimeAndComment) {
  TempDir dir;
  const auto source = dir / "app.log";
  testing::writeFile(source, std::string_view(testing::gzipSampleText()).substr(0, kPiece + 100));
  const auto output = findCompressor("gzip")->Compress(source.string(), 9, platform::realFileSystem());
  ASSERT_TRUE(output) << output.error().text();
  const std::vector<Member> members = membersOf(testing::readFile(*output));
  ASSERT_EQ(members.size(), 2u);
  const std::string& first = members[0].header;
  EXPECT_EQ(static_cast<unsigned char>(first[3]), 0x18) << "FNAME and FCOMMENT";
  EXPECT_NE(first.substr(4, 4), std::string(4, '\0')) << "the source's time";
  EXPECT_EQ(first.substr(10, 8), std::string("app.log\0", 8));
  EXPECT_NE(first.find("Compression Level : 9\n"), std::string::npos);
  EXPECT_EQ(members[1].header, std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10));
  EXPECT_EQ(members[1].size, 100u);
}

// A copy made with small buffers (the program's own log backups) holds
// small pieces whatever the source's size, even past the size that would
// otherwise go to a thread of its own, and still decodes to the source with
// the name and comment in its first member only.
TEST(GzipMembers, CopyWithSmallBuffersHoldsSmallPiecesAndDecodesToTheSource) {
  constexpr std::size_t kSmall = kSmallGzipPieceSize;
  struct Case {
    const char* name;
    std::size_t size;
    std::int64_t level;
    std::size_t members;
  };
  const Case cases[] = {
      {"empty", 0, 9, 1},
      {"exactly one small piece", kSmall, 9, 1},
      {"one small piece and a byte", kSmall + 1, 9, 2},
      {"past the size given a thread of its own", kPiece + 7, 1, kPiece / kSmall + 1},
  };
  const std::string text = testing::logText(kPiece + 7, 11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string_view content = std::string_view(text).substr(0, c.size);
    TempDir dir;
    const auto path = dir / "app.log";
    testing::writeFile(path, content);
    CompressSource source(path.string());
    source.smallBuffers = true;
    const CompressOutcome outcome =
        CompressFileWithAlgorithm(source, "gzip", c.level, platform::realFileSystem(), testing::noWaiting());
    ASSERT_TRUE(outcome.status) << outcome.status.error().text();
    EXPECT_FALSE(std::filesystem::exists(path)) << "the source goes once its copy is published";
    std::vector<Member> members;
    ASSERT_NO_FATAL_FAILURE(expectPieces(testing::readFile(outcome.outputPath), content, kSmall, c.members, members));
    EXPECT_EQ(static_cast<unsigned char>(members[0].header[3]), 0x18) << "FNAME and FCOMMENT";
    for (std::size_t i = 1; i < members.size(); ++i) EXPECT_EQ(members[i].header.size(), 10u) << "member " << i;
  }
}

// The pieces are the same whatever the number of threads, and each is
// deflated alone, so the copy does not depend on how many made it.
TEST(GzipMembers, CopyOnSeveralThreadsIsTheOneThreadCopyByteForByte) {
  struct Case {
    const char* name;
    std::size_t size;
    std::int64_t level;
  };
  const Case cases[] = {
      {"several.log", 2 * kPiece + 99, 5},
      {"edge.log", 2 * kPiece, 1},  // ends on a piece edge
      {"one.log", kPiece - 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} bytes level {}", c.name, c.size, c.level));
    TempDir dir;
    const auto source = dir / c.name;
    testing::writeFile(source, std::string_view(testing::gzipSampleText()).substr(0, c.size));
    std::string copies[2];
    for (const int threads : {1, 3}) {
      const auto output =
          findCompressor("gzip")->Compress(source.string(), c.level, platform::realFileSystem(), threads);
      ASSERT_TRUE(output) << output.error().text();
      copies[threads == 1 ? 0 : 1] = testing::readFile(*output);
      std::filesystem::remove(std::filesystem::path(*output));
    }
    EXPECT_TRUE(copies[1] == copies[0]);
  }
}

// A gzip file of two small members, as another program might write it.
std::string twoMembers(const std::string& first, const std::string& second) {
  libdeflate_compressor* const compressor = libdeflate_alloc_compressor(6);
  std::string file;
  for (const std::string* part : {&first, &second}) {
    std::string member(libdeflate_gzip_compress_bound(compressor, part->size()), '\0');
    member.resize(libdeflate_gzip_compress(compressor, part->data(), part->size(), member.data(), member.size()));
    file += member;
  }
  libdeflate_free_compressor(compressor);
  return file;
}

TEST(GzipCompleteness, AcceptsWholeMembersOnlyAndRefusesEverythingElse) {
  const std::string whole = twoMembers("first member\n", "second member\n");
  ASSERT_EQ(decodeWithOurs(whole).value_or(""), "first member\nsecond member\n");
  std::string badCrc = whole;
  badCrc[badCrc.size() - 8] ^= 1;
  std::string badLength = whole;
  badLength[badLength.size() - 4] ^= 1;
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case refused[] = {
      {"nothing at all", ""},
      {"cut inside the last member", whole.substr(0, whole.size() - 3)},
      {"cut inside the first member's header", whole.substr(0, 5)},
      {"a wrong CRC-32", badCrc},
      {"a wrong length", badLength},
      {"zero bytes after the last member", whole + std::string(16, '\0')},
      {"other bytes after the last member", whole + "tail"},
      {"not gzip", "plain text, never compressed\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decodeWithOurs(c.bytes));
  }
}

// The decoder holds one member at a time: a member that decodes to more
// than one piece (which no copy of ours holds) is refused, named.
TEST(GzipCompleteness, MemberBeyondOnePieceIsRefused) {
  const std::string big(kPiece + 1, 'a');
  libdeflate_compressor* const compressor = libdeflate_alloc_compressor(1);
  std::string file(libdeflate_gzip_compress_bound(compressor, big.size()), '\0');
  file.resize(libdeflate_gzip_compress(compressor, big.data(), big.size(), file.data(), file.size()));
  libdeflate_free_compressor(compressor);
  const auto decoded = decodeWithOurs(file);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().text(), fmt::format("gzip: member 1 holds more than {} bytes", kPiece));
}

// The check on an open file that the stale-copy handling shares: our own
// multi-member copy passes, the same copy cut short does not.
TEST(GzipCompleteness, CheckOnAnOpenFile) {
  TempDir dir;
  const auto source = dir / "app.log";
  testing::writeFile(source, std::string_view(testing::gzipSampleText()).substr(0, kPiece + 1));
  const auto output = findCompressor("gzip")->Compress(source.string(), 1, platform::realFileSystem());
  ASSERT_TRUE(output) << output.error().text();
  platform::FileSystem& fs = platform::realFileSystem();
  const auto check = [&](const std::string& path) -> Status {
    const auto fd = fs.openRegularForRead(platform::Place(path));
    if (!fd) return fail(Error::fromErrno(path, fd.error()));
    Status checked = checkCompleteGzip(fs, *fd);
    (void)fs.close(*fd);
    return checked;
  };
  EXPECT_TRUE(check(*output));
  const std::string copy = testing::readFile(*output);
  const auto cut = dir / "cut.gz";
  testing::writeFile(cut, std::string_view(copy).substr(0, copy.size() - 1));
  const Status refused = check(cut.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "gzip: member 2 is damaged or cut short");
}

}  // namespace
}  // namespace tez::compress
