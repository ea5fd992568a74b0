// Helpers the compression tests share: content generators, decompression
// through the system tools, and a look for leftover temporary files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/remove.h"
#include "compress/gzip_members.h"
#include "support/run_binary.h"

namespace tez::testing {

// Log-like text: numbered lines with varying fields, `size` bytes.
inline std::string logText(std::size_t size, unsigned seed = 1) {
  std::mt19937 random(seed);
  static const char* const levels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
  std::string text;
  for (unsigned line = 0; text.size() < size; ++line) {
    text += "2026-02-02 14:03:" + std::to_string(line % 60) + " [" + levels[random() % 4] + "] worker-" +
            std::to_string(random() % 16) + " request id=" + std::to_string(random()) + " done in " +
            std::to_string(random() % 5000) + " ms\n";
  }
  text.resize(size);
  return text;
}

// Every byte value, in pseudo-random order: does not compress.
inline std::string binaryBytes(std::size_t size, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

// The content the system tool ("gzip", "zstd", "lz4") decompresses from the
// file; fails the test when the tool rejects it.
inline std::string decompressWithTool(const std::string& tool, const std::filesystem::path& file) {
  RunOptions options;
  options.env = {{"PATH", "/usr/bin:/bin"}};
  const RunResult result = runProgram({tool, "-dc", file.string()}, options);
  EXPECT_EQ(result.exitCode, 0) << tool << " rejected " << file << ": " << result.err;
  return result.out;
}

// The sizes around the gzip piece edge: a copy holds one member per piece.
struct GzipSizeClass {
  const char* name;
  std::size_t size;
  std::size_t members;
};
inline constexpr GzipSizeClass kGzipSizeClasses[] = {
    {"empty", 0, 1},
    {"one byte", 1, 1},
    {"exactly one piece", compress::kGzipPieceSize, 1},
    {"one piece and a byte", compress::kGzipPieceSize + 1, 2},
    {"several pieces", 2 * compress::kGzipPieceSize + compress::kGzipPieceSize / 2 + 7, 3},
};

// Log text as long as the largest of them, made once.
inline const std::string& gzipSampleText() {
  static const std::string text = logText(kGzipSizeClasses[std::size(kGzipSizeClasses) - 1].size, 5);
  return text;
}

// A source size past which the method writes its copy at least twice while
// it still reads: past one LZ4 block (4 MiB), or past two gzip pieces.
inline std::size_t writesWhileReading(std::string_view method) {
  return method == "gzip" ? 2 * compress::kGzipPieceSize + 10 : 5 * 1024 * 1024 + 10;
}

// The removal retries; with a FaultInjectingFileSystem their waits return
// at once, so a failing removal costs no time.
inline RemoveRetryPolicy noWaiting() { return RemoveRetryPolicy{}; }

// Names in the folder that start with "." (the temporary copies).
inline std::vector<std::string> hiddenNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) names.push_back(name);
  }
  return names;
}

}  // namespace tez::testing
