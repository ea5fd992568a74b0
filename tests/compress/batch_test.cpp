// SPDX-License-Identifier: Apache-2.0
// Compression in batches: copies are written as files are added and made
// durable, published and their sources removed only when the batch settles.
// What happens to one file between the two steps must never cost another
// file, nor the file itself, a byte.
#include "compress/batch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "compress/temporaries.h"
#include "compress_testing.h"
#include "fault_injecting_fs.h"
#include "support/fault_codes.h"
#include "support/temp_dir.h"

namespace tez::compress {
namespace {

using testing::FaultInjectingFileSystem;
using testing::TempDir;
using testing::noWaiting;
using testing::decompressWithTool;
using testing::hiddenNames;
using testing::logText;
using testing::readFile;
using testing::writeFile;


struct Method {
  const char* name;
  const char* tool;
  const char* extension;
};
constexpr Method kMethods[] = {{"gzip", "gzip", ".gz"}, {"zstd", "zstd", ".zst"}, {"lz4", "lz4", ".lz4"}};

class Batch : public ::testing::Test {
 protected:
  // Lays out n log files named f0.log, f1.log, ... and returns their paths.
  std::vector<std::string> layFiles(int n) {
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) {
      const auto path = dir_ / ("f" + std::to_string(i) + ".log");
      writeFile(path, logText(3000 + static_cast<std::size_t>(i) * 700, static_cast<unsigned>(i)));
      paths.push_back(path.string());
    }
    return paths;
  }

