// SPDX-License-Identifier: Apache-2.0
#include "applog/log_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/time_stamp.h"
#include "log_test_util.h"
#include "support/forwarding_file_system.h"
#include "support/output_capture.h"
#include "support/temp_dir.h"

namespace tez::applog {
namespace {

using testing::fileLines;
using testing::stampedText;
using testing::stampedTexts;
using tez::testing::OutputCapture;
using tez::testing::StdStream;
using tez::testing::TempDir;


// The texts of the "[<stamp> Fallback]: <text>" lines of captured output.
std::vector<std::string> fallbackTexts(const std::string& captured) {
  static const std::regex form(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} [+-]\d{2}:\d{2} Fallback\]: ([\s\S]*)$)");
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < captured.size()) {
    std::size_t end = captured.find('\n', start);
    if (end == std::string::npos) end = captured.size();
    const std::string line = captured.substr(start, end - start);
    std::smatch match;
    if (std::regex_match(line, match, form)) out.push_back(match[1].str());
    start = end + 1;
  }
  return out;
}

// A rotation check that holds the writer thread until released, so tests
// can fill the queue deterministically.
// A count that threads wait on until it reaches zero. Built on a lock and a
// condition variable rather than std::latch: libstdc++'s atomic waits,
// which std::latch uses, fall back to a proxy where there is no futex
// (MinGW under Wine) and there a wake-up can be missed, hanging the test.
class CountDown {
 public:
  explicit CountDown(int count) : count_(count) {}
  void count_down() {
    const std::lock_guard lock(mutex_);
    if (--count_ <= 0) reached_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    reached_.wait(lock, [this] { return count_ <= 0; });
  }
  void arrive_and_wait() {
    count_down();
    wait();
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_;
  int count_;
};

struct WriterStall {
  CountDown entered{1};
  CountDown release{1};
  std::atomic<int> calls{0};
  RotationHook hook() {
    return {[this]() -> Status {
              if (calls.fetch_add(1) == 0) {
                entered.count_down();
                release.wait();
              }
              return {};
            },
            0};
  }
};

TEST(LogSystem, WritesMessagesInOrderWithColourRemoved) {
  TempDir dir;
  const auto path = dir / "app.log";
  LogSystem system(path.string(), 10, {}, platform::realFileSystem());
  ASSERT_TRUE(system.fileWriter().Reopen());
  system.log("\033[31m [ Error  ]  red\033[0m");
  system.log("two\nlines");
  system.flush();
  EXPECT_EQ(stampedTexts(path), (std::vector<std::string>{" [ Error  ]  red", "two", "lines"}));
}

// A line carries the time its message was logged, not the time the writer
// got to it: a clock stopped at a known moment shows in every stamp.
TEST(LogSystem, LinesAreStampedWhenLoggedNotWhenWritten) {
  struct StoppedClock : tez::testing::ForwardingFileSystem {
    platform::FileTime now() override { return {978'307'200, 0}; }  // 2001-01-01 00:00:00 UTC
  };
  TempDir dir;
  const auto path = dir / "app.log";
  StoppedClock clock;
  LogSystem system(path.string(), 10, {}, clock);
  ASSERT_TRUE(system.fileWriter().Reopen());
  system.log("first");
  system.log("second");
  system.flush();
  const std::string expectedStamp = "[" + timeStamp(std::chrono::system_clock::from_time_t(978'307'200)) + "]: ";
  const auto lines = fileLines(path);
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) EXPECT_TRUE(line.starts_with(expectedStamp)) << line;
}

TEST(LogSystem, FullQueueSendsTheMessageToStandardErrorAndFlushWarns) {
  TempDir dir;
  const auto path = dir / "app.log";
  WriterStall stall;
  LogSystem system(path.string(), 3, stall.hook(), platform::realFileSystem());
  OutputCapture err(StdStream::err, dir / "stderr");
  system.log("m0");  // taken by the writer, which then stalls in the check
  stall.entered.wait();
  system.log("m1");
  system.log("m2");
  system.log("m3");
  system.log("\033[33mm4 overflow\033[0m");
  system.flush();  // cannot finish while the writer stalls
  const std::string captured = err.finish();
  stall.release.count_down();
  system.flush();

  EXPECT_EQ(fallbackTexts(captured), std::vector<std::string>{"m4 overflow"});
  EXPECT_NE(captured.find(" [ Warning ]  Log queue still has 4 pending messages after 500ms\n"), std::string::npos)
      << captured;
  EXPECT_EQ(stampedTexts(path), (std::vector<std::string>{"m0", "m1", "m2", "m3"}));
}

TEST(LogSystem, LoggingBeforeInstallAndAfterShutdownFallsBack) {
  TempDir dir;
  const auto path = dir / "app.log";
  OutputCapture err(StdStream::err, dir / "stderr");
  logMessage("\033[32mbefore\033[0m\nsecond line");
  flushLogQueue();  // no system: returns at once
  {
    LogSystem system(path.string(), 10, {}, platform::realFileSystem());
    system.installAsBackend();
    logMessage("during");
    flushLogQueue();
    system.shutdown();
    logMessage("after");
    system.log("direct after");
    system.flush();
    system.shutdown();  // a second shutdown changes nothing
  }
  logMessage("destroyed");
  const std::string captured = err.finish();
  EXPECT_EQ(fallbackTexts(captured),
            (std::vector<std::string>{"before", "second line", "after", "direct after", "destroyed"}));
  EXPECT_EQ(stampedTexts(path), std::vector<std::string>{"during"});
}

