// SPDX-License-Identifier: Apache-2.0
// Removing many names at once: each result belongs to its own name, in the
// order given, whether the names go through the kernel's queue (many) or
// one by one (few); a name that cannot be removed, or that the check holds
// back, costs only itself.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace tez::platform {
namespace {

using testing::TempDir;

TEST(UnlinkAll, EachResultBelongsToItsOwnName) {
  // One file (three names) stays below the count worth a queue; 150 is
  // more than the queue holds at once, so results come back while names are
  // still being handed in.
  for (const int files : {1, 150}) {
    SCOPED_TRACE(files);
    TempDir dir;
    FileSystem& fs = realFileSystem();
    std::vector<Place> places;
    std::vector<int> expected;  // 0: removed, else the errno
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b" / "sub");
    const auto a = fs.openDirectoryFollowingLinks((dir / "a").string());
    const auto b = fs.openDirectoryFollowingLinks((dir / "b").string());
    ASSERT_TRUE(a && b);
    for (int i = 0; i < files; ++i) {
      const std::string name = "f" + std::to_string(i) + ".log";
      const bool inA = i % 2 == 0;
      testing::writeFile(dir / (inA ? "a" : "b") / name, "line\n");
      places.emplace_back(inA ? *a : *b, name);
      expected.push_back(0);
      if (i == files / 2) {
        places.emplace_back(*a, "missing.log");
        expected.push_back(ENOENT);
        places.emplace_back(*b, "sub");  // a folder is never unlinked
        expected.push_back(-1);
        testing::writeFile(dir / "a" / "kept.log", "held back\n");
        places.emplace_back(*a, "kept.log");
        expected.push_back(ECANCELED);
      }
    }
    std::vector<std::size_t> checked;
    const std::vector<SysStatus> results = fs.unlinkAll(places, [&](std::size_t i) {
      checked.push_back(i);
      return places[i].name != "kept.log";
    });
    std::vector<std::size_t> inOrder(places.size());
    for (std::size_t i = 0; i < inOrder.size(); ++i) inOrder[i] = i;
    EXPECT_EQ(checked, inOrder) << "each name checked once, in order";
    ASSERT_EQ(results.size(), places.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
      SCOPED_TRACE(places[i].name);
      if (expected[i] == 0) {
        EXPECT_TRUE(results[i]);
      } else {
        ASSERT_FALSE(results[i]);
        if (expected[i] > 0) {
          EXPECT_EQ(results[i].error(), expected[i]);
        }
      }
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "a"), {}), 1);
    EXPECT_EQ(testing::readFile(dir / "a" / "kept.log"), "held back\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "b" / "sub"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "b"), {}), 1);
  }
}

}  // namespace
}  // namespace tez::platform
