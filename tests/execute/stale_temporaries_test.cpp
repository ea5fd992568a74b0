// SPDX-License-Identifier: Apache-2.0
// The temporaries killed runs left, judged before they are touched: each
// case lays out one temporary (a real copy, cut or whole) beside or without
// its source, runs the walk and the settling, and looks at what is left.
#include "execute/stale_temporaries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/private_name.h"
#include "compress/compress_testing.h"
#include "compress/gzip_members.h"
#include "compress/registry.h"
#include "console/color.h"
#include "support/forwarding_file_system.h"
#include "support/output_capture.h"
#include "support/quiet_scan_observer.h"
#include "support/temp_dir.h"
#include "support/utf8_path.h"

namespace tez::execute {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

using QuietObserver = testing::QuietScanObserver;

// A process id no process has (above the kernel's largest).
constexpr std::string_view kGonePid = "4999999";

TEST(StaleTemporaries, OutputNameIsToldFromTheTemporaryName) {
  EXPECT_EQ(outputNameOfTemporary(".app.log.gz.123.0123456789ab.tmp"), "app.log.gz");
  EXPECT_EQ(outputNameOfTemporary(".a.b.zst.9.fedcba987654.tmp"), "a.b.zst");
  EXPECT_EQ(outputNameOfTemporary(".x.tmp"), std::nullopt);
  const std::string longName = std::string(300, 'n') + ".log.gz";
  const std::string cut = makePrivateName(longName, 1, "0123456789ab", ".tmp");
  ASSERT_LE(cut.size(), kMaxNameBytes);
  EXPECT_EQ(outputNameOfTemporary(cut), std::nullopt) << "a base cut to fit tells no name";
  const std::string whole = makePrivateName(std::string(200, 'n') + ".log.gz", 1, "0123456789ab", ".tmp");
  EXPECT_EQ(outputNameOfTemporary(whole), std::string(200, 'n') + ".log.gz") << "a long base that fits is whole";
}

TEST(StaleTemporaries, EachIsJudgedBeforeItIsTouched) {
  enum class Left { temporary, recovered, removed };
  // One copy; one copy of a source longer than a gzip piece (two members);
  // two copies one after the other, which no run writes.
  enum class Shape { one, twoPieces, twoCopies };
  struct Case {
    const char* name;
    const char* method;
    bool sourceThere;
    bool cut;             // the copy lost its end
    bool outputTaken;
    Shape shape;
    const char* exclude;  // a pattern, or nullptr
    Left left;
    const char* says;
    bool longName = false;  // the source's name so long that the temporary's base was cut
  };
  const Case cases[] = {
      {"source still there", "gzip", true, false, false, Shape::one, nullptr, Left::removed,
       "Removed stale temporary file: "},
      {"complete gzip, source gone", "gzip", false, false, false, Shape::one, nullptr, Left::recovered,
       "Recovered compressed copy: "},
      {"complete gzip of two members", "gzip", false, false, false, Shape::twoPieces, nullptr, Left::recovered,
       "Recovered compressed copy: "},
      {"two gzip copies one after the other", "gzip", false, false, false, Shape::twoCopies, nullptr, Left::temporary,
       "not a complete copy"},
      {"two zstd copies one after the other", "zstd", false, false, false, Shape::twoCopies, nullptr, Left::temporary,
       "not a complete copy"},
      {"two lz4 copies one after the other", "lz4", false, false, false, Shape::twoCopies, nullptr, Left::temporary,
       "not a complete copy"},
      {"complete zstd, source gone", "zstd", false, false, false, Shape::one, nullptr, Left::recovered,
       "Recovered compressed copy: "},
      {"complete lz4, source gone", "lz4", false, false, false, Shape::one, nullptr, Left::recovered,
       "Recovered compressed copy: "},
      {"complete, output name taken", "gzip", false, false, true, Shape::one, nullptr, Left::temporary, "is taken"},
      {"cut gzip, source gone", "gzip", false, true, false, Shape::one, nullptr, Left::temporary, "not a complete copy"},
      {"cut zstd, source gone", "zstd", false, true, false, Shape::one, nullptr, Left::temporary, "not a complete copy"},
      {"cut lz4, source gone", "lz4", false, true, false, Shape::one, nullptr, Left::temporary, "not a complete copy"},
      {"excluded, source there", "gzip", true, false, false, Shape::one, "hold/**", Left::temporary, ""},
      {"excluded, complete", "gzip", false, false, false, Shape::one, "hold/**", Left::temporary, ""},
      {"name cut, source there", "gzip", true, false, false, Shape::one, nullptr, Left::temporary, "its name was cut",
       true},
      {"name cut, complete, source gone", "gzip", false, false, false, Shape::one, nullptr, Left::temporary,
       "its name was cut", true},
  };
  console::setColorEnabled(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir / "hold";
    const std::string bytes =
        testing::logText(c.shape == Shape::twoPieces ? compress::kGzipPieceSize + 1000 : 200'000);
    const compress::Compressor* method = compress::findCompressor(c.method);
    const std::string extension(method->Extension());
    // A real copy made by the method (whole, or two copies one after the
    // other, which no run writes); the source goes with it as a killed run
    // would leave it.
    std::string copy;
    const std::size_t split = c.shape == Shape::twoCopies ? 1000 : bytes.size();
    for (const auto& [name, part] : {std::pair{"a.log", bytes.substr(0, split)}, std::pair{"b.log", bytes.substr(split)}}) {
      if (part.empty()) continue;
      writeFile(folder / name, part);
      ASSERT_TRUE(method->Compress((folder / name).string(), 1, platform::realFileSystem()));
      copy += readFile(folder / (name + extension));
      fs::remove(folder / name);
      fs::remove(folder / (name + extension));
    }
    if (c.cut) copy.resize(copy.size() - 6);
    // A long name made of multi-byte letters, so a cut can fall inside one.
    std::string source = "app.log";
    if (c.longName) {
      source.clear();
      while (source.size() < 240) source += "ü";
      source += ".log";
    }
    const std::string temporaryName = makePrivateName(source + extension, std::stoll(std::string(kGonePid)),
                                                      "0123456789ab", ".tmp");
    writeFile(folder / testing::utf8Path(temporaryName), copy);
    if (c.sourceThere) writeFile(folder / testing::utf8Path(source), bytes);
    if (c.outputTaken) writeFile(folder / testing::utf8Path(source + extension), "someone's");

    QuietObserver quiet;
    const plan::ScanResult scanned =
        plan::walkTree(dir.path().string(), plan::ScanSettings{}, quiet, platform::realFileSystem());
    ASSERT_EQ(scanned.staleTemporaries.size(), 1u);
    const auto exclusions =
        plan::Exclusions::parse(c.exclude ? std::vector<std::string>{c.exclude} : std::vector<std::string>{});
    ASSERT_TRUE(exclusions);
    testing::OutputCapture out(tez::testing::StdStream::out);
    settleStaleTemporaries(scanned.staleTemporaries, *exclusions, dir.path().string(), false,
                           platform::realFileSystem());
    const std::string printed = out.finish();

    EXPECT_NE(printed.find(c.says), std::string::npos) << printed;
    if (c.left == Left::temporary) {
      EXPECT_EQ(readFile(folder / testing::utf8Path(temporaryName)), copy);
    } else {
      EXPECT_FALSE(fs::exists(folder / testing::utf8Path(temporaryName)));
    }
    if (c.left == Left::recovered) {
      EXPECT_EQ(readFile(folder / testing::utf8Path(source + extension)), copy);
      EXPECT_NE(printed.find(testing::utf8String(folder / testing::utf8Path(source + extension))), std::string::npos)
          << printed;
    }
    if (c.outputTaken) {
      EXPECT_EQ(readFile(folder / testing::utf8Path(source + extension)), "someone's");
    }
    if (c.sourceThere) {
      EXPECT_EQ(readFile(folder / testing::utf8Path(source)), bytes);
    }
    // Nothing else appears: a cut name is never published.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
              1 + (c.sourceThere ? 1 : 0) + (c.outputTaken ? 1 : 0) - (c.left == Left::removed ? 1 : 0));
  }
}

// Counts the bytes the check reads, so a test can tell how far it went.
class CountingFileSystem final : public testing::ForwardingFileSystem {
 public:
  platform::SysResult<std::size_t> read(int fd, void* buffer, std::size_t size) override {
    const auto got = ForwardingFileSystem::read(fd, buffer, size);
    if (got) bytesRead += *got;
    return got;
  }
  std::uint64_t bytesRead = 0;
};

std::string firstBytes(const fs::path& path, std::size_t count) {
  platform::FileSystem& real = platform::realFileSystem();
  const auto fd = real.openRegularForRead(platform::Place(path.string()));
  if (!fd) return {};
  std::string bytes(count, '\0');
  const auto got = real.read(*fd, bytes.data(), count);
  (void)real.close(*fd);
  bytes.resize(got ? *got : 0);
  return bytes;
}

std::string little32(std::uint32_t value) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
  return out;
}

