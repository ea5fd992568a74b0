// SPDX-License-Identifier: Apache-2.0
// The walk with folders read ahead on several threads gives what the walk
// alone gives: the same plan in the same order, the same places reported
// and every observer call in the same sequence.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "plan/scan.h"
#include "platform/files.h"
#include "support/forwarding_file_system.h"
#include "support/temp_dir.h"

namespace tez::plan {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeAged;

constexpr std::int64_t kDay = 86'400'000'000'000;
// A process id no process has (above the largest the kernel hands out).
constexpr const char* kGonePid = "2147480000";

// The real file system with a fixed clock (so ages compare between runs)
// and faults chosen by name alone, so it is as safe to call from several
// threads as the real one: folders named "locked*" cannot be opened,
// entries named "vanishing*" have no status, and a folder holding a file
// named "short-listing" stops listing with an error after its first name.
class FaultyTree final : public testing::ForwardingFileSystem {
 public:
  explicit FaultyTree(platform::FileTime now) : now_(now) {}
  platform::SysResult<platform::SharedDirectory> openDirectory(const platform::Place& at) override {
    if (at.name.starts_with("locked")) return std::unexpected(EACCES);
    return real().openDirectory(at);
  }
  platform::SysResult<platform::FileStatus> lstat(const platform::Place& at) override {
    if (std::this_thread::get_id() != owner_) readOffThread_ = true;
    if (at.name.starts_with("vanishing")) return std::unexpected(ENOENT);
    return real().lstat(at);
  }
  platform::VolumeReach volumeReach(int /*fd*/) override { return reach; }
  // Whether a status was read on a thread other than the one that made the tree.
  bool readOffThread() const { return readOffThread_; }
  platform::VolumeReach reach = platform::VolumeReach::local;
  platform::NameListing listNames(const platform::SharedDirectory& directory) override {
    platform::NameListing listing = real().listNames(directory);
    if (std::ranges::find(listing.names, "short-listing") != listing.names.end()) {
      std::ranges::sort(listing.names);
      listing.names.resize(1);
      listing.error = EIO;
    }
    return listing;
  }
  platform::FileTime now() override { return now_; }

