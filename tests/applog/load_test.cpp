// SPDX-License-Identifier: Apache-2.0
// The asynchronous log under load: eight threads send a burst of messages
// through the logging face while the log rotates at 1 MiB and the rotation
// tasks compress the backups. Every message ends up exactly once, whole, in
// the log files (the active log and every backup, compressed ones read back
// through gzip) or as a fallback line on standard error; the memory of the
// process stays bounded, since a full queue never waits and never grows.
//
// A heavy test: TEZ_LOAD_MESSAGES sets the number of messages (default
// 200,000; the full figure is 1,000,000).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "applog/log_system.h"
#include "applog/rotation.h"
#include "base/log.h"
#include "compress/compress_testing.h"
#include "console/color.h"
#include "log_test_util.h"
#include "support/log_lines.h"
#include "support/output_capture.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tez::applog {
namespace {

namespace fs = std::filesystem;
using tez::testing::OutputCapture;
using tez::testing::StdStream;
using tez::testing::forEachLine;
using tez::testing::readFile;
using tez::testing::stampedLineText;
using tez::testing::TempDir;

constexpr int kThreads = 8;
constexpr std::int64_t kRotateBytes = 1024 * 1024;

int messageCount() {
  const char* value = std::getenv("TEZ_LOAD_MESSAGES");
  const long parsed = value != nullptr ? std::atol(value) : 0;
  return parsed > 0 && parsed <= INT_MAX ? static_cast<int>(parsed) : 200'000;
}

// Message n of thread t: its numbers and a filler whose length and letter
// follow from them, so a cut or mixed message never passes for another.
std::string messageText(int thread, int n) {
  return fmt::format("t{} m{} {}", thread, n,
                     std::string(static_cast<std::size_t>(20 + n % 40), static_cast<char>('a' + (n + thread) % 26)));
}

// Reads "t<thread> m<n> <filler>" back; nothing when the text is not one.
std::optional<std::pair<int, int>> parseMessage(std::string_view text) {
  int thread = 0, n = 0;
  if (std::sscanf(std::string(text.substr(0, 32)).c_str(), "t%d m%d ", &thread, &n) != 2) return std::nullopt;
  if (thread < 0 || thread >= kThreads || n < 0 || text != messageText(thread, n)) return std::nullopt;
  return std::pair{thread, n};
}

// The peak resident memory of this process, in KiB.
long peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

std::string gunzip(const fs::path& file) {
#ifdef _WIN32  // no gzip tool there: the library the tool is built on
  return tez::testing::decompressWithLibrary("gzip", readFile(file));
#else
  tez::testing::RunOptions options;
  options.env = {{"PATH", "/usr/bin:/bin"}};
  const auto result = tez::testing::runProgram({"gzip", "-dc", file.string()}, options);
  EXPECT_EQ(result.exitCode, 0) << file << ": " << result.err;
  return result.out;
#endif
}

TEST(LogUnderLoad, BurstFromEightThreadsWhileRotatingLosesAndSplitsNothing) {
  const int total = messageCount();
  const int perThread = total / kThreads;
  console::setColorEnabled(false);
  TempDir dir;
  const std::string path = (dir / "app.log").string();

  RotationSettings settings = makeRotationSettings(
      {.sizeMB = 1, .compress = true, .maxBackups = INT_MAX, .maxAgeDays = 0, .activeLogPath = path,
       .method = "gzip", .level = 1});
  ASSERT_EQ(settings.rotateSizeBytes, kRotateBytes);
  Rotator rotator(settings, platform::realFileSystem());
  rotator.startRotateWorkers(2);
  LogSystem* system = nullptr;
  const RotationHook hook{[&] { return rotator.maybeRotate(&system->fileWriter()); }, kRotateBytes};

  long peakKiB = 0;
  {
    OutputCapture out(StdStream::out, dir / "stdout");  // the rotation's notices
    OutputCapture err(StdStream::err, dir / "stderr");  // the fallback lines
    LogSystem log(path, 200, hook, platform::realFileSystem());
    system = &log;
    ASSERT_TRUE(log.fileWriter().Reopen());
    log.installAsBackend();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, perThread] {
        for (int n = 0; n < perThread; ++n) logMessage(messageText(t, n));
      });
    }
    for (auto& thread : threads) thread.join();
    flushLogQueue();
    rotator.stopRotateWorkers();  // compresses the backups still queued
    log.shutdown();
    peakKiB = peakResidentKiB();
    out.finish();
    err.finish();
  }

  // Read every place a message can be, counting each message's arrivals.
  std::vector<std::vector<unsigned char>> seen(kThreads, std::vector<unsigned char>(perThread, 0));
  std::vector<std::string> broken;
  int logFiles = 0, compressedBackups = 0, inLog = 0, fellBack = 0;
  std::size_t loggedBytes = 0;
  const auto take = [&](std::string_view text, int& counter) {
    if (auto id = parseMessage(text); id && id->second < perThread) {
      ++seen[id->first][id->second];
      ++counter;
    }
  };
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name != "app.log" && !name.starts_with("app.log.")) continue;
    ++logFiles;
    std::string bytes;
    if (name.ends_with(".gz")) {
      ++compressedBackups;
      bytes = gunzip(entry.path());
    } else {
      bytes = readFile(entry.path());
    }
    loggedBytes += bytes.size();
    if (!bytes.empty() && bytes.back() != '\n') broken.push_back(name + " ends inside a line");
    forEachLine(bytes, [&](std::string_view line) {
      const auto text = stampedLineText(line, false);
      if (!text) {
        broken.emplace_back(line.substr(0, 200));
        return;
      }
      take(*text, inLog);
    });
  }
  forEachLine(readFile(dir / "stderr"), [&](std::string_view line) {
    if (const auto text = stampedLineText(line, true)) take(*text, fellBack);
  });

  int lost = 0, duplicated = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int n = 0; n < perThread; ++n) {
      if (seen[t][n] == 0) ++lost;
      if (seen[t][n] > 1) ++duplicated;
    }
  }
  std::cout << fmt::format(
      "[   INFO   ] {} messages from {} threads: {} in {} log files ({} compressed backups), {} fell back; peak "
      "memory {} KiB\n",
      perThread * kThreads, kThreads, inLog, logFiles, compressedBackups, fellBack, peakKiB);
  EXPECT_TRUE(broken.empty()) << broken.size() << " broken lines, the first: " << broken.front();
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(duplicated, 0);
  EXPECT_EQ(inLog + fellBack, perThread * kThreads);
  // How much the writer gets through before the queue overflows depends on
  // the machine (a sanitizer build writes far less); once the log has taken
  // twice the limit, it must have rotated and compressed its backups.
  if (loggedBytes >= 2 * static_cast<std::size_t>(kRotateBytes)) {
    EXPECT_GT(compressedBackups, 0) << "the log rotated and its backups were compressed";
  }
  // Generous: a queue that grew with the burst would take far more.
  EXPECT_LT(peakKiB, 256 * 1024) << "peak resident memory in KiB";
}

}  // namespace
}  // namespace tez::applog
