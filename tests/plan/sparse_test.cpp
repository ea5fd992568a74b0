// SPDX-License-Identifier: Apache-2.0
// Files whose length is mostly holes: the threshold over lengths and data,
// and the walk over real sparse files, where such a file is left out of the
// plan and told, while a log with a small hole, a file whose data share is
// above the threshold and a file a compressing volume stores in few blocks
// are still compressed.
#include "plan/sparse.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plan/scan.h"
#include "support/forwarding_file_system.h"
#include "support/temp_dir.h"

namespace tez::plan {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kGiB = 1024 * kMiB;

TEST(MostlyHoles, NeedsLittleDataAndMoreThan64MiBOfHoles) {
  struct Case {
    const char* name;
    std::uint64_t length;
    std::uint64_t data;
    bool left;
  };
  const Case cases[] = {
      {"one 8 GiB hole with a block of data", 8 * kGiB, 4 * kKiB, true},
      {"one 16 TiB hole", 16 * 1024 * kGiB, 0, true},
      {"a dense log", 8 * kGiB, 8 * kGiB, false},
      {"preallocated beyond its length", 100 * kMiB, 128 * kMiB, false},
      {"an empty file", 0, 0, false},
      {"holes of exactly 64 MiB", 64 * kMiB + 4 * kKiB, 4 * kKiB, false},
      {"holes one byte over 64 MiB", 64 * kMiB + 4 * kKiB + 1, 4 * kKiB, true},
      {"a small hole after a truncation", 60 * kMiB, kMiB, false},
      {"data of exactly an eighth", 8 * kGiB, kGiB, false},
      {"data one byte short of an eighth", 8 * kGiB, kGiB - 1, true},
      {"a sixth of data, gigabytes of holes", 6 * kGiB, kGiB, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mostlyHoles(c.length, c.data), c.left);
  }
}

// Records the files left for their holes.
class HolesObserver final : public ScanObserver {
 public:
  void unreadable(std::string_view, const std::string& path, const Error& error) override {
    ADD_FAILURE() << path << ": " << error.text();
  }
  void skipped(const std::string&, std::int64_t, std::int64_t) override {}
  void leftAlone() override {}
  void mostlyHoles(const std::string& path, std::uint64_t length, std::uint64_t data) override {
    left.push_back({path, length, data});
  }
  struct Left {
    std::string path;
    std::uint64_t length;
    std::uint64_t data;
  };
  std::vector<Left> left;
};

// A volume that compresses what it stores (it counts a few blocks for any
// file), or one that keeps no map of data and holes.
class OtherVolume final : public testing::ForwardingFileSystem {
 public:
  bool fewBlocks = false;
  bool noMap = false;
  platform::SysResult<platform::FileStatus> lstat(const platform::Place& at) override {
    auto status = ForwardingFileSystem::lstat(at);
    if (status && fewBlocks && status->kind == platform::FileKind::regular) status->allocated = 4 * kKiB;
    return status;
  }
  platform::SysResult<DataRun> nextData(int fd, std::uint64_t from) override {
    if (noMap) return std::unexpected(EOPNOTSUPP);
    return ForwardingFileSystem::nextData(fd, from);
  }
};

// `data` bytes of text, then holes up to `length`.
void writeSparse(const fs::path& file, std::uint64_t data, std::uint64_t length) {
  testing::writeFile(file, std::string(data, 'x'));
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(length)), 0);
  testing::setAge(file, std::chrono::hours(24 * 10));
}

TEST(MostlyHoles, TheWalkLeavesSuchAFileOutOfThePlanAndTellsIt) {
  struct Case {
    const char* name;
    std::uint64_t data;
    std::uint64_t length;
    bool fewBlocks;
    bool noMap;
    bool left;
  };
  const Case cases[] = {
      {"one 8 GiB hole", 4 * kKiB, 8 * kGiB, false, false, true},
      {"a log with a small hole", kMiB, 40 * kMiB, false, false, false},
      {"a sixth of data", 16 * kMiB, 96 * kMiB, false, false, false},
      {"a dense file a compressing volume stores in few blocks", 80 * kMiB, 80 * kMiB, true, false, false},
      {"one 8 GiB hole where the volume keeps no map", 4 * kKiB, 8 * kGiB, false, true, true},
  };
  ScanSettings settings;
  settings.compressTypes = {".log"};
  settings.compressThreshold = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path file = dir / "app.log";
    writeSparse(file, c.data, c.length);
    const auto seen = platform::realFileSystem().lstat(platform::Place(file.string()));
    ASSERT_TRUE(seen);
    if (c.length > c.data && seen->allocated >= c.length) GTEST_SKIP() << "this volume keeps no holes";

    OtherVolume volume;
    volume.fewBlocks = c.fewBlocks;
    volume.noMap = c.noMap;
    HolesObserver observer;
    const ScanResult result = walkTree(dir.path().string(), settings, observer, volume);
    if (c.left) {
      EXPECT_TRUE(result.plan.empty());
      ASSERT_EQ(observer.left.size(), 1u);
      EXPECT_EQ(observer.left[0].path, file.string());
      EXPECT_EQ(observer.left[0].length, c.length);
      EXPECT_GE(observer.left[0].data, c.data);
      EXPECT_LT(observer.left[0].data, c.length / kDataShareOfLength);
    } else {
      ASSERT_EQ(result.plan.size(), 1u);
      EXPECT_EQ(result.plan[0].action, Action::compress);
      EXPECT_TRUE(observer.left.empty());
    }
    EXPECT_EQ(fs::file_size(file), c.length) << "the walk changes nothing";
  }
}

}  // namespace
}  // namespace tez::plan