 private:
  platform::FileTime now_;
  std::thread::id owner_ = std::this_thread::get_id();
  std::atomic<bool> readOffThread_ = false;
};

// A fresh file's allocated blocks may still change while the kernel writes
// it out (delayed allocation), and the walks compare them: they start once
// the tree is on disk.
void settle() { ::sync(); }

// Every call the walk makes, in order, as one line each.
class RecordingObserver final : public ScanObserver {
 public:
  void unreadable(std::string_view what, const std::string& path, const Error& error) override {
    calls.push_back(std::string(what) + " " + path + ": " + error.text());
  }
  void skipped(const std::string& path, std::int64_t age, std::int64_t size) override {
    calls.push_back("skipped " + path + " " + std::to_string(age) + " " + std::to_string(size));
  }
  void leftAlone() override { calls.emplace_back("left alone"); }
  std::vector<std::string> calls;
};

std::string describe(const FolderRef& folder) {
  return folder->path() + " " + std::to_string(folder->device) + ":" + std::to_string(folder->inode);
}

// The whole result as lines, so a difference shows where it is.
std::vector<std::string> describe(const ScanResult& result) {
  std::vector<std::string> lines;
  const auto action = [&](std::string_view kind, const fileAction& a) {
    lines.push_back(std::string(kind) + " " + a.path() + (a.action == Action::compress ? " compress " : " remove ") +
                    std::to_string(a.size()) + " " + std::to_string(a.age) + " in " + describe(a.folder) + " inode " +
                    std::to_string(a.seen.inode));
  };
  for (const auto& a : result.plan) action("plan", a);
  for (const auto& a : result.deletable) action("deletable", a);
  for (const auto& t : result.staleTemporaries) lines.push_back("stale " + t.path + " in " + describe(t.folder));
  for (const auto& a : result.aside) lines.push_back("aside " + a.path + " in " + describe(a.folder));
  for (const auto& f : result.folders) {
    lines.push_back("folder " + describe(f.folder) + " " + std::to_string(f.age) + " " + std::to_string(f.entries) +
                    (f.listed ? " listed" : " cut"));
  }
  lines.push_back("unreadable " + std::to_string(result.unreadablePlaces) + " skipped " +
                  std::to_string(result.skippedCount) + "/" + std::to_string(result.skippedBytes) + " total " +
                  std::to_string(result.totalBytes) + " allocated " + std::to_string(result.allocatedBytes));
  return lines;
}

ScanSettings settingsWith(unsigned threads) {
  ScanSettings s;
  s.compressTypes = {".log", ".txt"};
  s.deleteTypes = {".log", ".gz", ".txt"};
  s.policy = OverlapPolicy::compressWins;
  s.compressThreshold = 2 * kDay;
  s.deleteThreshold = 30 * kDay;
  s.keepDeletable = true;
  s.keepFolders = true;
  s.readThreads = threads;
  return s;
}

// Many folders in three levels, each with due, young, old and skipped-type
// files; folders that cannot be opened or listed whole, entries without a
// status, links to files and folders, a FIFO, stale temporaries, files a
// killed run was removing, hard links, and one chain of folders deeper than
// the walk keeps handles for.
void layOut(const fs::path& top) {
  const auto age = [](int days) { return std::chrono::nanoseconds(days * kDay); };
  for (int a = 0; a < 6; ++a) {
    for (int b = 0; b < 5; ++b) {
      const fs::path folder = top / ("host" + std::to_string(a)) / ("app-" + std::to_string(b));
      for (int c = 0; c < 3; ++c) {
        const fs::path leaf = folder / ("day" + std::to_string(c));
        writeAged(leaf / "young.log", 10, age(1));
        writeAged(leaf / "due.log", 20 + c, age(5));
        writeAged(leaf / "old.log", 30, age(60));
        writeAged(leaf / "old.gz", 40, age(90));
        writeAged(leaf / "other.bin", 50, age(90));
      }
      writeAged(folder / "app.txt", 60 + b, age(3));
      writeAged(folder / "Z-upper.log", 5, age(4));
    }
    fs::create_directories(top / ("host" + std::to_string(a)) / "empty");
  }
  writeAged(top / "host1" / "locked-one" / "hidden.log", 10, age(5));
  writeAged(top / "host2" / "app-3" / "day1" / "locked" / "x.log", 10, age(5));
  writeAged(top / "host3" / "vanishing.log", 10, age(5));
  writeAged(top / "host3" / "app-0" / "vanishing-dir" / "x.log", 10, age(5));
  writeAged(top / "host4" / "partial" / "a.log", 10, age(5));
  writeAged(top / "host4" / "partial" / "short-listing", 1, age(5));
  writeAged(top / "host4" / "partial" / "z.log", 10, age(5));
  fs::create_symlink(top / "host0", top / "host5" / "link-to-folder");
  fs::create_symlink(top / "host0" / "app-0" / "due.log", top / "host5" / "link.log");
  fs::create_hard_link(top / "host0" / "app-0" / "day0" / "old.log", top / "host5" / "hard.log");
  ASSERT_EQ(::mkfifo((top / "host5" / "fifo.log").c_str(), 0600), 0);
  writeAged(top / "host2" / (std::string(".due.log.gz.") + kGonePid + ".0123456789ab.tmp"), 7, age(5));
  writeAged(top / "host2" / (std::string(".old.log.") + kGonePid + ".0123456789abcdef.deleting"), 8, age(60));
  fs::path deep = top / "deep";
  for (int depth = 0; depth < 22; ++depth) {
    deep /= "d" + std::to_string(depth);
    writeAged(deep / "due.log", 11, age(5));
    if (depth % 5 == 0) writeAged(deep / "locked-here" / "x.log", 1, age(5));
    if (depth == 18) writeAged(deep / "side" / "due.log", 12, age(5));
  }
}

struct Walked {
  std::vector<std::string> result;
  std::vector<std::string> calls;
};

// The first line where two results part, for a failure's message: a long
// result is printed only in part.
std::string firstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) return "line " + std::to_string(i) + ":\n  " + a[i] + "\n  " + b[i];
  }
  return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

