// SPDX-License-Identifier: Apache-2.0
// Faults met by a whole compression action (copy, then removal of the
// source), beyond the single failed calls of copy_test: a disk that fills up
// half-way through a write, a source that shrinks while it is read, and a
// source that cannot be removed once its copy is complete. After each, the
// source is still there unless a complete copy exists, nothing is left at
// the output name, no descriptor leaks, and the next file compresses.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>

#include "compress/registry.h"
#include "compress/temporaries.h"
#include "compress_testing.h"
#include "fault_injecting_fs.h"
#include "platform/system.h"
#include "support/fault_codes.h"
#include "support/folder_names.h"
#include "support/open_handles.h"
#include "support/temp_dir.h"

namespace tez::compress {
namespace {

namespace fs = std::filesystem;
using testing::FaultInjectingFileSystem;
using testing::kAccessDenied;
using testing::kDiskFull;
using testing::noWaiting;
using testing::TempDir;
using tez::testing::namesIn;

const char* const kMethods[] = {"gzip", "zstd", "lz4"};

// The file system of FaultInjectingFileSystem, plus a disk that fills up in
// the middle of a write: the chosen write call stores the first half of its
// bytes, then fails with ENOSPC, as a real write does when space runs out.
class FillingDisk final : public FaultInjectingFileSystem {
 public:
  int fillOnWrite = 0;  // 1-based call that fills the disk; 0: never
  int writes = 0;

  platform::SysStatus writeAll(int fd, const void* data, std::size_t size) override {
    if (++writes == fillOnWrite) {
      if (auto half = FaultInjectingFileSystem::writeAll(fd, data, size / 2); !half) return half;
      return std::unexpected(kDiskFull);
    }
    if (fillOnWrite != 0 && writes > fillOnWrite) return std::unexpected(kDiskFull);
    return FaultInjectingFileSystem::writeAll(fd, data, size);
  }
};

// The action on a file beside the faulted one succeeds with the same file
// system once the fault is spent: one failure does not spoil the next file.
void expectNextFileCompresses(const fs::path& dir, const char* method, FillingDisk& disk) {
  disk.fillOnWrite = 0;
  disk.disarmAll();
  const auto next = dir / "next.log";
  const std::string bytes = testing::logText(70'000, 3);
  testing::writeFile(next, bytes);
  const CompressOutcome outcome =
      CompressFileWithAlgorithm(next.string(), method, getDefaultCompressLevel(method), disk, noWaiting());
  ASSERT_TRUE(outcome.status) << outcome.status.error().text();
  EXPECT_FALSE(fs::exists(next));
  EXPECT_EQ(testing::decompressWithTool(method, outcome.outputPath), bytes);
}

TEST(ActionFaults, DiskFillingOrSourceShrinkingKeepsTheSourceAndLeavesNoCopy) {
  struct Case {
    const char* name;
    std::size_t sourceSize;
    int fillOnWrite;                            // 0: the disk never fills
    std::function<void(const fs::path&)> afterFirstRead;  // changes the source
    std::string error;                          // with <src> and <out>
    bool sourceShrank;
  };
  for (const char* method : kMethods) {
    const std::size_t big = testing::writesWhileReading(method);
    const Case cases[] = {
        {"disk fills half-way through a write mid-stream", big, 2, nullptr,
         "compression failed: <out>: " + platform::errorText(kDiskFull), false},
        {"disk fills half-way through the first write", big, 1, nullptr,
         "compression failed: <out>: " + platform::errorText(kDiskFull), false},
        {"disk fills half-way through the trailer", 0, 1, nullptr,
         "failed to finalize compression: <out>: " + platform::errorText(kDiskFull), false},
        {"source truncated to half while it is read", big, 0,
         [](const fs::path& source) { fs::resize_file(source, fs::file_size(source) / 2); },
         "compression failed: source changed during compression", true},
        {"source emptied while it is read", big, 0, [](const fs::path& source) { fs::resize_file(source, 0); },
         "compression failed: source changed during compression", true},
    };
    const std::string content = testing::binaryBytes(big);
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", method, c.name));
      TempDir dir;
      const auto source = dir / "app.log";
      const std::string bytes = content.substr(0, c.sourceSize);
      testing::writeFile(source, bytes);
      const std::string output = source.string() + std::string(findCompressor(method)->Extension());
      FillingDisk disk;
      disk.fillOnWrite = c.fillOnWrite;
      if (c.afterFirstRead) disk.afterRead = [&] { c.afterFirstRead(source); };
      const int descriptors = testing::openHandleCount();

      const CompressOutcome outcome =
          CompressFileWithAlgorithm(source.string(), method, getDefaultCompressLevel(method), disk, noWaiting());
      ASSERT_FALSE(outcome.status);
      std::string expected = std::regex_replace(c.error, std::regex("<out>"), output);
      EXPECT_EQ(outcome.status.error().text(), expected);
      EXPECT_TRUE(outcome.outputPath.empty());
      EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"app.log"}) << "no copy, no temporary file";
      const std::string left = testing::readFile(source);
      if (c.sourceShrank) {
        EXPECT_EQ(left, bytes.substr(0, left.size())) << "the source keeps what it still holds";
      } else {
        EXPECT_TRUE(left == bytes) << "the source is untouched";
      }
      EXPECT_EQ(testing::openHandleCount(), descriptors) << "a descriptor leaked";
      EXPECT_EQ(inProgressTemporaryCount(), 0);
      expectNextFileCompresses(dir.path(), method, disk);
    }
  }
}

