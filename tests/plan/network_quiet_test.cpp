// SPDX-License-Identifier: Apache-2.0
// The quiet period of network volumes: a due file changed within it is left
// for a later run when the volume is one other hosts may write.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "plan/scan.h"
#include "platform/files.h"
#include "support/forwarding_file_system.h"
#include "support/temp_dir.h"

namespace tez::plan {
namespace {

using namespace std::chrono_literals;
constexpr std::int64_t kMinute = 60'000'000'000;

// Records what the walk tells of files left for the quiet period.
class QuietRecorder final : public ScanObserver {
 public:
  void unreadable(std::string_view, const std::string&, const Error&) override {}
  void skipped(const std::string& path, std::int64_t, std::int64_t) override { skippedPaths.push_back(name(path)); }
  void leftAlone() override {}
  void leftQuiet(const std::string& path, std::int64_t, std::int64_t) override { quietPaths.push_back(name(path)); }
  std::vector<std::string> skippedPaths;
  std::vector<std::string> quietPaths;

 private:
  static std::string name(const std::string& path) { return std::filesystem::path(path).filename().string(); }
};

std::vector<std::string> namesOf(const ActionPlan& plan) {
  std::vector<std::string> names;
  for (const fileAction& action : plan) names.push_back(action.name());
  std::ranges::sort(names);
  return names;
}

// A tree where every file but "tiny.log" is due (older than ten minutes),
// and the files changed within the hour are "recent.*", one of them in a
// subfolder.
struct QuietTree {
  QuietTree() {
    testing::writeAged(dir / "old.log", 100, 2h);
    testing::writeAged(dir / "recent.log", 200, 30min);
    testing::writeAged(dir / "old.gz", 300, 2h);
    testing::writeAged(dir / "recent.gz", 400, 30min);
    testing::writeAged(dir / "tiny.log", 50, 1min);
    std::filesystem::create_directories(dir / "sub");
    testing::writeAged(dir / "sub" / "recent.txt", 500, 59min);
  }
  static ScanSettings settings(std::int64_t quiet) {
    ScanSettings s;
    s.compressTypes = {".log", ".txt"};
    s.deleteTypes = {".gz"};
    s.compressThreshold = 10 * kMinute;
    s.deleteThreshold = 10 * kMinute;
    s.networkQuiet = quiet;
    s.explainQuiet = true;
    return s;
  }
  testing::TempDir dir;
};

TEST(NetworkQuiet, LeavesRecentDueFilesOnlyOnNetworkVolumes) {
  struct Case {
    const char* name;
    platform::VolumeReach reach;
    std::int64_t quiet;
    std::vector<std::string> planned;
    std::vector<std::string> left;
  };
  const std::vector<std::string> all = {"old.gz", "old.log", "recent.gz", "recent.log", "recent.txt"};
  const Case cases[] = {
      {"network, an hour", platform::VolumeReach::network, 60 * kMinute, {"old.gz", "old.log"},
       {"recent.gz", "recent.log", "recent.txt"}},
      {"network, a quarter of an hour", platform::VolumeReach::network, 15 * kMinute, all, {}},
      {"network, off", platform::VolumeReach::network, 0, all, {}},
      {"local", platform::VolumeReach::local, 60 * kMinute, all, {}},
      {"FUSE on a local disk", platform::VolumeReach::fuseLocal, 60 * kMinute, all, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuietTree tree;
    testing::HookedFileSystem fs;
    int asked = 0;
    fs.onVolumeReach = [&](int) {
      ++asked;
      return c.reach;
    };
    QuietRecorder observer;
    const ScanResult walked = walkTree(tree.dir.path().string(), QuietTree::settings(c.quiet), observer, fs);
    EXPECT_EQ(namesOf(walked.plan), c.planned);
    std::ranges::sort(observer.quietPaths);
    EXPECT_EQ(observer.quietPaths, c.left);
    EXPECT_EQ(walked.quietCount, static_cast<std::int64_t>(c.left.size()));
    EXPECT_EQ(walked.quietBytes, c.left.empty() ? 0 : 1100);
    // One volume, asked once (also without a quiet period: a walk on one
    // thread asks whether its reads wait on a network).
    EXPECT_EQ(asked, 1);
  }
}

TEST(NetworkQuiet, RecentFilesAreOfferedToNoOtherRule) {
  QuietTree tree;
  testing::HookedFileSystem fs;
  fs.onVolumeReach = [](int) { return platform::VolumeReach::network; };
  ScanSettings settings = QuietTree::settings(60 * kMinute);
  // Space retention would otherwise pick a recent file of delete type.
  settings.deleteTypes = {".gz", ".log"};
  settings.deleteThreshold = 1000 * kMinute;
  settings.keepDeletable = true;
  settings.explainQuiet = false;
  QuietRecorder observer;
  const ScanResult walked = walkTree(tree.dir.path().string(), settings, observer, fs);
  EXPECT_EQ(namesOf(walked.deletable), (std::vector<std::string>{"old.gz", "old.log"}));
  EXPECT_TRUE(observer.quietPaths.empty()) << "told only in verbose and test runs";
  EXPECT_EQ(walked.quietCount, 2) << "recent.log and recent.txt, counted all the same";

  // Under the skip policy a file of both types stays skipped, and is not
  // counted twice.
  settings.policy = OverlapPolicy::skip;
  QuietRecorder skipping;
  const ScanResult skipped = walkTree(tree.dir.path().string(), settings, skipping, fs);
  std::ranges::sort(skipping.skippedPaths);
  EXPECT_EQ(skipping.skippedPaths, (std::vector<std::string>{"old.log", "recent.log", "tiny.log"}));
  EXPECT_EQ(skipped.quietCount, 1) << "recent.txt alone";
}

}  // namespace
}  // namespace tez::plan
