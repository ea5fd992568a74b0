// SPDX-License-Identifier: Apache-2.0
// The two ends of a stopped run exclude each other: once the main sequence
// has claimed its own end the forced exit no longer comes, and once the
// forced exit has begun the main sequence cannot claim its end (and so
// cannot run its clean-up under a run that ends with code 1).
#include "run/stop_handler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <stop_token>
#include <thread>

namespace tez::run {
namespace {

using namespace std::chrono_literals;

// The threads this process runs, as the kernel lists them.
std::size_t threadCount() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{}));
}

class StopHandlerDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StopHandlerDeathTest, NoForcedExitOnceTheRunHasClaimedItsOwnEnd) {
  EXPECT_EXIT(
      {
        std::stop_source stop;
        startSignalWatcher(stop, StopHandlerOptions{.grace = 100ms, .beforeForcedExit = [] { _exit(5); }});
        // The watcher and whatever a sanitizer's runtime started with it.
        const std::size_t withWatcher = threadCount();
        if (!claimOrdinaryEnd()) _exit(3);
        ::kill(::getpid(), SIGINT);
        // The watcher's thread ends once it has found the run's end claimed;
        // until then it may still choose the forced exit.
        while (threadCount() >= withWatcher) std::this_thread::sleep_for(1ms);
        _exit(stop.stop_requested() ? 0 : 6);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(StopHandlerDeathTest, TheRunCannotClaimItsEndOnceTheForcedExitHasBegun) {
  EXPECT_EXIT(
      {
        std::stop_source stop;
        startSignalWatcher(stop, StopHandlerOptions{.grace = 50ms, .beforeForcedExit = [] {
                                                      if (!claimOrdinaryEnd()) std::fputs("end refused\n", stderr);
                                                    }});
        ::kill(::getpid(), SIGINT);
        awaitForcedExit();  // the forced exit ends the process with 1
      },
      ::testing::ExitedWithCode(1), "Graceful shutdown timed out(.|\n)*end refused");
}

}  // namespace
}  // namespace tez::run
