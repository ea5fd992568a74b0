// SPDX-License-Identifier: Apache-2.0
// The walk over a tree that changes under it: a directory that vanishes
// after its parent was listed, or between being examined and being opened,
// a directory whose entries vanish while they are visited, and a directory
// swapped for a link. Each is reported once, no link is followed, and the
// walk goes on with the rest of the tree.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <map>

#include "base/path.h"
#include "console/color.h"
#include "plan/scan.h"
#include "platform/system.h"
#include "report/plan_report.h"
#include "support/folder_path.h"
#include "support/forwarding_file_system.h"
#include "support/output_capture.h"
#include "support/temp_dir.h"

namespace tez::report {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tez::testing::OutputCapture;
using tez::testing::StdStream;
using tez::testing::setAge;
using tez::testing::TempDir;
using tez::testing::writeFile;

constexpr auto kDay = std::chrono::hours(24);

plan::ScanSettings compressLogsOlderThanTwoDays() {
  plan::ScanSettings settings;
  settings.compressTypes = {".log"};
  settings.compressThreshold = daysToNanoseconds(2);
  settings.deleteThreshold = daysToNanoseconds(365);
  return settings;
}

std::vector<std::string> plannedPaths(const plan::ActionPlan& plan, const fs::path& root) {
  std::vector<std::string> paths;
  for (const auto& action : plan) paths.push_back(fs::path(action.path()).lexically_relative(root).generic_string());
  return paths;
}

// The walk's file system with a hook that gets the path of a name just
// before the walk reads its metadata and again just before it opens it as
// a directory, so a test can change the tree at that moment.
class VisitHookFileSystem final : public testing::ForwardingFileSystem {
 public:
  explicit VisitHookFileSystem(std::function<void(const std::string&)> hook) : beforeVisit_(std::move(hook)) {}

  platform::SysResult<platform::FileStatus> lstat(const platform::Place& at) override {
    visit(at);
    return ForwardingFileSystem::lstat(at);
  }
  platform::SysResult<platform::SharedDirectory> openDirectory(const platform::Place& at) override {
    visit(at);
    return ForwardingFileSystem::openDirectory(at);
  }
  platform::SysResult<platform::SharedDirectory> openDirectoryFollowingLinks(const std::string& path) override {
    if (beforeVisit_) beforeVisit_(path);
    return ForwardingFileSystem::openDirectoryFollowingLinks(path);
  }

 private:
  void visit(const platform::Place& at) {
    if (!beforeVisit_) return;
    if (!at.folder) {
      beforeVisit_(at.name);
      return;
    }
    // The path the folder's handle stands for.
    const fs::path folder = testing::folderPathOf(at.folderFd());
    beforeVisit_((folder / at.name).string());
  }

  std::function<void(const std::string&)> beforeVisit_;
};

// Every line the walk printed that carries the error badge.
std::vector<std::string> errorLines(const std::string& printed) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < printed.size()) {
    const std::size_t end = printed.find('\n', start);
    const std::string line = printed.substr(start, end - start);
    if (line.starts_with(" [ ✖  Error   ]  ")) lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The report of a path that is no longer there.
std::string vanished(std::string_view what, const std::string& path) {
  return " [ ✖  Error   ]  " + std::string(what) + " (" + path + "): " + path + ": " + platform::errorText(ENOENT);
}

class ScanWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    console::setColorEnabled(false);
    for (const char* name : {"a.log", "b/one.log", "b/two.log", "c/inner/deep.log", "d.log"}) {
      writeFile(root() / name, "line\n");
      setAge(root() / name, 3 * kDay);
    }
  }
  fs::path root() const { return dir_ / "logs"; }

  // Walks with the hook and returns the plan and the error lines printed.
  std::pair<std::vector<std::string>, std::vector<std::string>> walk(std::function<void(const std::string&)> hook) {
    const plan::ScanSettings settings = compressLogsOlderThanTwoDays();
    VisitHookFileSystem hooked(std::move(hook));
    OutputCapture out(StdStream::out);
    OutputCapture err(StdStream::err);  // the log's fallback lines
    const plan::ScanResult scanned = walkTreeAndReport(root().string(), settings, hooked);
    const std::string printed = out.finish();
    err.finish();
    unreadable_ = scanned.unreadablePlaces;
    return {plannedPaths(scanned.plan, root()), errorLines(printed)};
  }

  TempDir dir_;
  std::int64_t unreadable_ = 0;  // of the last walk
};

TEST_F(ScanWalk, UnchangedTreeIsWalkedInByteOrder) {
  const auto [plan, errors] = walk(nullptr);
  EXPECT_EQ(plan, (std::vector<std::string>{"a.log", "b/one.log", "b/two.log", "c/inner/deep.log", "d.log"}));
  EXPECT_TRUE(errors.empty());
}

