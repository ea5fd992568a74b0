// SPDX-License-Identifier: Apache-2.0
// Memory a thread freed goes back to the system when asked, even where its
// heap cannot shrink by itself (a block still in use above the freed ones):
// the log rotation's tasks rely on it after each backup.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"

namespace tez::platform {
namespace {

// A sanitizer's allocator keeps its own heaps, which the C library's trim
// does not reach.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerHeap = true;
#else
constexpr bool kSanitizerHeap = false;
#endif

// The resident set of this process in KiB, from /proc/self/status.
std::int64_t residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
  }
  ADD_FAILURE() << "no VmRSS in /proc/self/status";
  return 0;
}

TEST(ReleaseFreeMemory, BlocksAThreadFreedBelowOneInUseGoBack) {
  if (kSanitizerHeap) GTEST_SKIP() << "the sanitizer's allocator keeps its own heaps";
  constexpr std::size_t kBlocks = 256 * 1024;
  constexpr std::size_t kBlockSize = 256;  // 64 MiB in all, each block too small for a mapping of its own
  constexpr std::int64_t kExpectedBackKiB = 32 * 1024;
  std::unique_ptr<char[]> pin;
  std::thread worker([&] {
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.reserve(kBlocks);
    for (std::size_t i = 0; i < kBlocks; ++i) {
      blocks.push_back(std::make_unique<char[]>(kBlockSize));  // zeroed: every page is touched
    }
    pin = std::make_unique<char[]>(kBlockSize);  // above them all: the heap cannot shrink past it
  });
  worker.join();
  const std::int64_t freed = residentKiB();
  releaseFreeMemory();
  const std::int64_t released = residentKiB();
  EXPECT_GE(freed - released, kExpectedBackKiB) << "resident " << freed << " KiB before, " << released << " KiB after";
  pin.reset();
}

}  // namespace
}  // namespace tez::platform
