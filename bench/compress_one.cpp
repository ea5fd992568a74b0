// SPDX-License-Identifier: Apache-2.0
// Compresses files the way a run does (the copy, then removal of the
// source) and prints the time, the sizes and the peak resident memory. Used
// by compress_bench.sh on a scratch copy of a corpus and by bigfile_bench.sh
// on one big file compressed on several threads.
//
// usage: compress_one [--threads N] [--workers W] METHOD LEVEL FILE...
//   --threads  the threads each file is given (a big file taken by an idle
//              pool gets as many as there are workers)
//   --workers  files compressed at once, each worker taking the next file
//              not yet taken, as the worker pool does
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "compress/batch.h"

namespace {

struct Totals {
  std::atomic<std::uint64_t> in{0};
  std::atomic<std::uint64_t> out{0};
  std::atomic<bool> failed{false};
  std::mutex printing;
};

// One worker: takes files by index until none is left or one fails.
void work(const std::vector<std::string>& files, std::atomic<std::size_t>& next, const std::string& method,
          std::int64_t level, int threads, Totals& totals) {
  for (;;) {
    const std::size_t i = next.fetch_add(1);
    if (i >= files.size() || totals.failed.load()) return;
    struct stat st{};
    if (::stat(files[i].c_str(), &st) == 0) totals.in += static_cast<std::uint64_t>(st.st_size);
    tez::compress::CompressionBatch one(method, level, {.files = 1}, tez::platform::realFileSystem(),
                                        tez::RemoveRetryPolicy{});
    one.add(files[i], threads);
    const auto outcome = std::move(one.settle().front());
    if (!outcome.status) {
      const std::scoped_lock lock(totals.printing);
      fmt::print(stderr, "{}: {}\n", files[i], outcome.status.error().text());
      totals.failed = true;
      return;
    }
    if (::stat(outcome.outputPath.c_str(), &st) == 0) totals.out += static_cast<std::uint64_t>(st.st_size);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 1;
  int workers = 1;
  int first = 1;
  while (argc - first >= 2) {
    const std::string_view option(argv[first]);
    if (option != "--threads" && option != "--workers") break;
    (option == "--threads" ? threads : workers) = static_cast<int>(std::strtol(argv[first + 1], nullptr, 10));
    first += 2;
  }
  if (argc - first < 3 || threads < 1 || workers < 1) {
    fmt::print(stderr, "usage: {} [--threads N] [--workers W] METHOD LEVEL FILE...\n", argv[0]);
    return 2;
  }
  const std::string method = argv[first];
  const std::int64_t level = std::strtoll(argv[first + 1], nullptr, 10);
  const std::vector<std::string> files(argv + first + 2, argv + argc);
  Totals totals;
  std::atomic<std::size_t> next{0};
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> pool;
    for (int w = 1; w < workers; ++w) pool.emplace_back([&] { work(files, next, method, level, threads, totals); });
    work(files, next, method, level, threads, totals);
  }
  if (totals.failed) return 1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  fmt::print("files={} threads={} workers={} in={} out={} seconds={:.3f} maxrss_kib={}\n", files.size(), threads,
             workers, totals.in.load(), totals.out.load(), seconds, usage.ru_maxrss);
  return 0;
}