  TempDir dir_;
  FaultInjectingFileSystem fs_;
};

// Nothing is published before the batch settles; then every copy is there,
// decodes to its source, and every source is gone, in the order added.
TEST_F(Batch, PublishesEveryCopyOnlyWhenItSettles) {
  for (const Method& method : kMethods) {
    SCOPED_TRACE(method.name);
    TempDir dir;
    std::vector<std::string> paths;
    std::vector<std::string> contents;
    for (int i = 0; i < 5; ++i) {
      const auto path = dir / ("f" + std::to_string(i) + ".log");
      contents.push_back(logText(2000 + static_cast<std::size_t>(i) * 999, static_cast<unsigned>(i)));
      writeFile(path, contents.back());
      paths.push_back(path.string());
    }
    CompressionBatch batch(method.name, 1, {}, fs_, noWaiting());
    for (const auto& path : paths) batch.add(path);
    EXPECT_EQ(batch.size(), paths.size());
    for (const auto& path : paths) {
      EXPECT_TRUE(std::filesystem::exists(path));
      EXPECT_FALSE(std::filesystem::exists(path + method.extension)) << "published before the batch settled";
    }
    EXPECT_EQ(hiddenNames(dir.path()).size(), paths.size());
    EXPECT_EQ(inProgressTemporaryCount(), static_cast<int>(paths.size())) << "a forced exit must find them";

    const std::vector<CompressOutcome> outcomes = batch.settle();
    EXPECT_TRUE(batch.empty());
    ASSERT_EQ(outcomes.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      ASSERT_TRUE(outcomes[i].status) << outcomes[i].status.error().text();
      EXPECT_EQ(outcomes[i].outputPath, paths[i] + method.extension);
      EXPECT_FALSE(std::filesystem::exists(paths[i]));
      EXPECT_EQ(decompressWithTool(method.tool, outcomes[i].outputPath), contents[i]);
    }
    EXPECT_TRUE(hiddenNames(dir.path()).empty());
    EXPECT_EQ(inProgressTemporaryCount(), 0);
  }
}

// A file appended to after its copy was made, a file that vanished before
// it, and a copy that cannot be made durable: each fails alone, keeps its
// source as it is and leaves nothing under its output name; the rest of
// the batch is done. Where the file system orders metadata after data the
// copies' data is waited for and one sync made; elsewhere each is synced.
TEST_F(Batch, AFailureCostsOnlyItsOwnFile) {
  struct Case {
    const char* name;
    platform::DurabilityOrder order;
    FaultInjectingFileSystem::Fault FaultInjectingFileSystem::*fault;  // fails for the fourth copy (f3)
  };
  const Case cases[] = {
      {"sync of each copy", platform::DurabilityOrder::unknown, &FaultInjectingFileSystem::failSync},
      {"write-out waited for, one sync", platform::DurabilityOrder::dataBeforeMetadata,
       &FaultInjectingFileSystem::failWaitForWriteback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) {
      const auto path = dir / ("f" + std::to_string(i) + ".log");
      writeFile(path, logText(3000 + static_cast<std::size_t>(i) * 700, static_cast<unsigned>(i)));
      paths.push_back(path.string());
    }
    const std::string missing = (dir / "missing.log").string();
    fs_.disarmAll();
    fs_.order = c.order;
    CompressionBatch batch("gzip", 6, {}, fs_, noWaiting());
    batch.add(paths[0]);
    batch.add(paths[1]);
    batch.add(missing);
    batch.add(paths[2]);
    batch.add(paths[3]);
    batch.add(paths[4]);
    // A writer adds a line to f1 between its compression and the settling.
    const std::string grown = readFile(paths[1]) + "one more line\n";
    writeFile(paths[1], grown);
    // The disk is gone for the fourth copy (f3).
    fs_.*c.fault = {.error = testing::kIoError, .fromCall = 4, .times = 1};

    const std::vector<CompressOutcome> outcomes = batch.settle();
    ASSERT_EQ(outcomes.size(), 6u);
    EXPECT_TRUE(outcomes[0].status);
    ASSERT_FALSE(outcomes[1].status);
    EXPECT_EQ(outcomes[1].status.error().text(), "compression failed: source changed during compression");
    ASSERT_FALSE(outcomes[2].status);
    EXPECT_EQ(outcomes[2].status.error().text(),
              testing::withFaultTexts("failed to open source file: " + missing + ": No such file or directory"));
    EXPECT_TRUE(outcomes[3].status);
    ASSERT_FALSE(outcomes[4].status);
    EXPECT_EQ(outcomes[4].status.error().text(),
              testing::withFaultTexts("failed to finalize compression: " + paths[3] + ".gz: Input/output error"));
    EXPECT_TRUE(outcomes[5].status);

    EXPECT_EQ(readFile(paths[1]), grown);
    EXPECT_FALSE(std::filesystem::exists(paths[1] + ".gz"));
    EXPECT_TRUE(std::filesystem::exists(paths[3]));
    EXPECT_FALSE(std::filesystem::exists(paths[3] + ".gz"));
    for (const int done : {0, 2, 4}) {
      EXPECT_FALSE(std::filesystem::exists(paths[static_cast<std::size_t>(done)]));
      EXPECT_TRUE(std::filesystem::exists(paths[static_cast<std::size_t>(done)] + ".gz"));
    }
    EXPECT_TRUE(hiddenNames(dir.path()).empty());
    EXPECT_EQ(inProgressTemporaryCount(), 0);
  }
}

// Where one sync stands for the whole batch (after the write-out of each
// copy was waited for, or of the whole file system), its failure leaves no
// copy known to be on disk: none is published and every source stays.
TEST_F(Batch, AFailedCommonSyncPublishesNothing) {
  struct Case {
    const char* name;
    platform::DurabilityOrder order;
    FaultInjectingFileSystem::Fault FaultInjectingFileSystem::*fault;
  };
  const Case cases[] = {
      {"one fsync", platform::DurabilityOrder::dataBeforeMetadata, &FaultInjectingFileSystem::failSync},
      {"one syncfs", platform::DurabilityOrder::localUnordered, &FaultInjectingFileSystem::failSyncFileSystem},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> paths = layFiles(3);
    std::vector<std::string> before;
    for (const auto& path : paths) before.push_back(readFile(path));
    fs_.disarmAll();
    fs_.order = c.order;
    CompressionBatch batch("zstd", 3, {}, fs_, noWaiting());
    for (const auto& path : paths) batch.add(path);
    fs_.*c.fault = {.error = testing::kIoError};
    const std::vector<CompressOutcome> outcomes = batch.settle();
    ASSERT_EQ(outcomes.size(), paths.size());
    EXPECT_EQ((fs_.*c.fault).calls, 1) << "one sync for the batch";
    EXPECT_EQ(fs_.failSync.calls + fs_.failSyncFileSystem.calls, 1) << "and no other";
    for (std::size_t i = 0; i < paths.size(); ++i) {
      ASSERT_FALSE(outcomes[i].status);
      EXPECT_EQ(outcomes[i].status.error().text(),
                testing::withFaultTexts("failed to finalize compression: " + paths[2] + ".zst: Input/output error"));
      EXPECT_EQ(readFile(paths[i]), before[i]);
      EXPECT_FALSE(std::filesystem::exists(paths[i] + ".zst"));
    }
    EXPECT_TRUE(hiddenNames(dir_.path()).empty());
  }
}

// Notes, in order, each publication, each sync of a whole file system or
// of a folder, each source set aside under its private name on its way
// out ("hide") and each removal; repeats are counted ("publish*4").
class SyncTrail : public FaultInjectingFileSystem {
 public:
  std::string trail() const {
    std::string text;
    for (std::size_t i = 0; i < events_.size();) {
      std::size_t n = 1;
      while (i + n < events_.size() && events_[i + n] == events_[i]) ++n;
      text += (text.empty() ? "" : " ") + events_[i] + (n > 1 ? "*" + std::to_string(n) : "");
      i += n;
    }
    return text;
  }
  platform::SysStatus syncFileSystem(int fd) override {
    events_.push_back("filesystem");
    return FaultInjectingFileSystem::syncFileSystem(fd);
  }
  platform::SysStatus syncDirectory(const platform::DirectoryHandle& folder) override {
    events_.push_back("folder");
    return FaultInjectingFileSystem::syncDirectory(folder);
  }
  platform::SysStatus publishNoReplace(const platform::Place& from, const platform::Place& to) override {
    events_.push_back(to.name.ends_with(".deleting") ? "hide" : "publish");
    return FaultInjectingFileSystem::publishNoReplace(from, to);
  }
  platform::SysStatus unlink(const platform::Place& at) override {
    events_.push_back("remove");
    return FaultInjectingFileSystem::unlink(at);
  }

