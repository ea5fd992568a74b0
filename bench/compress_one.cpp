// SPDX-License-Identifier: Apache-2.0
// Compresses files the way a run does (the copy, then removal of the
// source) and prints the time, the sizes and the peak resident memory. Used
// by compress_bench.sh on a scratch copy of a corpus and by bigfile_bench.sh
// on one big file compressed on several threads.
//
// usage: compress_one [--threads N] METHOD LEVEL FILE...
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "compress/batch.h"

int main(int argc, char** argv) {
  int threads = 1;
  int first = 1;
  if (argc > 2 && std::string_view(argv[1]) == "--threads") {
    threads = static_cast<int>(std::strtol(argv[2], nullptr, 10));
    first = 3;
  }
  if (argc - first < 3 || threads < 1) {
    fmt::print(stderr, "usage: {} [--threads N] METHOD LEVEL FILE...\n", argv[0]);
    return 2;
  }
  const std::string method = argv[first];
  const std::int64_t level = std::strtoll(argv[first + 1], nullptr, 10);
  std::uint64_t in = 0;
  std::uint64_t out = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = first + 2; i < argc; ++i) {
    struct stat st{};
    if (::stat(argv[i], &st) == 0) in += static_cast<std::uint64_t>(st.st_size);
    tez::compress::CompressionBatch one(method, level, {.files = 1}, tez::platform::realFileSystem(),
                                        tez::RemoveRetryPolicy{});
    one.add(argv[i], threads);
    const auto outcome = std::move(one.settle().front());
    if (!outcome.status) {
      fmt::print(stderr, "{}: {}\n", argv[i], outcome.status.error().text());
      return 1;
    }
    if (::stat(outcome.outputPath.c_str(), &st) == 0) out += static_cast<std::uint64_t>(st.st_size);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  fmt::print("files={} threads={} in={} out={} seconds={:.3f} maxrss_kib={}\n", argc - first - 2, threads, in, out,
             seconds, usage.ru_maxrss);
  return 0;
}