TEST_F(ScanWalk, ChangesBetweenListingAndVisitAreReportedAndTheWalkGoesOn) {
  // The paths as the walk names them, with the platform's separator.
  const std::string r = root().string();
  const auto under = [&](std::string_view relative) {
    std::string out = r;
    for (char c : "/" + std::string(relative)) out += c == '/' ? path::kSeparator : c;
    return out;
  };
  struct Case {
    const char* name;
    std::string trigger;  // the path whose visit runs the change
    int onCall;           // 1: before its metadata is read; 2: before it is opened
    std::function<void()> change;
    std::vector<std::string> plan;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"directory removed after its parent was listed",
       under("b"), 1, [&] { fs::remove_all(under("b")); },
       {"a.log", "c/inner/deep.log", "d.log"},
       {vanished("Error getting info for", under("b"))}},
      {"directory removed after it was examined, before it was opened",
       under("b"), 2, [&] { fs::remove_all(under("b")); },
       {"a.log", "c/inner/deep.log", "d.log"},
       {vanished("Error accessing", under("b"))}},
#ifndef _WIN32  // Windows refuses to remove a folder the walk holds open
      {"entries vanish while their directory is walked",
       under("b/one.log"), 1, [&] { fs::remove_all(under("b")); },
       {"a.log", "c/inner/deep.log", "d.log"},
       {vanished("Error getting info for", under("b/one.log")),
        vanished("Error getting info for", under("b/two.log"))}},
      {"nested directory removed with its parent before it is opened",
       under("c/inner"), 2, [&] { fs::remove_all(under("c")); },
       {"a.log", "b/one.log", "b/two.log", "d.log"},
       {vanished("Error accessing", under("c/inner"))}},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // lay the tree again
    std::map<std::string, int> calls;
    const auto [plan, errors] = walk([&](const std::string& path) {
      if (path == c.trigger && ++calls[path] == c.onCall) c.change();
    });
    EXPECT_EQ(plan, c.plan);
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(unreadable_, static_cast<std::int64_t>(c.errors.size())) << "each place not read is counted";
  }
}

#ifndef _WIN32  // FIFOs and links: Wine makes neither
// Only regular files and links are log files: a FIFO, a socket or a device
// whose name matches is never planned, whatever its age.
TEST_F(ScanWalk, OnlyRegularFilesAndLinksArePlanned) {
  ASSERT_EQ(::mkfifo((root() / "b" / "pipe.log").c_str(), 0644), 0);
  setAge(root() / "b" / "pipe.log", 30 * kDay);
  fs::create_symlink(root() / "a.log", root() / "b" / "link.log");
  setAge(root() / "b" / "link.log", 30 * kDay);
  const auto [plan, errors] = walk(nullptr);
  EXPECT_EQ(plan, (std::vector<std::string>{"a.log", "b/link.log", "b/one.log", "b/two.log", "c/inner/deep.log",
                                            "d.log"}));
  EXPECT_TRUE(errors.empty());
}

// The walk counts what files take on the volume: a sparse file by its
// blocks, not its length, and a file with several names once.
TEST_F(ScanWalk, CountsTheBlocksFilesTakeAndEachFileOnce) {
  const auto blocksOf = [](const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return static_cast<std::int64_t>(st.st_blocks) * 512;
  };
  std::int64_t before = 0;
  for (const char* name : {"a.log", "b/one.log", "b/two.log", "c/inner/deep.log", "d.log"}) {
    before += blocksOf(root() / name);
  }
  writeFile(root() / "shared.log", std::string(100'000, 'x'));
  for (const char* name : {"b/shared-1.log", "b/shared-2.log", "c/shared-3.log"}) {
    fs::create_hard_link(root() / "shared.log", root() / name);
  }
  writeFile(root() / "sparse.log", "");
  ASSERT_EQ(::truncate((root() / "sparse.log").c_str(), std::int64_t{1} << 40), 0) << "1 TiB, no block";

  const plan::ScanSettings settings = compressLogsOlderThanTwoDays();
  OutputCapture out(StdStream::out);
  const plan::ScanResult scanned = walkTreeAndReport(root().string(), settings, platform::realFileSystem());
  out.finish();
  EXPECT_EQ(scanned.allocatedBytes, before + blocksOf(root() / "shared.log") + blocksOf(root() / "sparse.log"));
  EXPECT_GE(scanned.totalBytes, std::int64_t{1} << 40) << "the lengths still add up as they are shown";
}

// A directory swapped for a link to elsewhere between being examined and
// being opened is not entered: a walk never reaches outside the tree.
TEST_F(ScanWalk, DirectorySwappedForALinkIsNotFollowed) {
  const fs::path outside = dir_ / "outside";
  writeFile(outside / "secret.log", "not ours\n");
  setAge(outside / "secret.log", 30 * kDay);
  const std::string b = (root() / "b").string();
  int calls = 0;
  const auto [plan, errors] = walk([&](const std::string& path) {
    if (path == b && ++calls == 2) {
      fs::remove_all(b);
      fs::create_directory_symlink(outside, b);
    }
  });
  EXPECT_EQ(plan, (std::vector<std::string>{"a.log", "c/inner/deep.log", "d.log"}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with(" [ ✖  Error   ]  Error accessing (" + b + "): " + b + ": ")) << errors[0];
  EXPECT_TRUE(fs::exists(outside / "secret.log"));
}
#endif

// The root itself vanishing before it is opened ends the walk with one
// report and an empty plan.
TEST_F(ScanWalk, RootRemovedBeforeItIsOpened) {
  const std::string r = root().string();
  const auto [plan, errors] = walk([&](const std::string& path) {
    if (path == r) fs::remove_all(r);
  });
  EXPECT_TRUE(plan.empty());
  EXPECT_EQ(errors, std::vector<std::string>{vanished("Error accessing", r)});
}

}  // namespace
}  // namespace tez::report
