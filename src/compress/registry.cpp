// SPDX-License-Identifier: Apache-2.0
#include "compress/registry.h"

#include <fmt/format.h>

#include <array>

#include "base/log.h"
#include "base/text.h"
#include "compress/batch.h"
#include "compress/compressors.h"
#include "console/badge.h"
#include "console/color.h"
#include "console/output.h"

namespace tez::compress {
namespace {

const GzipCompressor gzipCompressor;
const ZstdCompressor zstdCompressor;
const Lz4Compressor lz4Compressor;

struct RegistryEntry {
  std::string_view name;  // the method's Name in lower case
  const Compressor* compressor;
};

// Filled before main runs and never changed: lookups need no lock.
const std::array<RegistryEntry, 3> compressorRegistry = {{
    {"gzip", &gzipCompressor},
    {"zstd", &zstdCompressor},
    {"lz4", &lz4Compressor},
}};

Status checkRange(std::string_view name, std::int64_t lowest, std::int64_t highest, std::int64_t level) {
  if (level >= lowest && level <= highest) return {};
  return fail(fmt::format("{} compression level must be between {} and {}. But we got {}", name, lowest, highest,
                          level));
}

// The console warnings' colours.
using console::kBoldOrange;
using console::kBoldYellow;
using console::kBoldGreen;
constexpr std::string_view kWarningTag = console::badgeText(console::Badge::warning);
constexpr std::string_view kIndent = "                 ";  // 17 spaces

}  // namespace

Status GzipCompressor::ValidateLevel(std::int64_t level) const { return checkRange(Name(), -1, 9, level); }
Status ZstdCompressor::ValidateLevel(std::int64_t level) const { return checkRange(Name(), 1, 22, level); }
Status Lz4Compressor::ValidateLevel(std::int64_t level) const { return checkRange(Name(), 0, 9, level); }

const Compressor* findCompressor(std::string_view method) {
  const std::string key = toLowerAscii(method);
  for (const RegistryEntry& entry : compressorRegistry) {
    if (entry.name == key) return entry.compressor;
  }
  return nullptr;
}

std::string registeredNames() {
  std::string names;
  for (const RegistryEntry& entry : compressorRegistry) {
    if (!names.empty()) names += ", ";
    names += entry.name;
  }
  return names;
}

std::int64_t getDefaultCompressLevel(std::string_view method) {
  const Compressor* compressor = findCompressor(method);
  return compressor != nullptr ? compressor->DefaultLevel() : 9;
}

std::string ValidateCompressor(const std::string& method) {
  if (findCompressor(method) != nullptr) return method;
  using console::paint;
  const std::string names = registeredNames();
  const std::string fallback(kDefaultCompressMethod);
  std::string warning = paint(kBoldOrange, kWarningTag);
  warning += paint(console::kColorYellow, "Invalid compression method (");
  warning += paint(console::kColorBrightRed, " " + method + " ");
  warning += paint(console::kColorYellow, ")");
  warning += "\n";
  warning += paint(kBoldYellow, std::string(kIndent) + "Available methods (");
  warning += paint(kBoldGreen, " " + names + " ");
  warning += paint(kBoldYellow, ")");
  warning += "\n";
  warning += paint(kBoldGreen, std::string(kIndent) + "Using default method (");
  warning += " " + fallback + " ";
  warning += paint(kBoldGreen, ") instead");
  warning += "\n\n";
  console::writeErr(warning);
  logTagged(LogTag::warning,
            fmt::format("Invalid compression method ( {} ). Available methods ( {} ); So, using default method ( {} ) "
                        "instead",
                        method, names, fallback));
  return fallback;
}

std::int64_t ValidateCompressLevel(const std::string& method, std::int64_t level) {
  const Compressor* compressor = findCompressor(method);
  if (compressor == nullptr) return getDefaultCompressLevel(kDefaultCompressMethod);
  const Status valid = compressor->ValidateLevel(level);
  if (valid) return level;
  using console::paint;
  const std::string& reason = valid.error().text();
  const std::int64_t fallback = compressor->DefaultLevel();
  std::string warning = paint(kBoldOrange, kWarningTag);
  warning += paint(console::kColorYellow, "Invalid compression level (");
  warning += paint(console::kColorBrightRed, fmt::format(" {} ", level));
  warning += paint(console::kColorYellow, ") for " + method);
  warning += "\n";
  warning += paint(kBoldYellow, std::string(kIndent) + reason);
  warning += "\n";
  warning += paint(kBoldGreen, std::string(kIndent) + "Using " + method + " default level (");
  warning += fmt::format(" {} ", fallback);
  warning += paint(kBoldGreen, ") instead");
  warning += "\n\n";
  console::writeErr(warning);
  logTagged(LogTag::warning, fmt::format("Invalid compression level ( {} ) for {}, {} ; So, using {} default level ( {} ) "
                                         "instead",
                                         level, method, reason, method, fallback));
  return fallback;
}

CompressOutcome CompressFileWithAlgorithm(const std::string& path, std::string_view method, std::int64_t level) {
  return CompressFileWithAlgorithm(path, method, level, platform::realFileSystem(), RemoveRetryPolicy{});
}

CompressOutcome CompressFileWithAlgorithm(const std::string& path, std::string_view method, std::int64_t level,
                                          platform::FileSystem& fs, const RemoveRetryPolicy& removal) {
  CompressionBatch one(method, level, {.files = 1}, fs, removal);
  one.add(path);
  return std::move(one.settle().front());
}

}  // namespace tez::compress
