// SPDX-License-Identifier: Apache-2.0
// Measures flushLogQueue: on an idle log (nothing pending, so it should
// return at once) and right after one message (one write to wait for).
// Usage: flush_bench [count]   (default 10000); writes into a fresh
// temporary folder that it removes afterwards.
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "applog/log_system.h"
#include "base/log.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class Body>
double secondsFor(int count, Body body) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) body(i);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const char* what, int count, double seconds) {
  fmt::print("{:<28} {:>7} calls  {:>9.3f} ms total  {:>9.2f} us/call\n", what, count, seconds * 1e3,
             seconds * 1e6 / count);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  std::string pattern = (std::filesystem::temp_directory_path() / "tez-flush-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path dir = pattern;
  {
    tez::applog::LogSystem system((dir / "bench.log").string(), 200, {}, tez::platform::realFileSystem());
    if (!system.fileWriter().Reopen()) return 1;
    system.installAsBackend();
    tez::logMessage("warm-up");
    tez::flushLogQueue();

    report("idle flush", count, secondsFor(count, [](int) { tez::flushLogQueue(); }));
    report("log + flush", count, secondsFor(count, [](int i) {
             tez::logMessage(fmt::format(" [ Info   ]  message {}", i));
             tez::flushLogQueue();
           }));
    system.shutdown();
  }
  std::filesystem::remove_all(dir);
  return 0;
}
