// SPDX-License-Identifier: Apache-2.0
// The removal queue a thread keeps between calls: call after call, in
// several threads at once and in a fork's child, every result belongs to
// its own name and no name is left or removed twice. The process id the
// private names carry is the child's own after a fork.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "support/temp_dir.h"

namespace tez::platform {
namespace {

using testing::TempDir;

// Makes `count` files named <prefix>N in the folder, and one place for a
// name that is missing in the middle; removes them all and tells whether
// every result was the expected one and the folder holds none of them.
bool removeRound(const std::filesystem::path& folder, const SharedDirectory& handle, const std::string& prefix,
                 int count) {
  FileSystem& fs = realFileSystem();
  std::vector<Place> places;
  for (int i = 0; i < count; ++i) {
    const std::string name = prefix + std::to_string(i);
    testing::writeFile(folder / name, name);
    places.emplace_back(handle, name);
    if (i == count / 2) places.emplace_back(handle, prefix + "missing");
  }
  const std::vector<SysStatus> results = fs.unlinkAll(places, [](std::size_t) { return true; });
  if (results.size() != places.size()) return false;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const bool missing = places[i].name == prefix + "missing";
    if (missing ? (results[i] || results[i].error() != ENOENT) : !results[i]) return false;
    if (std::filesystem::exists(folder / places[i].name)) return false;
  }
  return true;
}

TEST(UnlinkRing, KeptQueueServesEveryCallOfItsThreadAndAForksChild) {
  TempDir dir;
  const auto handle = realFileSystem().openDirectoryFollowingLinks(dir.path().string());
  ASSERT_TRUE(handle);
  // Rounds larger than the queue holds, so results come back while names
  // are still handed in, each call after the last one's queue.
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(removeRound(dir.path(), *handle, "p" + std::to_string(round) + "-", 40)) << round;
  }

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool ownId = processId() == static_cast<std::int64_t>(::getpid());
    const bool removed = removeRound(dir.path(), *handle, "c-", 40) && removeRound(dir.path(), *handle, "d-", 40);
    ::_exit(ownId ? (removed ? 0 : 2) : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 1) << "the child read its parent's process id";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's removals";
  EXPECT_EQ(processId(), static_cast<std::int64_t>(::getpid()));
  EXPECT_TRUE(removeRound(dir.path(), *handle, "after-", 40)) << "the parent's queue after the fork";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
}

TEST(UnlinkRing, ThreadsRemovingAtOnceEachGetTheirOwnResults) {
  TempDir dir;
  const auto handle = realFileSystem().openDirectoryFollowingLinks(dir.path().string());
  ASSERT_TRUE(handle);
  constexpr int kThreads = 4;
  std::vector<int> passed(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 5; ++round) {
          const std::string prefix = "t" + std::to_string(t) + "r" + std::to_string(round) + "-";
          if (removeRound(dir.path(), *handle, prefix, 30)) ++passed[t];
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(passed[t], 5) << "thread " << t;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
}

}  // namespace
}  // namespace tez::platform
