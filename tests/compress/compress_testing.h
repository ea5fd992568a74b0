// SPDX-License-Identifier: Apache-2.0
// Helpers the compression tests share: content generators, decompression
// through the system tools, and a look for leftover temporary files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <lz4frame.h>
#include <zstd.h>
#endif

#include "base/remove.h"
#include "compress/gzip_members.h"
#include "compress/resume.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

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

#ifdef _WIN32
// Windows has no gzip, zstd or lz4 tools: the libraries they are built on
// decode the file instead, every stream in it to its end, as the tools do.
// Empty, with a test failure, for bytes they reject.
inline std::string decompressWithLibrary(const std::string& method, const std::string& bytes) {
  std::string out;
  std::string buffer(1 << 16, '\0');
  if (method == "gzip") {
    // No zlib in this build: the program's own decoder of whole members,
    // which checks each member's CRC-32 and length.
    auto decoder = compress::makeGzipDecoder();
    if (!decoder) return {};
    const compress::ByteSink sink = [&out](std::string_view piece) -> Status {
      out.append(piece);
      return {};
    };
    const Status decoded = (*decoder)->write(bytes, sink);
    const Status finished = decoded ? (*decoder)->finish(sink) : decoded;
    EXPECT_TRUE(finished && (*decoder)->complete()) << "gzip stream rejected";
    return out;
  }
  if (method == "zstd") {
    ZSTD_DStream* stream = ZSTD_createDStream();
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    std::size_t left = 1;
    while (in.pos < in.size) {
      ZSTD_outBuffer outBuffer{buffer.data(), buffer.size(), 0};
      left = ZSTD_decompressStream(stream, &outBuffer, &in);
      if (ZSTD_isError(left)) break;
      out.append(buffer.data(), outBuffer.pos);
    }
    ZSTD_freeDStream(stream);
    EXPECT_EQ(left, 0u) << "zstd stream rejected or cut short";
    return out;
  }
  LZ4F_dctx* context = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) return {};
  std::size_t at = 0;
  std::size_t hint = 1;
  while (at < bytes.size()) {
    std::size_t inSize = bytes.size() - at;
    std::size_t outSize = buffer.size();
    hint = LZ4F_decompress(context, buffer.data(), &outSize, bytes.data() + at, &inSize, nullptr);
    if (LZ4F_isError(hint)) break;
    out.append(buffer.data(), outSize);
    at += inSize;
  }
  LZ4F_freeDecompressionContext(context);
  EXPECT_EQ(hint, 0u) << "lz4 frame rejected or cut short";
  return out;
}
#endif

// The content the system tool ("gzip", "zstd", "lz4") decompresses from the
// file; fails the test when the tool rejects it.
inline std::string decompressWithTool(const std::string& tool, const std::filesystem::path& file) {
#ifdef _WIN32
  return decompressWithLibrary(tool, readFile(file));
#else
  RunOptions options;
  options.env = {{"PATH", "/usr/bin:/bin"}};
  const RunResult result = runProgram({tool, "-dc", file.string()}, options);
  EXPECT_EQ(result.exitCode, 0) << tool << " rejected " << file << ": " << result.err;
  return result.out;
#endif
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
