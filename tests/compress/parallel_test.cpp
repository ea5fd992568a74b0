// SPDX-License-Identifier: Apache-2.0
// One file compressed on several threads: whatever the number of threads
// and wherever the size falls against the block edges, the copy is one
// standard stream that the system tools and our own decoders turn back into
// the source, barely larger than the one-thread copy; a write that fails
// mid-stream fails the copy cleanly; and the block scheduler keeps input
// order and a bounded window, also when the system refuses threads.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "compress/compressors.h"
#include "compress/gzip_members.h"
#include "compress/parallel_blocks.h"
#include "compress/registry.h"
#include "compress/temporaries.h"
#include "compress_testing.h"
#include "fault_injecting_fs.h"
#include "support/fault_codes.h"
#include "support/temp_dir.h"
#include "support/utf8_path.h"

namespace tez::compress {
namespace {

namespace fs = std::filesystem;
using testing::FaultInjectingFileSystem;
using testing::TempDir;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

struct Method {
  const char* name;  // also the system tool that decodes it
  std::int64_t level;
  std::size_t blockSize;  // the unit the method's threads share out
  double sizeTolerance;   // how much larger than the one-thread copy it may be
};

// gzip deflates its pieces (one member each), LZ4 compresses its 4 MiB
// frame blocks, and libzstd cuts its own jobs (its 128 KiB block is as good
// an edge as any).
const Method kMethods[] = {
    {"gzip", 6, kGzipPieceSize, 0.0},
    {"zstd", 3, 128 * KiB, 0.01},
    {"lz4", 1, 4 * MiB, 0.01},
};
const int kThreadCounts[] = {1, 2, 4};

std::string compressedPath(const fs::path& source, const Method& method) {
  return source.string() + std::string(findCompressor(method.name)->Extension());
}

// Our own decoder reads a copy found under the output name when it decides
// whether an earlier run left it complete; only a copy that decodes to the
// source, checksum included, is taken as done instead of "File exists".
bool ourDecoderAcceptsCopyOf(const fs::path& source, const Method& method) {
  const auto again = findCompressor(method.name)->Compress(source.string(), method.level, platform::realFileSystem());
  return again && *again == compressedPath(source, method);
}

TEST(ParallelCompression, EveryThreadCountGivesBackTheSourceAroundBlockEdges) {
  const std::string random = testing::binaryBytes(5 * MiB + 7, 12);
  for (const Method& method : kMethods) {
    // Past two blocks, and several MiB at least.
    const std::string text = testing::logText(std::max(9 * MiB, 2 * method.blockSize) + 123, 11);
    struct Content {
      std::string name;
      std::string_view bytes;
    };
    const std::size_t block = method.blockSize;
    const std::vector<Content> contents = {
        {"empty", std::string_view(text).substr(0, 0)},
        {"one byte", std::string_view(text).substr(0, 1)},
        {"a block less one byte", std::string_view(text).substr(0, block - 1)},
        {"one block", std::string_view(text).substr(0, block)},
        {"one block and a byte", std::string_view(text).substr(0, block + 1)},
        {"two blocks", std::string_view(text).substr(0, 2 * block)},
        {"several MiB of text", text},
        {"several MiB of random bytes", random},
    };
    for (const int threads : kThreadCounts) {
      for (const Content& content : contents) {
        SCOPED_TRACE(fmt::format("{} on {} threads: {} ({} bytes)", method.name, threads, content.name,
                                 content.bytes.size()));
        TempDir dir;
        const auto source = dir / "app.log";
        testing::writeFile(source, content.bytes);
        const auto output =
            findCompressor(method.name)->Compress(source.string(), method.level, platform::realFileSystem(), threads);
        ASSERT_TRUE(output) << output.error().text();
        EXPECT_TRUE(testing::decompressWithTool(method.name, *output) == content.bytes)
            << "the system tool decodes other bytes";
        EXPECT_TRUE(ourDecoderAcceptsCopyOf(source, method));
        EXPECT_TRUE(testing::hiddenNames(dir.path()).empty());
      }
    }
  }
}

// Every level of every method, on a source of a few blocks: the block
// split holds for stored deflate blocks, the fast and the slow modes alike.
TEST(ParallelCompression, EveryLevelOnTwoThreadsGivesBackTheSource) {
  const std::string text = testing::logText(300 * KiB + 11, 13);
  struct Levels {
    const char* method;
    std::int64_t lowest;
    std::int64_t highest;
  };
  for (const Levels& levels : {Levels{"gzip", -1, 9}, Levels{"zstd", 1, 22}, Levels{"lz4", 0, 9}}) {
    for (std::int64_t level = levels.lowest; level <= levels.highest; ++level) {
      SCOPED_TRACE(fmt::format("{} level {}", levels.method, level));
      TempDir dir;
      const auto source = dir / "app.log";
      testing::writeFile(source, text);
      const auto output = findCompressor(levels.method)->Compress(source.string(), level, platform::realFileSystem(), 2);
      ASSERT_TRUE(output) << output.error().text();
      EXPECT_TRUE(testing::decompressWithTool(levels.method, *output) == text);
    }
  }
}

// The size bound holds at the levels that matter most to the block split:
// the fastest (short matches), the default and the best (long matches).
TEST(ParallelCompression, CopyIsBarelyLargerThanTheOneThreadCopy) {
  struct Case {
    const Method& method;
    std::int64_t level;
  };
  const Case cases[] = {
      {kMethods[0], 1}, {kMethods[0], -1}, {kMethods[0], 9}, {kMethods[1], 1}, {kMethods[1], 11},
      {kMethods[2], 0}, {kMethods[2], 9},
  };
  const std::string text = testing::logText(8 * MiB + 5, 21);
  for (const Case& c : cases) {
    std::uintmax_t oneThread = 0;
    for (const int threads : kThreadCounts) {
      SCOPED_TRACE(fmt::format("{} level {} on {} threads", c.method.name, c.level, threads));
      TempDir dir;
      const auto source = dir / "app.log";
      testing::writeFile(source, text);
      const auto output =
          findCompressor(c.method.name)->Compress(source.string(), c.level, platform::realFileSystem(), threads);
      ASSERT_TRUE(output) << output.error().text();
      const std::uintmax_t size = fs::file_size(*output);
      if (threads == 1) {
        oneThread = size;
        continue;
      }
      EXPECT_LE(static_cast<double>(size), static_cast<double>(oneThread) * (1 + c.method.sizeTolerance))
          << "one thread: " << oneThread << " bytes, " << threads << " threads: " << size << " bytes";
      EXPECT_TRUE(testing::decompressWithTool(c.method.name, *output) == text);
    }
  }
}

// The member header (name or none, time, comment, extra flags) does not
// depend on how many threads made the deflate data, and the trailer holds
// the CRC-32 and length of the whole source.
TEST(ParallelCompression, GzipHeaderAndTrailerAreThoseOfTheOneThreadCopy) {
  const std::string text = testing::logText(3 * MiB + 99, 31);
  // A name beyond ISO 8859-1 is left out of the header.
  for (const char* name : {"café.log", "журнал.log"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const auto source = dir.path() / testing::utf8Path(name);  // one source for both: the same MTIME
    testing::writeFile(source, text);
    std::string copies[2];
    for (const int threads : {1, 4}) {
      const auto output =
          findCompressor("gzip")->Compress(testing::utf8String(source), 9, platform::realFileSystem(), threads);
      ASSERT_TRUE(output) << output.error().text();
      copies[threads == 1 ? 0 : 1] = testing::readFile(testing::utf8Path(*output));
      fs::remove(testing::utf8Path(*output));
    }
    // The header ends with the comment's terminating zero byte.
    const std::size_t headerSize = copies[0].find("bytes)\n", 10) + 8;
    ASSERT_NE(headerSize, std::string::npos + 8);
    EXPECT_EQ(copies[1].substr(0, headerSize), copies[0].substr(0, headerSize));
    EXPECT_EQ(static_cast<unsigned char>(copies[1][8]), 2) << "XFL of level 9";
    EXPECT_EQ(copies[1].substr(copies[1].size() - 8), copies[0].substr(copies[0].size() - 8));
  }
}

// The blocks leave the workers in any order but reach the copy in order;
// the frame header and content checksum are computed by us, not liblz4.
TEST(ParallelCompression, Lz4FrameIsTheOneThreadFrameByteForByte) {
  const std::string text = testing::logText(10 * MiB + 3, 41);
  for (const std::int64_t level : {0, 1, 9}) {
    std::string copies[2];
    for (const int threads : {1, 3}) {
      SCOPED_TRACE(fmt::format("level {} on {} threads", level, threads));
      TempDir dir;
      const auto source = dir / "app.log";
      testing::writeFile(source, text);
      const auto output = findCompressor("lz4")->Compress(source.string(), level, platform::realFileSystem(), threads);
      ASSERT_TRUE(output) << output.error().text();
      copies[threads == 1 ? 0 : 1] = testing::readFile(*output);
    }
    EXPECT_TRUE(copies[1] == copies[0]) << "level " << level;
  }
}

// A big file given one thread is compressed on a thread of its own while
// the caller reads and writes: the copy is still one stream the tools and
// our own decoder read, for gzip and LZ4 the very copy several threads
// make, and for zstd barely larger than the one-thread copy of a file just
// below that size.
TEST(ParallelCompression, BigFileOnOneThreadIsTheStreamOfSeveralThreads) {
  const std::string text = testing::logText(kOverlapFromBytes + 5 * MiB + 3, 61);
  for (const Method& method : kMethods) {
    SCOPED_TRACE(method.name);
    TempDir dir;
    const auto source = dir / "app.log";  // one source for both: the same gzip header
    testing::writeFile(source, text);
    std::string copies[2];
    for (const int threads : {1, 3}) {
      const auto output =
          findCompressor(method.name)->Compress(source.string(), method.level, platform::realFileSystem(), threads);
      ASSERT_TRUE(output) << output.error().text();
      copies[threads == 1 ? 0 : 1] = testing::readFile(*output);
      if (threads == 1) {
        EXPECT_TRUE(testing::decompressWithTool(method.name, *output) == text);
        EXPECT_TRUE(ourDecoderAcceptsCopyOf(source, method));
      }
      fs::remove(*output);
    }
    if (std::string_view(method.name) != "zstd") {
      EXPECT_TRUE(copies[0] == copies[1]) << copies[0].size() << " and " << copies[1].size() << " bytes";
      continue;
    }
    const auto below = dir / "below.log";
    testing::writeFile(below, std::string_view(text).substr(0, kOverlapFromBytes - 1));
    const auto output = findCompressor("zstd")->Compress(below.string(), method.level, platform::realFileSystem(), 1);
    ASSERT_TRUE(output) << output.error().text();
    const double perByteBelow = static_cast<double>(fs::file_size(*output)) / static_cast<double>(kOverlapFromBytes - 1);
    const double perByte = static_cast<double>(copies[0].size()) / static_cast<double>(text.size());
    EXPECT_LE(perByte, perByteBelow * (1 + method.sizeTolerance));
  }
}

// A write that fails while blocks are still in flight on the workers fails
// the copy with the cause named, leaves nothing behind, and the next copy
// through the same file system succeeds.
TEST(ParallelCompression, WriteFailingMidStreamFailsTheCopyCleanly) {
  // One thread gets a thread of its own only for a big file.
  const std::string medium = testing::binaryBytes(13 * MiB, 51);
  const std::string big = testing::binaryBytes(kOverlapFromBytes + 4 * MiB, 52);
  struct Case {
    int threads;
    const std::string& random;
  };
  for (const Method& method : kMethods) {
    for (const auto& [threads, random] : {Case{1, big}, Case{2, medium}, Case{4, medium}}) {
      SCOPED_TRACE(fmt::format("{} on {} threads, {} bytes", method.name, threads, random.size()));
      TempDir dir;
      const auto source = dir / "app.log";
      testing::writeFile(source, random);
      FaultInjectingFileSystem disk;
      disk.failWrite = {.error = testing::kDiskFull, .fromCall = 3};
      const auto output = findCompressor(method.name)->Compress(source.string(), method.level, disk, threads);
      ASSERT_FALSE(output);
      // "compression failed: " or, when the window still held every block
      // as the input ended, "failed to finalize compression: ".
      const std::string& text = output.error().text();
      const std::string cause =
          testing::withFaultTexts(fmt::format("{}: No space left on device", compressedPath(source, method)));
      EXPECT_TRUE(text == "compression failed: " + cause || text == "failed to finalize compression: " + cause)
          << text;
      EXPECT_EQ(output.error().sysErrno(), testing::kDiskFull);
      EXPECT_EQ(testing::hiddenNames(dir.path()), std::vector<std::string>{});
      EXPECT_FALSE(fs::exists(compressedPath(source, method)));
      EXPECT_EQ(inProgressTemporaryCount(), 0);
      EXPECT_TRUE(testing::readFile(source) == random) << "the source is untouched";

      disk.failWrite = {};
      const auto next = findCompressor(method.name)->Compress(source.string(), method.level, disk, threads);
      ASSERT_TRUE(next) << next.error().text();
      EXPECT_TRUE(testing::decompressWithTool(method.name, *next) == random);
    }
  }
}

// --- The block scheduler itself, with a payload that shows what it got. ---

// "Compresses" a block into its own bytes and notes the length of the
// history it was primed with; refuses a block that holds "FAIL".
class EchoBlocks final : public BlockCompressor {
 public:
  Status compress(BlockJob& job) override {
    if (job.data().find("FAIL") != std::string_view::npos) return fail("echo: refused block");
    job.output = std::string(job.data());
    job.check = static_cast<std::uint32_t>(job.history);
    return {};
  }
};

Result<std::unique_ptr<BlockCompressor>> makeEcho() { return std::make_unique<EchoBlocks>(); }

struct SchedulerRun {
  std::string output;
  std::vector<std::string> histories;  // in block order
  std::string passed;                  // what the in-order pass saw, in its order
  std::size_t blocksHandedBackWhileWriting = 0;
  int workerThreads = 0;
  Status status;
};

SchedulerRun runScheduler(std::string_view input, std::size_t piece, int threads, int threadsAllowed) {
  SchedulerRun run;
  int started = 0;  // the caller's thread alone starts threads
  ThreadStarter refusing = [&](std::function<void()> work) {
    if (started++ >= threadsAllowed) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::jthread(std::move(work));
  };
  // The pass runs on whichever worker is free, never two at once: a plain
  // append shows both its order and (under the thread sanitizer) its
  // exclusion.
  ParallelBlocks blocks({.blockSize = 1000,
                         .history = 64,
                         .threads = threads,
                         .inOrder = [&run](std::string_view data) { run.passed += data; }},
                        makeEcho, refusing);
  const ParallelBlocks::BlockSink sink = [&](const BlockJob& job) -> Status {
    run.output += job.output;
    run.histories.push_back(std::string(job.input.substr(0, job.check)));
    return {};
  };
  for (std::size_t at = 0; at < input.size() && run.status; at += piece) {
    run.status = blocks.write(input.substr(at, piece), sink);
  }
  run.blocksHandedBackWhileWriting = run.histories.size();
  if (run.status) run.status = blocks.finish(sink);
  run.workerThreads = blocks.workerThreads();
  return run;
}

TEST(ParallelBlocks, KeepsInputOrderAndHistoryWithAnyNumberOfThreadsTheSystemAllows) {
  const std::string input = testing::logText(100'000 + 17, 61);
  struct Case {
    const char* name;
    int threads;
    int allowed;
  };
  const Case cases[] = {
      {"four threads", 4, 4},
      {"one thread", 1, 1},
      {"four asked, one allowed", 4, 1},
      {"four asked, none allowed: the caller compresses", 4, 0},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {1UL, 999UL, 1000UL, 4096UL}) {
      SCOPED_TRACE(fmt::format("{}, pieces of {}", c.name, piece));
      const SchedulerRun run = runScheduler(input, piece, c.threads, c.allowed);
      ASSERT_TRUE(run.status) << run.status.error().text();
      EXPECT_EQ(run.workerThreads, c.allowed);
      EXPECT_TRUE(run.output == input);
      EXPECT_TRUE(run.passed == input) << "the in-order pass saw every block once, in order";
      ASSERT_EQ(run.histories.size(), 101U);
      EXPECT_EQ(run.histories[0], "");
      for (std::size_t block = 1; block < run.histories.size(); ++block) {
        ASSERT_EQ(run.histories[block], input.substr(block * 1000 - 64, 64)) << "block " << block;
      }
      // A window of a few blocks per thread: the rest were handed back
      // while the input was still coming.
      EXPECT_GE(run.blocksHandedBackWhileWriting, 100U - 3 * static_cast<std::size_t>(c.threads));
    }
  }
}

TEST(ParallelBlocks, StreamOfOneBlockStartsNoThread) {
  const SchedulerRun run = runScheduler("short", 5, 4, 4);
  ASSERT_TRUE(run.status);
  EXPECT_EQ(run.workerThreads, 0);
  EXPECT_EQ(run.output, "short");
}

TEST(ParallelBlocks, FailedBlockOrSinkEndsTheStreamWithItsError) {
  std::string input = testing::logText(50'000, 71);
  input.replace(20'500, 4, "FAIL");
  for (const int allowed : {0, 3}) {
    SCOPED_TRACE(allowed);
    const SchedulerRun run = runScheduler(input, 4096, 3, allowed);
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.status.error().text(), "echo: refused block");
    EXPECT_TRUE(run.output == input.substr(0, 20'000)) << "the blocks before the failed one, in order";
  }

  ParallelBlocks blocks({.blockSize = 1000, .history = 0, .threads = 2}, makeEcho);
  int handed = 0;
  const ParallelBlocks::BlockSink fullDisk = [&](const BlockJob&) -> Status {
    return ++handed == 2 ? fail("disk full") : Status{};
  };
  Status status;
  for (int i = 0; i < 50 && status; ++i) status = blocks.write(std::string(1000, 'x'), fullDisk);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "disk full");
  EXPECT_EQ(handed, 2) << "nothing is handed back after the failure";
}

}  // namespace
}  // namespace tez::compress
