// SPDX-License-Identifier: Apache-2.0
#include "compress/registry.h"

#include <fmt/format.h>

#include <array>

#include "base/log.h"
#include "base/text.h"
#include "compress/batch.h"
#include "compress/compressors.h"

namespace tez::compress {
namespace {

// Maps method names to three shared compressor objects and checks methods and levels against them.
// Every lookup by name goes through findCompressor, so the checks and the default level agree on
// what counts as registered. A refused method or level is no failure here: the caller gets a
// usable replacement and a flag or reason to report. Compressing a file passes the name on
// unchecked, so the checks come first.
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

// Both ends are allowed: level 0 passes for gzip (-1 to 9) but is refused for zstd (1 to 22).
Status checkRange(std::string_view name, std::int64_t lowest, std::int64_t highest, std::int64_t level) {
  if (level >= lowest && level <= highest) return {};
  return fail(fmt::format("{} compression level must be between {} and {}. But we got {}", name, lowest, highest,
                          level));
}

}  // namespace

Status GzipCompressor::ValidateLevel(std::int64_t level) const { return checkRange(Name(), -1, 9, level); }
Status ZstdCompressor::ValidateLevel(std::int64_t level) const { return checkRange(Name(), 1, 22, level); }
Status Lz4Compressor::ValidateLevel(std::int64_t level) const { return checkRange(Name(), 0, 9, level); }

const Compressor* findCompressor(std::string_view method) {
  // Only the argument is lowered, so a registry name containing a capital would never match.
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

MethodCheck ValidateCompressor(const std::string& method) {
  // Keeps the caller's spelling: "GZIP" comes back as "GZIP", so later lookups must ignore case
  // too.
  if (findCompressor(method) != nullptr) return {method, false};
  return {std::string(kDefaultCompressMethod), true};
}

LevelCheck ValidateCompressLevel(const std::string& method, std::int64_t level) {
  const Compressor* compressor = findCompressor(method);
  // With no compressor to judge it, the requested level is dropped for gzip's default, matching
  // the method ValidateCompressor falls back to.
  if (compressor == nullptr) return {getDefaultCompressLevel(kDefaultCompressMethod), std::nullopt};
  const Status valid = compressor->ValidateLevel(level);
  if (valid) return {level, std::nullopt};
  return {compressor->DefaultLevel(), valid.error().text()};
}

CompressOutcome CompressFileWithAlgorithm(const CompressSource& source, std::string_view method, std::int64_t level,
                                          platform::FileSystem& fs, const RemoveRetryPolicy& removal) {
  CompressionBatch one(method, level, {.files = 1}, fs, removal);
  one.add(source);
  // One source was added, so the front outcome is its own; it is moved out before the batch is
  // destroyed.
  return std::move(one.settle().front());
}

}  // namespace tez::compress