 private:
  std::vector<std::string> events_;
};

// Two log files in each of `folders` folders d0, d1, ..., reached through
// a handle of their folder or by plain path.
std::vector<CompressSource> filesInFolders(const TempDir& dir, int folders, bool throughHandles) {
  std::vector<CompressSource> sources;
  for (int f = 0; f < folders; ++f) {
    const auto folder = dir / ("d" + std::to_string(f));
    writeFile(folder / "a.log", logText(4000, 1));
    writeFile(folder / "b.log", logText(5000, 2));
    auto handle = platform::realFileSystem().openDirectory(folder.string());
    EXPECT_TRUE(handle);
    for (const char* name : {"a.log", "b.log"}) {
      const std::string shown = (folder / name).string();
      sources.push_back(throughHandles ? CompressSource(platform::Place(*handle, name), shown, std::nullopt)
                                       : CompressSource(shown));
    }
  }
  return sources;
}

// No source goes before the names of the published copies are on disk:
// where the file system keeps no order, after one sync of each folder that
// received a copy (or, on a local one, one sync of the whole file system
// when that costs less); where a journal commits in order the single sync
// before publishing is all.
TEST(BatchNames, AreDurableBeforeAnySourceIsRemoved) {
  struct Case {
    const char* name;
    platform::DurabilityOrder order;
    int folders;
    bool throughHandles;
    const char* trail;
  };
  const Case cases[] = {
      {"journal", platform::DurabilityOrder::dataBeforeMetadata, 2, true, "publish*4 hide*4 remove*4"},
      {"unordered, one folder", platform::DurabilityOrder::localUnordered, 1, true,
       "filesystem publish*2 folder hide*2 remove*2"},
#ifndef _WIN32  // a sync of the whole file system through a folder: Linux's syncfs
      {"unordered, three folders", platform::DurabilityOrder::localUnordered, 3, true,
       "filesystem publish*6 filesystem hide*6 remove*6"},
#endif
      {"unknown, two folders", platform::DurabilityOrder::unknown, 2, true, "publish*4 folder*2 hide*4 remove*4"},
      // A source named by a plain path is set aside and removed on its own.
      {"unknown, plain paths", platform::DurabilityOrder::unknown, 2, false,
       "publish*4 folder*2 hide remove hide remove hide remove hide remove"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::vector<CompressSource> sources = filesInFolders(dir, c.folders, c.throughHandles);
    SyncTrail fs;
    fs.order = c.order;
    CompressionBatch batch("gzip", 6, {}, fs, noWaiting());
    for (const CompressSource& source : sources) batch.add(source);
    for (const CompressOutcome& outcome : batch.settle()) {
      EXPECT_TRUE(outcome.status) << outcome.status.error().text();
    }
    EXPECT_EQ(fs.trail(), c.trail);
  }
}

// A folder whose names cannot be made durable keeps every source of the
// batch, in every folder, with the folder and the cause in each failure;
// the copies stay published, and the next batch finds them complete and
// removes the sources.
TEST(BatchNames, AFailedFolderSyncKeepsEverySource) {
  struct Case {
    const char* name;
    platform::DurabilityOrder order;
    int folders;
    FaultInjectingFileSystem::Fault fault;
    FaultInjectingFileSystem::Fault FaultInjectingFileSystem::*which;
    const char* folder;  // the one named
  };
  const Case cases[] = {
      {"second folder of two", platform::DurabilityOrder::unknown, 2, {.error = testing::kIoError, .fromCall = 2},
       &FaultInjectingFileSystem::failSyncDirectory, "d1"},
      {"the one folder", platform::DurabilityOrder::localUnordered, 1, {.error = testing::kIoError},
       &FaultInjectingFileSystem::failSyncDirectory, "d0"},
      // The first syncfs makes the copies durable; the second their names.
      {"the file system", platform::DurabilityOrder::localUnordered, 3, {.error = testing::kIoError, .fromCall = 2},
       &FaultInjectingFileSystem::failSyncFileSystem, "d0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::vector<CompressSource> sources = filesInFolders(dir, c.folders, true);
    std::vector<std::string> before;
    for (const CompressSource& source : sources) before.push_back(readFile(source.shown));
    FaultInjectingFileSystem fs;
    fs.order = c.order;
    fs.*c.which = c.fault;
    {
      CompressionBatch batch("gzip", 6, {}, fs, noWaiting());
      for (const CompressSource& source : sources) batch.add(source);
      const std::vector<CompressOutcome> outcomes = batch.settle();
      ASSERT_EQ(outcomes.size(), sources.size());
      for (std::size_t i = 0; i < sources.size(); ++i) {
        ASSERT_FALSE(outcomes[i].status);
        EXPECT_EQ(outcomes[i].status.error().text(),
                  testing::withFaultTexts(
                      "Compression succeeded but source removal failed: could not make the new names durable: " +
                      (dir / c.folder).string() + ": Input/output error"));
        EXPECT_EQ(readFile(sources[i].shown), before[i]);
        EXPECT_EQ(decompressWithTool("gzip", sources[i].shown + ".gz"), before[i]);
      }
    }
    fs.disarmAll();
    CompressionBatch again("gzip", 6, {}, fs, noWaiting());
    for (const CompressSource& source : sources) again.add(source);
    const std::vector<CompressOutcome> finished = again.settle();
    for (std::size_t i = 0; i < sources.size(); ++i) {
      EXPECT_TRUE(finished[i].status) << finished[i].status.error().text();
      EXPECT_FALSE(std::filesystem::exists(sources[i].shown));
      EXPECT_EQ(decompressWithTool("gzip", sources[i].shown + ".gz"), before[i]);
    }
  }
}

// A batch dropped without settling (the worker met an exception) removes
// its temporary files and touches no source.
TEST_F(Batch, DroppedUnsettledLeavesTheSourcesAlone) {
  const std::vector<std::string> paths = layFiles(3);
  std::vector<std::string> before;
  for (const auto& path : paths) before.push_back(readFile(path));
  {
    CompressionBatch batch("zstd", 3, {}, fs_, noWaiting());
    for (const auto& path : paths) batch.add(path);
    EXPECT_EQ(hiddenNames(dir_.path()).size(), 3u);
  }
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(readFile(paths[i]), before[i]);
  EXPECT_TRUE(hiddenNames(dir_.path()).empty());
  EXPECT_EQ(inProgressTemporaryCount(), 0);
}

// The batch asks to be settled at its file count, its bytes of sources or
// its number of folders, whichever comes first.
TEST_F(Batch, IsFullAtEitherLimit) {
  struct Case {
    const char* name;
    CompressionBatch::Limits limits;
    int fullAfter;  // files of 3,000 + 700 i bytes added
  };
  const Case cases[] = {
      {"by count", {.files = 3, .sourceBytes = 1 << 30}, 3},
      {"by bytes", {.files = 100, .sourceBytes = 3000 + 3700 + 4400}, 3},
      {"one file", {.files = 1, .sourceBytes = 1 << 30}, 1},
      {"by folders", {.files = 100, .sourceBytes = 1 << 30, .folders = 3}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CompressionBatch batch("lz4", 0, c.limits, fs_, noWaiting());
    for (int i = 0; i < c.fullAfter; ++i) {
      EXPECT_FALSE(batch.full()) << "after " << i << " files";
      // Each file in a folder of its own, reached through its handle.
      const auto folder = dir / ("d" + std::to_string(i));
      const auto path = folder / ("f" + std::to_string(i) + ".log");
      writeFile(path, logText(3000 + static_cast<std::size_t>(i) * 700));
      auto handle = platform::realFileSystem().openDirectory(folder.string());
      ASSERT_TRUE(handle);
      batch.add(CompressSource(platform::Place(*handle, path.filename().string()), path.string(), std::nullopt));
    }
    EXPECT_TRUE(batch.full());
    batch.settle();
    EXPECT_FALSE(batch.full());
  }
}

}  // namespace
}  // namespace tez::compress

namespace tez::compress {
namespace {

// A source the volume will not move under a private name is removed under
// its own name only after the same writer check: a writer that came after
// the copy was made, or a table that cannot vouch for the file, keeps it
// beside its published copy. No attribute keeps it, so nothing short-cuts
// the check.
TEST(BatchRemoval, ASourceThatCannotBeMovedAsideIsStillCheckedForWriters) {
  struct NoPrivateNames final : public FaultInjectingFileSystem {
    int refusal = 0;
    platform::WriterCheck holdAgainstWriters(int) override { return platform::WriterCheck::unknown; }
    platform::SysStatus publishNoReplace(const platform::Place& from, const platform::Place& to) override {
      if (to.name.ends_with(".deleting")) return std::unexpected(refusal);
      return FaultInjectingFileSystem::publishNoReplace(from, to);
    }
  };
  struct Case {
    const char* name;
    WriterFinding atRemoval;
    const char* kept;  // after the source's path, or nothing when removed
  };
  const Case cases[] = {
      {"no writer", {}, nullptr},
      {"a writer came", {WriterVerdict::held, "pid 42, nginx"}, ": open for writing by another program (pid 42, nginx)"},
      {"cannot tell", {WriterVerdict::cannotTell, "process 7 could not be read"},
       ": cannot tell whether another program writes it: process 7 could not be read"},
  };
  for (const int refusal : {EILSEQ, ENOSPC, ENAMETOOLONG, EXDEV, EINVAL}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(refusal) + ", " + c.name);
      TempDir dir;
      const auto file = dir / "app.log";
      writeFile(file, logText(4000, 1));
      NoPrivateNames faulty;
      faulty.refusal = refusal;
      CompressSource source(file.string());
      int asked = 0;
      // The copy is made while no writer is seen; the removal asks again.
      source.openForWriting = [&](const platform::FileStatus&) { return asked++ == 0 ? WriterFinding{} : c.atRemoval; };
      CompressionBatch batch("gzip", 6, {}, faulty, noWaiting());
      batch.add(source);
      const std::vector<CompressOutcome> outcomes = batch.settle();
      ASSERT_EQ(outcomes.size(), 1u);
      EXPECT_EQ(asked, 2);
      EXPECT_TRUE(std::filesystem::exists(file.string() + ".gz"));
      if (c.kept == nullptr) {
        EXPECT_TRUE(outcomes[0].status) << outcomes[0].status.error().text();
        EXPECT_FALSE(std::filesystem::exists(file));
      } else {
        ASSERT_FALSE(outcomes[0].status);
        EXPECT_EQ(outcomes[0].status.error().text(),
                  "Compression succeeded but source removal failed: " + file.string() + c.kept);
        EXPECT_EQ(readFile(file), logText(4000, 1));
      }
      EXPECT_TRUE(hiddenNames(dir.path()).empty());
    }
  }
}

// A batch asks each volume once what it promises of its write order, and
// where it then syncs the whole file system it starts no copy's write-out
// early: the sync writes them all. Every copy is still on disk before its
// source goes (the syncs' trail), and decodes to its source.
TEST(BatchWriteOut, StartsEarlyOnlyWhereNoWholeSyncFollows) {
  struct Counting final : public FaultInjectingFileSystem {
    int starts = 0;
    int asked = 0;
    int wholeSyncs = 0;
    void startWriteback(int fd) override {
      ++starts;
      FaultInjectingFileSystem::startWriteback(fd);
    }
    platform::DurabilityOrder durabilityOrder(int fd) override {
      ++asked;
      return FaultInjectingFileSystem::durabilityOrder(fd);
    }
    platform::SysStatus syncFileSystem(int fd) override {
      ++wholeSyncs;
      return FaultInjectingFileSystem::syncFileSystem(fd);
    }
  };
  struct Case {
    const char* name;
    platform::DurabilityOrder order;
    int startsPerBatch[2];
    int asked;
  };
  const Case cases[] = {
      {"unordered", platform::DurabilityOrder::localUnordered, {3, 0}, 1},
      {"journal", platform::DurabilityOrder::dataBeforeMetadata, {3, 3}, 1},
      // An order that could not be told is asked again.
      {"unknown", platform::DurabilityOrder::unknown, {3, 3}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Counting fs;
    fs.order = c.order;
    CompressionBatch batch("gzip", 6, {}, fs, noWaiting());
    for (int round = 0; round < 2; ++round) {
      TempDir dir;
      auto handle = platform::realFileSystem().openDirectory(dir.path().string());
      ASSERT_TRUE(handle);
      std::vector<std::string> contents;
      fs.starts = 0;
      fs.wholeSyncs = 0;
      for (int i = 0; i < 3; ++i) {
        const std::string name = "f" + std::to_string(i) + ".log";
        contents.push_back(logText(3000 + static_cast<std::size_t>(i) * 500, static_cast<unsigned>(i + round)));
        writeFile(dir / name, contents.back());
        const platform::Place at(*handle, name);
        const auto seen = platform::realFileSystem().lstat(at);
        ASSERT_TRUE(seen);
        batch.add(CompressSource(at, (dir / name).string(), *seen));
      }
      EXPECT_EQ(fs.starts, c.startsPerBatch[round]);
      for (const CompressOutcome& outcome : batch.settle()) {
        EXPECT_TRUE(outcome.status) << outcome.status.error().text();
      }
      // The copies' sync; one folder's names go by its own sync.
      EXPECT_EQ(fs.wholeSyncs, c.order == platform::DurabilityOrder::localUnordered ? 1 : 0);
      for (int i = 0; i < 3; ++i) {
        const auto file = dir / ("f" + std::to_string(i) + ".log");
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(decompressWithTool("gzip", file.string() + ".gz"), contents[static_cast<std::size_t>(i)]);
      }
    }
    EXPECT_EQ(fs.asked, c.asked);
  }
}

// Where its syncs are slow, a batch gathers past its count of files, up
// to its most; its bytes and folders still bound it as before.
TEST(BatchGrowth, ABatchWhoseSyncsAreSlowGathersUpToItsMost) {
  struct SlowSyncs final : public FaultInjectingFileSystem {
    platform::SysStatus syncFileSystem(int fd) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      return FaultInjectingFileSystem::syncFileSystem(fd);
    }
  };
  SlowSyncs fs;
  fs.order = platform::DurabilityOrder::localUnordered;
  TempDir dir;
  int next = 0;
  const auto addOne = [&](CompressionBatch& batch) {
    const auto path = dir / ("f" + std::to_string(next++) + ".log");
    writeFile(path, logText(2000));
    batch.add(path.string());
  };
  CompressionBatch batch("lz4", 0, {.files = 2, .sourceBytes = 1 << 30, .folders = 8, .mostFiles = 6}, fs, noWaiting());
  // No sync measured yet: the count decides.
  for (int i = 0; i < 2; ++i) addOne(batch);
  EXPECT_TRUE(batch.full());
  batch.settle();
  for (int i = 0; i < 5; ++i) {
    addOne(batch);
    EXPECT_FALSE(batch.full()) << "after " << i + 1 << " files";
  }
  addOne(batch);
  EXPECT_TRUE(batch.full()) << "at its most";
  for (const CompressOutcome& outcome : batch.settle()) EXPECT_TRUE(outcome.status) << outcome.status.error().text();
  for (int i = 0; i < next; ++i) EXPECT_TRUE(std::filesystem::exists(dir / ("f" + std::to_string(i) + ".log.lz4")));
}

}  // namespace
}  // namespace tez::compress
