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

TEST(InProgressTemporaries, ANameTooLongToListIsRefusedNotDropped) {
  EXPECT_THROW(InProgressTemporary(platform::Place(std::string(5000, 'x'))), std::length_error);
  EXPECT_EQ(inProgressTemporaryCount(), 0);
}

}  // namespace
}  // namespace tez::compress
