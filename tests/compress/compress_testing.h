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
#include <zlib.h>
#include <zstd.h>
#endif

#include "base/remove.h"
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
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return {};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    int status = Z_OK;
    while (z.avail_in > 0 || status == Z_OK) {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      status = inflate(&z, Z_NO_FLUSH);
      out.append(buffer.data(), buffer.size() - z.avail_out);
      if (status == Z_STREAM_END) {
        if (z.avail_in == 0) break;
        inflateReset(&z);  // the next member
        status = Z_OK;
      } else if (status != Z_OK) {
        break;
      }
    }
    inflateEnd(&z);
    EXPECT_EQ(status, Z_STREAM_END) << "gzip stream rejected";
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
