// SPDX-License-Identifier: Apache-2.0
// The Compressor interface, the registry of the three methods, the method and
// level checks, and CompressFileWithAlgorithm: the one way the program
// compresses a file and removes its source. Never includes applog/config/run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/remove.h"
#include "compress/copy.h"
#include "platform/files.h"

namespace tez::compress {

inline constexpr std::string_view kDefaultCompressMethod = "gzip";

// One compression method. Implementations keep no state; one shared
// instance of each serves every call from any thread.
class Compressor {
 public:
  virtual ~Compressor() = default;
  // Writes the compressed copy beside the file (path + Extension()) and
  // returns its path; the source is left in place. Never replaces an
  // existing file and never leaves a partial copy under the output name.
  // A regular file already there that is a complete copy of the unchanged
  // source (a run was killed before removing it) counts as done: it is
  // kept as it is and its path returned.
  // Every file operation goes through `fs` (tests inject faults with it);
  // the copy is made on `threads` threads (see Prepare).
  Result<std::string> Compress(const std::string& path, std::int64_t level, platform::FileSystem& fs,
                               int threads = 1) const {
    auto prepared = Prepare(path, level, fs, threads);
    if (!prepared) return std::unexpected(prepared.error());
    return prepared->publish();
  }
  // The first half of Compress: the copy is written and checked but not yet
  // durable or published (see PreparedCopy). With threads > 1 the one file
  // is compressed on that many threads (for a big file when workers would
  // otherwise sit idle); the copy stays one standard stream of the method,
  // a little larger at most. threads <= 1 is the one-thread copy, byte for
  // byte. Threads the system refuses are done without.
  virtual Result<PreparedCopy> Prepare(const CompressSource& source, std::int64_t level, platform::FileSystem& fs,
                                       int threads) const = 0;
  virtual std::int64_t DefaultLevel() const = 0;
  // ".gz", ".zst" or ".lz4".
  virtual std::string_view Extension() const = 0;
  virtual std::string_view Name() const = 0;
  virtual Status ValidateLevel(std::int64_t level) const = 0;
};

// The registered method of that name (matched lower-cased, not trimmed), or
// nullptr.
const Compressor* findCompressor(std::string_view method);
// The registered names, joined by ", ".
std::string registeredNames();

std::int64_t getDefaultCompressLevel(std::string_view method);
// The method as passed when registered; otherwise "gzip", marked refused
// for the caller to warn about. Prints and logs nothing.
struct MethodCheck {
  std::string method;
  bool refused = false;
};
MethodCheck ValidateCompressor(const std::string& method);
// The level when the method accepts it; otherwise the method's default
// level with the reason it was refused (9 for an unregistered method,
// without a reason). Prints and logs nothing.
struct LevelCheck {
  std::int64_t level = 0;
  std::optional<std::string> refusal;
};
LevelCheck ValidateCompressLevel(const std::string& method, std::int64_t level);

// Compresses with the named method, then removes the source with
// removeFileRobust. On a removal failure the copy stays and the result is
// the error "Compression succeeded but source removal failed: ..." while
// outputPath still names the copy. An unregistered method fails with
// "unknown compression method: <name>" (callers pass validated names).
// Thread-safe; calls on different files may run at the same time.
struct CompressOutcome {
  std::string outputPath;  // empty when the compression itself failed
  Status status;
};
CompressOutcome CompressFileWithAlgorithm(const CompressSource& source, std::string_view method, std::int64_t level,
                                          platform::FileSystem& fs, const RemoveRetryPolicy& removal);

}  // namespace tez::compress