// Whether the file system tells where this file's holes are; without it
// a hole reads as zeros, as any other bytes.
bool readsHoles(const fs::path& file) {
  platform::FileSystem& real = platform::realFileSystem();
  const auto fd = real.openRegularForRead(platform::Place(file.string()));
  if (!fd) return false;
  const bool told = real.nextData(*fd, 0).has_value();
  (void)real.close(*fd);
  return told;
}

// A temporary that only looks like a copy: its first bytes, then a hole up
// to 1 GiB. Whatever its length, the check stops at the first frame that no
// copy of ours holds (a skippable frame, a header our writer never makes)
// or at the first hole, and the file is left in place as it was.
TEST(StaleTemporaries, OneThatCannotBeOursIsJudgedByItsRealBytesOnly) {
  constexpr std::uint64_t kLength = std::uint64_t{1} << 30;
  std::string emptySkippables;
  while (emptySkippables.size() < std::size_t{1} << 20) emptySkippables += little32(0x184D2A50) + little32(0);
  emptySkippables += little32(0x184D2A50).substr(0, 3);  // cut short
  struct Case {
    const char* name;
    const char* extension;
    std::string start;
  };
  const Case cases[] = {
      {"zstd: a skippable frame declaring 4 GiB", ".zst", little32(0x184D2A50) + little32(0xFFFFFFF0)},
      {"zstd: 1 MiB of empty skippable frames, cut short", ".zst", emptySkippables},
      {"zstd: our frame's header, then a hole", ".zst", little32(0xFD2FB528) + std::string("\x04\x00", 2)},
      {"lz4: a skippable frame declaring 4 GiB", ".lz4", little32(0x184D2A5F) + little32(0xFFFFFFF0)},
      {"lz4: our frame's header, then a hole", ".lz4", little32(0x184D2204) + std::string("\x64\x70\xB9", 3)},
      {"gzip: a member with an extra field", ".gz", std::string("\x1F\x8B\x08\x04\0\0\0\0\0\xFF\xF0\xFF", 12)},
      {"gzip: our first member's header, then a hole", ".gz", std::string("\x1F\x8B\x08\x10\0\0\0\0\0\xFF", 10)},
  };
  console::setColorEnabled(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path temporary = dir / (".app.log" + std::string(c.extension) + "." + std::string(kGonePid) +
                                      ".0123456789ab.tmp");
    writeFile(temporary, c.start);
    fs::resize_file(temporary, kLength);
    const auto seen = platform::realFileSystem().lstat(platform::Place(temporary.string()));
    ASSERT_TRUE(seen);
    if (seen->allocated > kLength / 2) GTEST_SKIP() << "this volume keeps no holes";
    // A real header followed by a hole ends at the hole only where the
    // hole can be told from zeros.
    if (std::string_view(c.name).ends_with("then a hole") && !readsHoles(temporary)) continue;

    CountingFileSystem counting;
    QuietObserver quiet;
    const plan::ScanResult scanned = plan::walkTree(dir.path().string(), plan::ScanSettings{}, quiet, counting);
    ASSERT_EQ(scanned.staleTemporaries.size(), 1u);
    testing::OutputCapture out(tez::testing::StdStream::out);
    settleStaleTemporaries(scanned.staleTemporaries, *plan::Exclusions::parse({}), dir.path().string(), false,
                           counting);
    const std::string printed = out.finish();

    EXPECT_NE(printed.find("left in place - not a complete copy"), std::string::npos) << printed;
    EXPECT_LE(counting.bytesRead, c.start.size() + compress::kCopyBufferSize);
    EXPECT_EQ(fs::file_size(temporary), kLength);
    EXPECT_EQ(firstBytes(temporary, c.start.size()), c.start);
  }
}

}  // namespace
}  // namespace tez::execute
