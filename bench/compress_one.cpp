// Compresses files the way a run does (CompressFileWithAlgorithm: copy,
// then removal of the source) and prints the time, the sizes and the peak
// resident memory. Used by compress_bench.sh on a scratch copy of a corpus.
//
// usage: compress_one METHOD LEVEL FILE...
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "compress/registry.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    fmt::print(stderr, "usage: {} METHOD LEVEL FILE...\n", argv[0]);
    return 2;
  }
  const std::string method = argv[1];
  const std::int64_t level = std::strtoll(argv[2], nullptr, 10);
  std::uint64_t in = 0;
  std::uint64_t out = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 3; i < argc; ++i) {
    struct stat st{};
    if (::stat(argv[i], &st) == 0) in += static_cast<std::uint64_t>(st.st_size);
    const auto outcome = tez::compress::CompressFileWithAlgorithm(argv[i], method, level);
    if (!outcome.status) {
      fmt::print(stderr, "{}: {}\n", argv[i], outcome.status.error().text());
      return 1;
    }
    if (::stat(outcome.outputPath.c_str(), &st) == 0) out += static_cast<std::uint64_t>(st.st_size);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  fmt::print("files={} in={} out={} seconds={:.3f} maxrss_kib={}\n", argc - 3, in, out, seconds, usage.ru_maxrss);
  return 0;
}