bool mentions(const std::vector<std::string>& lines, const std::string& text) {
  return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

Walked walk(const fs::path& top, unsigned threads, platform::FileSystem& files) {
  RecordingObserver observer;
  const ScanResult result = walkTree(top.string(), settingsWith(threads), observer, files);
  return {describe(result), observer.calls};
}

TEST(ParallelWalk, GivesThePlanAndTheObserverCallsOfTheWalkAlone) {
  TempDir dir;
  const fs::path top = dir / "logs";
  layOut(top);
  settle();
  FaultyTree files(platform::realFileSystem().now());
  const Walked alone = walk(top, 1, files);

  // The tree's faults reach the walk alone, so the comparison covers them.
  const auto told = [&](const std::string& text) { return mentions(alone.calls, text); };
  const auto recorded = [&](const std::string& text) { return mentions(alone.result, text); };
  EXPECT_TRUE(told("Error accessing " + (top / "host1" / "locked-one").string()));
  EXPECT_TRUE(told("Error getting info for " + (top / "host3" / "vanishing.log").string()));
  EXPECT_TRUE(told("Error accessing " + (top / "host4" / "partial").string()));
  EXPECT_FALSE(told("skipped"));  // compress_wins skips nothing
  EXPECT_TRUE(recorded("stale " + (top / "host2").string()));
  EXPECT_TRUE(recorded("aside " + (top / "host2").string()));
  EXPECT_TRUE(recorded("/d21/due.log compress"));
  EXPECT_TRUE(recorded("/d18/side/due.log compress"));
  EXPECT_TRUE(recorded("host5/link.log"));
  EXPECT_FALSE(recorded("link-to-folder/"));
  EXPECT_FALSE(recorded("fifo.log"));

  for (const unsigned threads : {2U, 4U, 9U}) {
    SCOPED_TRACE(threads);
    const Walked ahead = walk(top, threads, files);
    EXPECT_EQ(ahead.result, alone.result) << firstDifference(ahead.result, alone.result);
    EXPECT_EQ(ahead.calls, alone.calls) << firstDifference(ahead.calls, alone.calls);
  }
}

TEST(ParallelWalk, OnANetworkVolumeOneThreadReadsAheadAndTellsTheSame) {
  TempDir dir;
  const fs::path top = dir / "logs";
  layOut(top);
  settle();
  const platform::FileTime now = platform::realFileSystem().now();
  FaultyTree local(now);
  const Walked alone = walk(top, 1, local);
  EXPECT_FALSE(local.readOffThread()) << "one thread on a local disk starts none";
  FaultyTree remote(now);
  remote.reach = platform::VolumeReach::network;
  const Walked ahead = walk(top, 1, remote);
  EXPECT_TRUE(remote.readOffThread()) << "a network volume's round trips are overlapped";
  EXPECT_EQ(ahead.result, alone.result) << firstDifference(ahead.result, alone.result);
  EXPECT_EQ(ahead.calls, alone.calls) << firstDifference(ahead.calls, alone.calls);
}

TEST(ParallelWalk, SkipPolicyAndAWideFolderGiveTheSameCalls) {
  TempDir dir;
  const fs::path top = dir / "logs";
  // More subfolders in one folder than the threads may read ahead, each
  // with a file the skip policy skips: the window fills and drains.
  for (int i = 0; i < 300; ++i) {
    writeAged(top / ("f" + std::to_string(i)) / "a.log", 3, std::chrono::nanoseconds(5 * kDay));
    writeAged(top / ("f" + std::to_string(i)) / "b.gz", 3, std::chrono::nanoseconds(60 * kDay));
  }
  settle();
  FaultyTree files(platform::realFileSystem().now());
  ScanSettings settings = settingsWith(1);
  settings.policy = OverlapPolicy::skip;
  RecordingObserver alone;
  const auto aloneResult = describe(walkTree(top.string(), settings, alone, files));
  ASSERT_EQ(std::ranges::count_if(alone.calls, [](const std::string& c) { return c.starts_with("skipped"); }), 300);
  settings.readThreads = 3;
  RecordingObserver ahead;
  EXPECT_EQ(describe(walkTree(top.string(), settings, ahead, files)), aloneResult);
  EXPECT_EQ(ahead.calls, alone.calls) << firstDifference(ahead.calls, alone.calls);
}

TEST(ParallelWalk, AFolderWhoseStatusesAreReadOnSeveralThreadsGivesTheSameCalls) {
  TempDir dir;
  const fs::path top = dir / "logs";
  // Several chunks of status reads in one folder and in one of its
  // subfolders, with entries that have no status on both sides of a chunk's
  // edge, folders that cannot be opened and subfolders among the files.
  const auto due = std::chrono::nanoseconds(5 * kDay);
  for (const fs::path& wide : {top, top / "m-wide"}) {
    for (int i = 0; i < 200; ++i) writeAged(wide / ("a" + std::to_string(1000 + i) + ".log"), i % 7, due);
    for (int i = 0; i < 3; ++i) writeAged(wide / ("locked-" + std::to_string(i)) / "x.log", 1, due);
    for (int i = 0; i < 50; ++i) writeAged(wide / ("m-" + std::to_string(100 + i)) / "due.log", 2, due);
    for (int i = 0; i < 10; ++i) writeAged(wide / ("vanishing-" + std::to_string(i) + ".log"), 3, due);
    for (int i = 0; i < 300; ++i) {
      writeAged(wide / ("z" + std::to_string(1000 + i) + ".log"), 4, std::chrono::nanoseconds((i % 3) * 40 * kDay));
    }
  }
  ASSERT_GT(200 + 3 + 50 + 10 + 300, 2 * ReadAhead::kStatusChunk + 10);
  settle();
  FaultyTree files(platform::realFileSystem().now());
  const Walked alone = walk(top, 1, files);
  EXPECT_TRUE(mentions(alone.calls, "Error getting info for " + (top / "m-wide" / "vanishing-9.log").string()));
  EXPECT_TRUE(mentions(alone.calls, "Error accessing " + (top / "locked-2").string()));
  EXPECT_TRUE(mentions(alone.result, "m-wide/m-149/due.log compress"));
  for (const unsigned threads : {2U, 4U}) {
    SCOPED_TRACE(threads);
    const Walked ahead = walk(top, threads, files);
    EXPECT_EQ(ahead.result, alone.result) << firstDifference(ahead.result, alone.result);
    EXPECT_EQ(ahead.calls, alone.calls) << firstDifference(ahead.calls, alone.calls);
  }
}

TEST(ParallelWalk, AFolderBiggerThanTheStatusesReadAheadIsWalkedWhole) {
  TempDir dir;
  const fs::path top = dir / "logs";
  fs::create_directories(top / "big");
  // Past the names whose status is read ahead: young files, then due files,
  // a link, and subfolders the walk must open itself.
  const std::size_t count = ReadAhead::kStatusesAhead + 500;
  for (std::size_t i = 0; i < count; ++i) testing::writeFile(top / "big" / ("f" + std::to_string(100000 + i)), "");
  writeAged(top / "big" / "y-due.log", 9, std::chrono::nanoseconds(5 * kDay));
  fs::create_symlink("y-due.log", top / "big" / "y-link.log");
  writeAged(top / "big" / "z-sub" / "deeper" / "due.log", 8, std::chrono::nanoseconds(5 * kDay));
  writeAged(top / "big" / "locked-late" / "due.log", 8, std::chrono::nanoseconds(5 * kDay));
  settle();
  FaultyTree files(platform::realFileSystem().now());
  const Walked alone = walk(top, 1, files);
  EXPECT_TRUE(mentions(alone.result, "big/z-sub/deeper/due.log compress"));
  EXPECT_TRUE(mentions(alone.result, "big/y-due.log compress"));
  EXPECT_TRUE(mentions(alone.calls, "Error accessing " + (top / "big" / "locked-late").string()));
  const Walked ahead = walk(top, 4, files);
  EXPECT_EQ(ahead.result, alone.result) << firstDifference(ahead.result, alone.result);
  EXPECT_EQ(ahead.calls, alone.calls) << firstDifference(ahead.calls, alone.calls);
}

TEST(ParallelWalk, ATopThatCannotBeListedOrIsAFileIsToldAsAlone) {
  TempDir dir;
  writeAged(dir / "one.log", 4, std::chrono::nanoseconds(5 * kDay));
  settle();
  FaultyTree files(platform::realFileSystem().now());
  for (const fs::path& top : {dir / "one.log", dir / "missing", dir.path()}) {
    SCOPED_TRACE(top.string());
    const Walked alone = walk(top, 1, files);
    const Walked ahead = walk(top, 4, files);
    EXPECT_EQ(ahead.result, alone.result) << firstDifference(ahead.result, alone.result);
    EXPECT_EQ(ahead.calls, alone.calls) << firstDifference(ahead.calls, alone.calls);
  }
}

}  // namespace
}  // namespace tez::plan
