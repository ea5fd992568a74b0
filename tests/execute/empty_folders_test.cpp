// SPDX-License-Identifier: Apache-2.0
// The removal of empty folders: which folders a run's plan leaves empty (or
// found empty and old), chosen from a real walk of a real tree, and their
// removal through their parents' handles, where a folder that is no longer
// empty or no longer the one walked is never removed.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "console/color.h"
#include "execute/empty_folders.h"
#include "plan/scan.h"
#include "support/fault_codes.h"
#include "support/forwarding_file_system.h"
#include "support/output_capture.h"
#include "support/quiet_scan_observer.h"
#include "support/temp_dir.h"

namespace tez::execute {
namespace {

namespace fs = std::filesystem;
using testing::OutputCapture;
using tez::testing::StdStream;
using testing::setAge;
using testing::TempDir;
using testing::writeFile;

// A count of hours, so 90 * kDay is 2160 hours and goes into Entry::age or setAge without a cast.
constexpr auto kDay = std::chrono::hours(24);

using QuietObserver = testing::QuietScanObserver;

// .log files older than 30 days are deleted, .txt files older than a day
// compressed; folders are recorded.
plan::ScanSettings settingsWithFolders() {
  plan::ScanSettings settings;
  settings.deleteTypes = {".log"};
  settings.compressTypes = {".txt"};
  settings.deleteThreshold = daysToNanoseconds(30);
  settings.compressThreshold = daysToNanoseconds(1);
  // Without this the walk records no folders and chooseEmptyFolders has nothing to pick from; a
  // test below turns it off to show that.
  settings.keepFolders = true;
  return settings;
}

plan::ScanResult walk(const fs::path& root) {
  QuietObserver quiet;
  return plan::walkTree(root.string(), settingsWithFolders(), quiet, platform::realFileSystem());
}

// Keeps the order of the chosen folders, so comparing the result with a list also checks the
// removal order. The paths come out with "/" on every system, as the expected lists spell them.
std::vector<std::string> relativePaths(const std::vector<EmptyFolder>& chosen, const fs::path& root) {
  std::vector<std::string> paths;
  for (const EmptyFolder& entry : chosen) {
    paths.push_back(fs::path(entry.folder->path()).lexically_relative(root).generic_string());
  }
  return paths;
}

// One entry of a tree: a file with its age, or (a name ending in "/") a
// folder, whose age is set after everything else is laid out.
struct Entry {
  std::string path;
  std::chrono::hours age;
};

// Works in two passes because creating an entry renews the modification time of the folder that
// holds it; a folder aged in the first pass could turn young again. A folder that appears only in
// a file's path, such as c in c/x.txt, is not aged and keeps the time of its creation.
void layOut(const fs::path& root, const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    if (entry.path.ends_with('/')) {
      // The folder may exist already: in the chain case a/b/c.log comes before a/b/, and this call
      // then changes nothing.
      fs::create_directories(root / entry.path);
    } else {
      writeFile(root / entry.path, "x");
      setAge(root / entry.path, entry.age);
    }
  }
  // Deepest folders last, so a parent's time is not touched afterwards.
  for (const Entry& entry : entries) {
    if (entry.path.ends_with('/')) setAge(root / entry.path, entry.age);
  }
}

// The delete threshold is 30 days, so old/ at 40 days is chosen and young/ at 2 days is not. Age
// matters only for a folder found empty: in the chain case c.log at 90 days is due for deletion,
// so a/b and then a are chosen although both are one day old.
TEST(ChooseEmptyFolders, TakesWhatThePlanEmptiesAndWhatStoodEmptyAndOld) {
  struct Case {
    const char* name;
    std::vector<Entry> tree;
    std::vector<std::string> patterns;
    std::vector<std::string> expected;  // in removal order
  };
  const Case cases[] = {
      {"an empty folder counts only once older than the delete threshold",
       {{"old/", 40 * kDay}, {"young/", 2 * kDay}},
       {},
       {"old"}},
      {"a chain emptied by deletions goes deepest first",
       {{"a/b/c.log", 90 * kDay}, {"a/b/", 1 * kDay}, {"a/", 1 * kDay}},
       {},
       {"a/b", "a"}},
      {"a compressed file, a young file or an odd entry keeps its folder",
       {{"c/x.txt", 90 * kDay}, {"y/young.log", 1 * kDay}, {"z/note.md", 90 * kDay}},
       {},
       {}},
      {"one deleted file of two keeps the folder",
       {{"m/old.log", 90 * kDay}, {"m/new.log", 1 * kDay}},
       {},
       {}},
      {"an emptied subfolder beside a kept file leaves the parent",
       {{"p/keep.md", 90 * kDay}, {"p/q/old.log", 90 * kDay}},
       {},
       {"p/q"}},
      {"a young empty folder keeps its parent",
       {{"r/gone.log", 90 * kDay}, {"r/s/", 1 * kDay}},
       {},
       {}},
      {"an excluded folder is kept, and so is the folder around it",
       {{"hold/2024/", 400 * kDay}, {"hold/", 400 * kDay}, {"other/", 400 * kDay}},
       {"hold/**"},
       {"other"}},
      {"a pattern matching a folder by name keeps it",
       {{"keep.d/", 400 * kDay}, {"plain/", 400 * kDay}},
       {"**/*.d"},
       {"plain"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    layOut(dir.path(), c.tree);
    // The walk takes no patterns, so it sees the excluded folders like the others; only the rules
    // passed to chooseEmptyFolders keep them out.
    const plan::ScanResult scanned = walk(dir.path());
    const auto exclusions = plan::Exclusions::parse(c.patterns);
    ASSERT_TRUE(exclusions);
    // The rules hold a pointer to the parsed exclusions, which must therefore live until
    // chooseEmptyFolders returns.
    const EmptyFolderRules rules{.exclusions = &*exclusions,
                                 .deleteThreshold = daysToNanoseconds(30)};
    EXPECT_EQ(relativePaths(chooseEmptyFolders(scanned.folders, scanned.plan, rules), dir.path()), c.expected);
  }
}

TEST(ChooseEmptyFolders, NeverTheLogsDirectoryAndNothingWhenTheWalkKeepsNoFolders) {
  TempDir dir;
  fs::create_directories(dir / "logs");
  writeFile(dir / "logs" / "old.log", "x");
  setAge(dir / "logs" / "old.log", 90 * kDay);
  // Comes after the file is written, which would renew the folder's time. The logs directory now
  // has both reasons to be chosen: its one file is due for deletion and it is 90 days old.
  setAge(dir / "logs", 90 * kDay);
  const plan::ScanResult scanned = walk(dir / "logs");
  EXPECT_TRUE(scanned.folders.empty()) << "the top is never recorded";
  // A zero threshold rules out age as the reason for the empty result.
  const EmptyFolderRules rules{.deleteThreshold = 0};
  EXPECT_TRUE(chooseEmptyFolders(scanned.folders, scanned.plan, rules).empty());

  // Gives the walk a subfolder it could record, so the empty list below can come only from
  // keepFolders being off.
  fs::create_directories(dir / "logs" / "sub");
  plan::ScanSettings off = settingsWithFolders();
  off.keepFolders = false;
  QuietObserver quiet;
  EXPECT_TRUE(plan::walkTree((dir / "logs").string(), off, quiet, platform::realFileSystem()).folders.empty());
}

// The real file system, with removeDirectory failing for one name.
class FailingRemoval final : public testing::ForwardingFileSystem {
 public:
  explicit FailingRemoval(std::string name) : name_(std::move(name)) {}
  platform::SysStatus removeDirectory(const platform::Place& at) override {
    // Compares the entry's own name, not its path, so a folder of this name fails at whatever
    // depth it lies; other names reach the real file system.
    if (at.name == name_) return std::unexpected(tez::testing::kAccessDenied);
    return ForwardingFileSystem::removeDirectory(at);
  }

 private:
  std::string name_;
};

// Each test calls choose(), then remove() on what it returned. Changes made to the tree between
// the two calls stand for what happens after the scan.
class RemoveEmptyFoldersTest : public ::testing::Test {
 protected:
  // Keeps colour codes out of the captured text, which the tests compare as plain strings.
  void SetUp() override { console::setColorEnabled(false); }

  // Walks the tree and chooses with a zero threshold: every empty folder.
  std::vector<EmptyFolder> choose() {
    scanned_ = walk(dir_.path());
    // Folders the tests have just created count at once, so none has to be aged.
    const EmptyFolderRules rules{.deleteThreshold = 0};
    return chooseEmptyFolders(scanned_.folders, scanned_.plan, rules);
  }

  FolderRemovals remove(const std::vector<EmptyFolder>& chosen, platform::FileSystem& fs, std::string* console) {
    // Capturing starts before the removal and ends after it, so *console gets just what
    // removeEmptyFolders printed; console must not be null.
    OutputCapture out(StdStream::out);
    FolderRemovals removals = removeEmptyFolders(chosen, fs);
    *console = out.finish();
    return removals;
  }

  TempDir dir_;
  // Kept in the fixture rather than in choose(), so the walk's folders and plan are still alive
  // while remove() runs.
  plan::ScanResult scanned_;
};

TEST_F(RemoveEmptyFoldersTest, RemovesEachAndSaysSo) {
  fs::create_directories(dir_ / "a" / "b");
  fs::create_directories(dir_ / "c");
  const auto chosen = choose();
  // The three are a/b, a and c: a counts because the only thing in it is itself chosen.
  ASSERT_EQ(chosen.size(), 3u);
  std::string console;
  const FolderRemovals removals = remove(chosen, platform::realFileSystem(), &console);
  EXPECT_EQ(removals.removed, 3);
  EXPECT_TRUE(removals.failures.empty());
  EXPECT_FALSE(fs::exists(dir_ / "a"));
  EXPECT_FALSE(fs::exists(dir_ / "c"));
  EXPECT_TRUE(fs::exists(dir_.path())) << "the logs directory stays";
  EXPECT_NE(console.find("Removed empty folder: " + (dir_ / "a" / "b").string() + "\n"), std::string::npos)
      << console;
}

TEST_F(RemoveEmptyFoldersTest, AFolderThatChangedSinceTheScanIsLeft) {
  struct Case {
    const char* name;
    // Runs between choosing and removing, on a folder that was empty when chosen.
    std::function<void(const fs::path&)> change;
    bool failure;  // reported as an error, or left without a word
  };
  const Case cases[] = {
      {"a file arrived", [](const fs::path& f) { writeFile(f / "new.log", "x"); }, false},
      {"already gone", [](const fs::path& f) { fs::remove(f); }, false},
      {"replaced by another folder",
       [](const fs::path& f) {
         // Moved rather than deleted: while the walked folder still exists, the new one cannot be
         // given its identity by the file system.
         fs::rename(f, f.parent_path() / "moved");
         fs::create_directories(f);
       },
       true},
#ifndef _WIN32  // Wine makes no links
      {"replaced by a link",
       [](const fs::path& f) {
         fs::rename(f, f.parent_path() / "moved");
         // The link leads to the very folder that was walked, so a check that followed it would
         // find nothing changed; the case expects a failure all the same.
         fs::create_directory_symlink(f.parent_path() / "moved", f);
       },
       true},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what a replacing case left behind; a leftover "moved" would be a second empty folder
    // and break the count of one below.
    fs::remove_all(dir_ / "moved");
    fs::create_directories(dir_ / "sub");
    const auto chosen = choose();
    ASSERT_EQ(chosen.size(), 1u);
    c.change(dir_ / "sub");
    std::string console;
    const FolderRemovals removals = remove(chosen, platform::realFileSystem(), &console);
    EXPECT_EQ(removals.removed, 0);
    if (c.failure) {
      ASSERT_EQ(removals.failures.size(), 1u);
      EXPECT_EQ(removals.failures[0].path, (dir_ / "sub").string());
      EXPECT_NE(removals.failures[0].cause.find("folder changed since the scan"), std::string::npos)
          << removals.failures[0].cause;
      EXPECT_TRUE(fs::exists(dir_ / "moved")) << "the walked folder, elsewhere now, is untouched";
    } else {
      EXPECT_TRUE(removals.failures.empty());
      // The quiet cases must leave no trace on the console either, not just no failure.
      EXPECT_EQ(console, "");
    }
    // Removes the arrived file along with the folder, or just the link where one stands in its
    // place, so the next case starts from a new empty folder.
    fs::remove_all(dir_ / "sub");
  }
}

TEST_F(RemoveEmptyFoldersTest, AFailureIsReportedWithItsCauseAndTheRestGoOn) {
  fs::create_directories(dir_ / "locked");
  fs::create_directories(dir_ / "plain");
  const auto chosen = choose();
  FailingRemoval failing("locked");
  std::string console;
  const FolderRemovals removals = remove(chosen, failing, &console);
  // One removal and one failure are expected whichever of the two folders comes first.
  EXPECT_EQ(removals.removed, 1);
  EXPECT_FALSE(fs::exists(dir_ / "plain"));
  ASSERT_EQ(removals.failures.size(), 1u);
  EXPECT_EQ(removals.failures[0].path, (dir_ / "locked").string());
  EXPECT_NE(removals.failures[0].cause.find(testing::withFaultTexts("Permission denied")), std::string::npos)
      << removals.failures[0].cause;
  // The failure is told twice: in the returned list, with its cause, and on standard output.
  EXPECT_NE(console.find("Error removing empty folder " + (dir_ / "locked").string()), std::string::npos) << console;
}

}  // namespace
}  // namespace tez::execute