TEST(LogSystem, FlushWaitsUntilQueuedMessagesAreWritten) {
  TempDir dir;
  const auto path = dir / "app.log";
  // A slow disk: each line takes a little while, so the queue is far from
  // written when flush starts.
  tez::testing::HookedFileSystem slow;
  slow.onWriteAll = [](int fd, const void* data, std::size_t size) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return platform::realFileSystem().writeAll(fd, data, size);
  };
  LogSystem system(path.string(), 200, {}, slow);
  OutputCapture err(StdStream::err, dir / "stderr");
  constexpr int kMessages = 60;
  for (int i = 0; i < kMessages; ++i) system.log("message " + std::to_string(i));
  system.flush();
  const auto lines = stampedTexts(path);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kMessages));
  EXPECT_EQ(lines.back(), "message 59");
  // Idle: nothing pending, so no warning either.
  system.flush();
  EXPECT_EQ(err.finish(), "");
}

TEST(LogSystem, RotationCheckRunsFirstThenBySizeBeforeTheTriggeringMessage) {
  TempDir dir;
  const auto path = dir / "app.log";
  std::vector<std::size_t> linesAtCheck;
  LogSystem* self = nullptr;
  RotationHook hook{[&]() -> Status {
                      linesAtCheck.push_back(fileLines(path).size());
                      self->flush();  // on the writer thread: must not wait for itself
                      if (linesAtCheck.size() == 2) return fail("rotation failed");
                      return {};
                    },
                    100};
  OutputCapture err(StdStream::err, dir / "stderr");
  LogSystem system(path.string(), 50, hook, platform::realFileSystem());
  ASSERT_TRUE(system.fileWriter().Reopen());
  self = &system;
  system.log("a");  // first message: always checked
  const std::string thirty(30, 'x');
  for (int i = 0; i < 10; ++i) system.log(thirty);  // 120 bytes reach the limit at the 4th and 8th
  system.flush();
  system.shutdown();
  // Checks ran before "a", before the 4th and before the 8th 30-byte message.
  EXPECT_EQ(linesAtCheck, (std::vector<std::size_t>{0, 4, 8}));
  EXPECT_EQ(fileLines(path).size(), 11u) << "the message after a failed check is still written";
  EXPECT_EQ(err.finish(), "");
}

TEST(LogSystem, FailedWriteFallsBack) {
  TempDir dir;
  LogSystem system((dir / "no-such-dir" / "app.log").string(), 10, {}, platform::realFileSystem());
  OutputCapture err(StdStream::err, dir / "stderr");
  system.log("cannot be written");
  system.flush();
  EXPECT_EQ(fallbackTexts(err.finish()), std::vector<std::string>{"cannot be written"});
}

// Many threads log through the face: every message arrives whole, once, and
// each thread's messages keep their order.
TEST(LogSystem, ManyThreadsLoseNothingAndKeepEachThreadsOrder) {
  TempDir dir;
  const auto path = dir / "app.log";
  constexpr int kThreads = 8;
  constexpr int kMessages = 500;
  LogSystem system(path.string(), kThreads * kMessages, {}, platform::realFileSystem());
  system.installAsBackend();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int m = 0; m < kMessages; ++m) logMessage("t" + std::to_string(t) + " m" + std::to_string(m));
    });
  }
  for (auto& thread : threads) thread.join();
  flushLogQueue();
  system.shutdown();
  std::map<int, int> next;
  const std::regex body(R"(t(\d+) m(\d+))");
  const auto lines = stampedTexts(path);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kMessages));
  for (const auto& text : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, body)) << text;
    const int thread = std::stoi(match[1]);
    EXPECT_EQ(std::stoi(match[2]), next[thread]++) << text;
  }
}

// Messages racing with shutdown are either written or fall back: none is
// lost silently.
TEST(LogSystem, MessagesRacingWithShutdownAreWrittenOrFallBack) {
  TempDir dir;
  const auto path = dir / "app.log";
  constexpr int kThreads = 4;
  constexpr int kMessages = 2000;
  LogSystem system(path.string(), 64, {}, platform::realFileSystem());
  ASSERT_TRUE(system.fileWriter().Reopen());
  OutputCapture err(StdStream::err, dir / "stderr");
  CountDown started(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      started.arrive_and_wait();
      for (int m = 0; m < kMessages; ++m) system.log("t" + std::to_string(t) + " m" + std::to_string(m));
    });
  }
  started.arrive_and_wait();
  system.shutdown();
  for (auto& thread : threads) thread.join();
  const std::vector<std::string> fallback = fallbackTexts(err.finish());
  std::set<std::string> all;
  for (const auto& text : stampedTexts(path)) EXPECT_TRUE(all.insert(text).second) << text;
  for (const auto& text : fallback) EXPECT_TRUE(all.insert(text).second) << text;
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kMessages));
}

// The process-wide system: created once, the second call changes nothing.
TEST(LogSystem, InitLogSystemRunsOnceAndShutdownFallsBack) {
  TempDir dir;
  const auto first = dir / "first.log";
  InitLogSystem(first.string(), 0, {}, platform::realFileSystem());
  InitLogSystem((dir / "second.log").string(), 10, {}, platform::realFileSystem());
  LogSystem* system = processLogSystem();
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->fileWriter().filePath(), first.string());
  EXPECT_EQ(system->queueSize(), kDefaultLogQueueSize);
  logMessage("through the face");
  flushLogQueue();
  OutputCapture err(StdStream::err, dir / "stderr");
  ShutdownLogSystem();
  logMessage("after shutdown");
  ShutdownLogSystem();
  EXPECT_EQ(fallbackTexts(err.finish()), std::vector<std::string>{"after shutdown"});
  EXPECT_EQ(stampedTexts(first), std::vector<std::string>{"through the face"});
  EXPECT_FALSE(std::filesystem::exists(dir / "second.log"));
}

}  // namespace
}  // namespace tez::applog
