// SPDX-License-Identifier: Apache-2.0
#include "compress/temporaries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tez::compress {
namespace {

namespace fs = std::filesystem;

// Many workers each keep a batch of copies awaiting their common sync: the
// list must hold every one of them, well past any first size, so that a
// forced exit finds and removes them all.
TEST(InProgressTemporaries, EveryTemporaryIsListedAndSweptHoweverMany) {
  constexpr int kTemporaries = 1300;  // sixteen workers' batches and more
  testing::TempDir dir;
  const auto folder = platform::realFileSystem().openDirectoryFollowingLinks(dir.path().string());
  ASSERT_TRUE(folder);
  std::vector<std::unique_ptr<InProgressTemporary>> listed;
  for (int i = 0; i < kTemporaries; ++i) {
    const std::string name = ".copy-" + std::to_string(i) + ".tmp";
    listed.push_back(std::make_unique<InProgressTemporary>(platform::Place(*folder, name)));
    testing::writeFile(dir / name, "partial");
  }
  EXPECT_EQ(inProgressTemporaryCount(), kTemporaries);

  removeAllInProgressTemporaries();
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(inProgressTemporaryCount(), 0);
  listed.clear();
  // Slots freed by their owners after the sweep serve again.
  const InProgressTemporary again(platform::Place(*folder, ".again.tmp"));
  EXPECT_EQ(inProgressTemporaryCount(), 1);
}

// Batches free their slots together while others still hold theirs: a
// freed slot anywhere serves again, each listed name exactly once, and the
// sweep removes what is listed and nothing that was unlisted.
TEST(InProgressTemporaries, SlotsFreedOutOfOrderServeAgain) {
  testing::TempDir dir;
  const auto folder = platform::realFileSystem().openDirectoryFollowingLinks(dir.path().string());
  ASSERT_TRUE(folder);
  std::vector<std::unique_ptr<InProgressTemporary>> listed;
  const auto list = [&](const std::string& name) {
    listed.push_back(std::make_unique<InProgressTemporary>(platform::Place(*folder, name)));
    testing::writeFile(dir / name, "partial");
  };
  for (int i = 0; i < 700; ++i) list(".first-" + std::to_string(i) + ".tmp");
  int kept = 0;
  for (int i = 0; i < 700; ++i) {
    if (i % 3 == 0) {
      ++kept;
      continue;
    }
    listed[static_cast<std::size_t>(i)].reset();  // published: its file is no longer a temporary
    fs::rename(dir / (".first-" + std::to_string(i) + ".tmp"), dir / ("done-" + std::to_string(i)));
  }
  EXPECT_EQ(inProgressTemporaryCount(), kept);
  for (int i = 0; i < 500; ++i) list(".second-" + std::to_string(i) + ".tmp");
  EXPECT_EQ(inProgressTemporaryCount(), kept + 500);

  removeAllInProgressTemporaries();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left.size(), 700u - static_cast<std::size_t>(kept)) << "only the published names stay";
  for (const std::string& name : left) EXPECT_TRUE(name.starts_with("done-")) << name;
  listed.clear();
  EXPECT_EQ(inProgressTemporaryCount(), 0);
}

// A file reached by a long path from the working directory (the log's
// backups are) is listed whole, among names that fit a slot, and swept.
TEST(InProgressTemporaries, ALongPathIsListedWholeAndSwept) {
  testing::TempDir dir;
  const fs::path deep = dir / std::string(200, 'a') / std::string(200, 'b');
  fs::create_directories(deep);
  const auto folder = platform::realFileSystem().openDirectoryFollowingLinks(dir.path().string());
  ASSERT_TRUE(folder);
  const std::string longPath = (deep / ".backup.gz.tmp").string();
  ASSERT_GT(longPath.size(), 400u);
  std::vector<std::unique_ptr<InProgressTemporary>> listed;
  listed.push_back(std::make_unique<InProgressTemporary>(platform::Place(longPath)));
  testing::writeFile(longPath, "partial");
  listed.push_back(std::make_unique<InProgressTemporary>(platform::Place(*folder, ".short.tmp")));
  testing::writeFile(dir / ".short.tmp", "partial");
  EXPECT_EQ(inProgressTemporaryCount(), 2);

  removeAllInProgressTemporaries();
  EXPECT_FALSE(fs::exists(longPath));
  EXPECT_FALSE(fs::exists(dir / ".short.tmp"));
  listed.clear();
  EXPECT_EQ(inProgressTemporaryCount(), 0);
}

TEST(InProgressTemporaries, ANameTooLongToListIsRefusedNotDropped) {
  EXPECT_THROW(InProgressTemporary(platform::Place(std::string(5000, 'x'))), std::length_error);
  EXPECT_EQ(inProgressTemporaryCount(), 0);
}

}  // namespace
}  // namespace tez::compress