// Once the copy is complete the source goes; when it cannot, the copy stays
// complete beside the untouched source (or the source is set aside under
// ".pending-delete"), and the failure names the cause.
TEST(ActionFaults, SourceThatCannotBeRemovedKeepsBothCopyAndData) {
  struct Case {
    const char* name;
    FaultInjectingFileSystem::Fault unlink;
    FaultInjectingFileSystem::Fault rename;
    std::string error;  // empty: success; <src> is the source
    bool sourceStays;
    bool setAside;      // the source now bears ".pending-delete"
  };
  const Case cases[] = {
      {"removal works on the third try", {.error = EBUSY, .fromCall = 1, .times = 2}, {}, "", false, false},
      {"removal never works: set aside", {.error = EBUSY}, {}, "", false, true},
      {"removal and setting aside fail", {.error = EBUSY}, {.error = kAccessDenied},
       "Compression succeeded but source removal failed: failed to delete and rename to pending: <src>: " +
           platform::errorText(kAccessDenied),
       true, false},
  };
  for (const char* method : kMethods) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", method, c.name));
      TempDir dir;
      const auto source = dir / "app.log";
      const std::string bytes = testing::logText(300'000, 5);
      testing::writeFile(source, bytes);
      FillingDisk disk;
      disk.failUnlink = c.unlink;
      disk.failRename = c.rename;
      const CompressOutcome outcome = CompressFileWithAlgorithm(source.string(), method, 1, disk, noWaiting());
      if (c.error.empty()) {
        EXPECT_TRUE(outcome.status) << outcome.status.error().text();
      } else {
        ASSERT_FALSE(outcome.status);
        EXPECT_EQ(outcome.status.error().text(),
                  std::regex_replace(c.error, std::regex("<src>"), source.string()));
      }
      const std::string output = source.string() + std::string(findCompressor(method)->Extension());
      ASSERT_EQ(outcome.outputPath, output) << "the copy is reported even when the source stays";
      EXPECT_EQ(testing::decompressWithTool(method, output), bytes);
      EXPECT_EQ(fs::exists(source), c.sourceStays);
      if (c.sourceStays) {
        EXPECT_TRUE(testing::readFile(source) == bytes);
      }
      EXPECT_EQ(fs::exists(source.string() + ".pending-delete"), c.setAside);
      if (c.setAside) {
        EXPECT_TRUE(testing::readFile(source.string() + ".pending-delete") == bytes);
      }
      EXPECT_TRUE(testing::hiddenNames(dir.path()).empty());
    }
  }
}

}  // namespace
}  // namespace tez::compress
