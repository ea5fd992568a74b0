// SPDX-License-Identifier: Apache-2.0
// The system's table of writers, read for real: another process that holds
// a file open for writing is found, named by its process id and program.
#include "execute/open_writers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tez::execute {
namespace {

using testing::TempDir;

TEST(OpenWriters, AnotherProcessWritingAFileIsNamed) {
  TempDir dir;
  const auto held = dir / "held.log";
  const auto free = dir / "free.log";
  testing::writeFile(held, "lines\n");
  testing::writeFile(free, "lines\n");
  testing::RunOptions options;
  options.env = {{"PATH", "/usr/bin:/bin"}};
  // Held for appending, and the other file only read: a reader is no writer.
  testing::RunningProcess writer(
      {"bash", "-c", "exec 3>>\"$1\" 4<\"$2\"; echo holding; exec sleep 300", "writer", held.string(), free.string()},
      options);
  ASSERT_TRUE(writer.waitForText("holding\n")) << writer.err();
  // The shell says so just before it becomes the sleep that holds the file.
  const std::string comm = "/proc/" + std::to_string(writer.pid()) + "/comm";
  for (int i = 0; i < 500 && testing::readFile(comm) != "sleep\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  platform::FileSystem& fs = platform::realFileSystem();
  const auto heldStatus = fs.lstat(held.string());
  const auto freeStatus = fs.lstat(free.string());
  ASSERT_TRUE(heldStatus && freeStatus);
  OpenWriters writers(fs);
  const WriterFinding found = writers.holds(*heldStatus);
  EXPECT_EQ(found.verdict, WriterVerdict::held);
  EXPECT_EQ(found.detail, "pid " + std::to_string(writer.pid()) + ", sleep");
  // Not listed: vouched for only where every process could be read.
  const WriterFinding other = writers.holds(*freeStatus);
  EXPECT_NE(other.verdict, WriterVerdict::held);
  if (fs.filesOpenForWriting().complete) {
    EXPECT_EQ(other.verdict, WriterVerdict::notHeld);
  } else {
    EXPECT_EQ(other.verdict, WriterVerdict::cannotTell);
    EXPECT_TRUE(other.detail.starts_with("no lease could be had, and the table of writers could not read process "))
        << other.detail;
  }
}

}  // namespace
}  // namespace tez::execute
