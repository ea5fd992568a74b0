// SPDX-License-Identifier: Apache-2.0
// Every method's copy must decompress, with the system's own tools, to the
// source's bytes, whatever the size, content or name of the source.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "base/path.h"
#include "compress/copy.h"
#include "compress/registry.h"
#include "compress_testing.h"
#include "fault_injecting_fs.h"
#include "support/temp_dir.h"

namespace tez::compress {
namespace {

using testing::TempDir;

struct Method {
  const char* name;
  const char* tool;
  std::vector<std::int64_t> levels;
};

const Method kMethods[] = {
    {"gzip", "gzip", {-1, 0, 1, 6, 9}},
    {"zstd", "zstd", {1, 3, 6, 11, 22}},
    {"lz4", "lz4", {0, 1, 5, 9}},
};

struct Content {
  const char* name;
  std::string bytes;
};

const std::vector<Content>& contents() {
  static const std::vector<Content> all = {
      {"empty", ""},
      {"one byte", "x"},
      {"exactly one buffer", testing::logText(kCopyBufferSize)},
      {"one buffer and a byte", testing::logText(kCopyBufferSize + 1, 2)},
      {"binary", testing::binaryBytes(3 * kCopyBufferSize + 17)},
  };
  return all;
}

TEST(RoundTrip, EveryMethodAndLevelGivesBackTheSourceBytes) {
  for (const Method& method : kMethods) {
    const Compressor* compressor = findCompressor(method.name);
    ASSERT_NE(compressor, nullptr);
    for (const std::int64_t level : method.levels) {
      for (const Content& content : contents()) {
        SCOPED_TRACE(fmt::format("{} level {} {}", method.name, level, content.name));
        TempDir dir;
        const auto source = dir / "app.log";
        testing::writeFile(source, content.bytes);
        const auto output = compressor->Compress(source.string(), level, platform::realFileSystem());
        ASSERT_TRUE(output) << output.error().text();
        EXPECT_EQ(*output, source.string() + std::string(compressor->Extension()));
        EXPECT_EQ(testing::decompressWithTool(method.tool, *output), content.bytes);
        EXPECT_EQ(testing::readFile(source), content.bytes) << "the source stays";
        EXPECT_TRUE(testing::hiddenNames(dir.path()).empty());
      }
    }
  }
}

#ifndef _WIN32  // the gzip tools and Python are Linux's; gzip_members_test reads these on Windows
// Every reader of gzip files takes a copy of one member or of several, at
// every level: the gzip tool, zcat and Python's gzip module.
TEST(RoundTrip, GzipEveryLevelAndPieceSizeDecodesWithEveryReader) {
  struct Reader {
    const char* name;
    std::vector<std::string> command;  // the file's path is added last
  };
  const Reader readers[] = {
      {"gzip -d", {"gzip", "-dc"}},
      {"zcat", {"zcat"}},
      {"python3 gzip",
       {"python3", "-c", "import gzip, sys; sys.stdout.buffer.write(gzip.open(sys.argv[1]).read())"}},
  };
  testing::RunOptions options;
  options.env = {{"PATH", "/usr/bin:/bin"}};
  for (std::int64_t level = -1; level <= 9; ++level) {
    for (const testing::GzipSizeClass& size : testing::kGzipSizeClasses) {
      SCOPED_TRACE(fmt::format("level {}, {}", level, size.name));
      const std::string_view content = std::string_view(testing::gzipSampleText()).substr(0, size.size);
      TempDir dir;
      const auto source = dir / "app.log";
      testing::writeFile(source, content);
      const auto output = findCompressor("gzip")->Compress(source.string(), level, platform::realFileSystem());
      ASSERT_TRUE(output) << output.error().text();
      for (const Reader& reader : readers) {
        std::vector<std::string> command = reader.command;
        command.push_back(*output);
        const testing::RunResult result = testing::runProgram(command, options);
        EXPECT_EQ(result.exitCode, 0) << reader.name << ": " << result.err;
        EXPECT_TRUE(result.out == content) << reader.name << " gives other bytes";
      }
      const testing::RunResult tested = testing::runProgram({"gzip", "-t", *output}, options);
      EXPECT_EQ(tested.exitCode, 0) << "gzip -t: " << tested.err;
    }
  }
}
#endif

// Several LZ4 blocks (4 MiB each) and many zstd and deflate blocks.
TEST(RoundTrip, LargeSourceSpanningSeveralBlocks) {
  const std::string text = testing::logText(9 * 1024 * 1024 + 5, 3);
  for (const Method& method : kMethods) {
    SCOPED_TRACE(method.name);
    TempDir dir;
    const auto source = dir / "big.log";
    testing::writeFile(source, text);
    const auto output = findCompressor(method.name)->Compress(source.string(), method.levels.front(), platform::realFileSystem());
    ASSERT_TRUE(output) << output.error().text();
    EXPECT_EQ(testing::decompressWithTool(method.tool, *output), text);
  }
}

TEST(RoundTrip, NamesWithSpacesAndLettersBeyondAscii) {
  const char* const names[] = {"with space.log", "café été.log", "журнал.log", "日志 2026.log"};
  for (const Method& method : kMethods) {
    for (const char* name : names) {
      SCOPED_TRACE(fmt::format("{} {}", method.name, name));
      TempDir dir;
      // The names are UTF-8, as the program's paths are on every system.
      const auto source = dir.path() / path::toFilesystem(name);
      testing::writeFile(source, "line one\nline two\n");
      const std::string sourceText = path::fromFilesystem(source);
      const auto output = findCompressor(method.name)->Compress(sourceText, method.levels.back(), platform::realFileSystem());
      ASSERT_TRUE(output) << output.error().text();
      EXPECT_EQ(*output, sourceText + std::string(findCompressor(method.name)->Extension()));
      EXPECT_EQ(testing::decompressWithTool(method.tool, path::toFilesystem(*output)), "line one\nline two\n");
    }
  }
}

// A copy that fails half way leaves its compressor's context and buffers,
// holding part of a frame, for the next copy on that thread to take up: the
// next copy must still be whole, at the same level and at another.
TEST(RoundTrip, CopyAfterOneThatFailedHalfWayIsWhole) {
  for (const Method& method : kMethods) {
    for (const std::int64_t nextLevel : {method.levels.front(), method.levels.back()}) {
      SCOPED_TRACE(fmt::format("{} then level {}", method.name, nextLevel));
      const Compressor* compressor = findCompressor(method.name);
      TempDir dir;
      const auto failing = dir / "failing.log";
      testing::writeFile(failing, testing::logText(3 * kCopyBufferSize, 5));
      testing::FaultInjectingFileSystem faulty;
      faulty.failRead = {.error = EIO, .fromCall = 2};  // after the first buffer went to the encoder
      ASSERT_FALSE(compressor->Compress(failing.string(), method.levels.back(), faulty));
      const std::string text = testing::logText(kCopyBufferSize + 999, 6);
      const auto source = dir / "next.log";
      testing::writeFile(source, text);
      const auto output = compressor->Compress(source.string(), nextLevel, platform::realFileSystem());
      ASSERT_TRUE(output) << output.error().text();
      EXPECT_TRUE(testing::decompressWithTool(method.tool, *output) == text);
    }
  }
}

// The workers compress different files at the same time with the shared
// compressor instances.
TEST(RoundTrip, ConcurrentCallsOnDifferentFiles) {
  TempDir dir;
  constexpr int kThreads = 6;
  constexpr int kFilesEach = 4;
  std::vector<std::string> texts;
  for (int i = 0; i < kThreads * kFilesEach; ++i) texts.push_back(testing::logText(300'000 + 977 * i, i));
  std::vector<std::string> failures(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int f = 0; f < kFilesEach; ++f) {
          const int index = t * kFilesEach + f;
          const auto source = dir / fmt::format("app{}.log", index);
          testing::writeFile(source, texts[index]);
          const auto output = findCompressor(kMethods[index % 3].name)->Compress(source.string(), 5, platform::realFileSystem());
          if (!output) failures[t] += output.error().text() + "\n";
        }
      });
    }
  }
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  for (int index = 0; index < kThreads * kFilesEach; ++index) {
    const Method& method = kMethods[index % 3];
    const auto output = dir / fmt::format("app{}.log{}", index, findCompressor(method.name)->Extension());
    EXPECT_TRUE(testing::decompressWithTool(method.tool, output) == texts[index]) << output;
  }
}

}  // namespace
}  // namespace tez::compress
