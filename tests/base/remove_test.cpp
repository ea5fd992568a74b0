// SPDX-License-Identifier: Apache-2.0
// Removal with retries and its fallback rename, and the two attribute
// helpers. The waits between tries are recorded instead of slept.
#include "base/remove.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "compress/fault_injecting_fs.h"
#include "platform/system.h"
#include "support/fault_codes.h"
#include "support/other_writer.h"
#include "support/temp_dir.h"

namespace tez {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FaultInjectingFileSystem;
using testing::TempDir;

// The wait doubles from 50 ms and stays at 400 ms, 1,550 ms in all. There is one entry for each of
// the six tries, so a wait also follows the last failed try, before the rename.
const std::vector<std::chrono::milliseconds> kAllWaits = {50ms, 100ms, 200ms, 400ms, 400ms, 400ms};

// Each test starts with backup.log holding "old lines\n" in a temporary folder of its own, and
// with a file system that has no fault armed.
class RemoveFileRobust : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_ / "backup.log").string();
    testing::writeFile(path_, "old lines\n");
  }
  Status remove() { return removeFileRobust(path_, faulty_, policy_); }

  TempDir dir_;
  std::string path_;
  // Injects the armed faults, counts the calls and records the waits. The counts add up over a
  // whole test, so a loop that checks exact numbers has to start each round with a fresh one.
  FaultInjectingFileSystem faulty_;
  RemoveRetryPolicy policy_;
};

// A removal that works after failed tries: a busy file is tried again after
// each wait, a read-only one gets its write bit back within the same try,
// and a writable one is never changed between tries.
TEST_F(RemoveFileRobust, RemovedOnceATryWorks) {
  struct Case {
    const char* name;
    bool readOnly;
    // An empty Fault makes nothing fail but still counts calls, which is how the first row can
    // expect exactly one unlink.
    FaultInjectingFileSystem::Fault unlink;
    std::vector<std::chrono::milliseconds> waits;
    int unlinkCalls;
    int chmodCalls;
  };
  // For "busy twice", unlink calls 1 and 2 fail with EBUSY, the waits are 50 and 100 ms, and call
  // 3 succeeds: three unlinks, no chmod. For "read-only", the denied first unlink leads to one
  // chmod and a second unlink with no wait between them.
  const Case cases[] = {
      {"first try, without waiting", false, {}, {}, 1, 0},
      {"busy once", false, {.error = EBUSY, .fromCall = 1, .times = 1}, {50ms}, 2, 0},
      {"busy twice", false, {.error = EBUSY, .fromCall = 1, .times = 2}, {50ms, 100ms}, 3, 0},
      {"read-only", true, {.error = tez::testing::kAccessDenied, .fromCall = 1, .times = 1}, {}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The round before removed the file, so it is laid out again.
    testing::writeFile(path_, "old lines\n");
    if (c.readOnly) {
      fs::permissions(path_, fs::perms(0444));
    }
    faulty_ = FaultInjectingFileSystem{};
    faulty_.failUnlink = c.unlink;
    faulty_.waits.clear();
    ASSERT_TRUE(remove());
    EXPECT_FALSE(fs::exists(path_));
    // Success alone would not tell a deletion from a file set aside, so the pending name must be
    // absent too.
    EXPECT_FALSE(fs::exists(path_ + ".pending-delete"));
    EXPECT_EQ(faulty_.waits, c.waits);
    EXPECT_EQ(faulty_.failUnlink.calls, c.unlinkCalls);
    EXPECT_EQ(faulty_.failChmod.calls, c.chmodCalls);
  }
}

TEST_F(RemoveFileRobust, FileThatCannotBeDeletedIsSetAsideAfterEveryWait) {
  // The pending name is already taken, so the fallback rename has to replace what is there instead
  // of failing on it.
  testing::writeFile(path_ + ".pending-delete", "an older one\n");
  faulty_.failUnlink = {.error = EBUSY};
  // Setting the file aside counts as success: its own name is free again, although its bytes still
  // exist under the pending name.
  ASSERT_TRUE(remove());
  EXPECT_EQ(faulty_.waits, kAllWaits);
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_EQ(testing::readFile(path_ + ".pending-delete"), "old lines\n") << "replaces the older one";
}

TEST_F(RemoveFileRobust, MissingFileFailsAfterEveryTryAndTheRename) {
  // No fault is armed here: the missing file itself makes the unlinks and the rename fail. ENOENT
  // gets no shortcut, so all six tries and their waits are still made.
  fs::remove(path_);
  const Status result = remove();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "failed to delete and rename to pending: " + path_ + ": " + platform::errorText(ENOENT));
  EXPECT_EQ(result.error().sysErrno(), ENOENT);
  EXPECT_EQ(faulty_.waits, kAllWaits);
  EXPECT_EQ(faulty_.failUnlink.calls, 6);
}

// An attribute that forbids the removal never clears by waiting: the
// attempt ends at the first refusal, naming the file and the attribute,
// with no waits and no rename aside. Without one the tries go on.
TEST(RemoveFileRobustAttributes, AnAttributeThatForbidsRemovalEndsTheAttemptAtOnce) {
  struct Marked final : public FaultInjectingFileSystem {
    platform::RemovalProtection protection = platform::RemovalProtection::none;
    platform::SysResult<platform::RemovalProtection> removalProtection(int) override { return protection; }
  };
  struct Case {
    const char* name;
    platform::RemovalProtection protection;
    int refusal;
    const char* says;  // after the path; nullptr: the tries go on
  };
  const Case cases[] = {
      {"append-only", platform::RemovalProtection::appendOnly, EPERM, " cannot be removed: the file is append-only"},
      {"immutable", platform::RemovalProtection::immutable, EPERM, " cannot be removed: the file is immutable"},
      {"immutable, refused as access", platform::RemovalProtection::immutable, EACCES,
       " cannot be removed: the file is immutable"},
      {"no attribute", platform::RemovalProtection::none, EPERM, nullptr},
      {"an attribute, but a busy file", platform::RemovalProtection::immutable, EBUSY, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = (dir / "app.log").string();
    testing::writeFile(path, "lines\n");
    Marked fs;
    fs.protection = c.protection;
    fs.failUnlink = {.error = c.refusal};
    fs.failRename = {.error = c.refusal};
    const Status result = removeFileRobust(path, fs, RemoveRetryPolicy{});
    ASSERT_FALSE(result);
    EXPECT_EQ(testing::readFile(path), "lines\n");
    if (c.says != nullptr) {
      EXPECT_EQ(result.error().text(), path + c.says);
      EXPECT_TRUE(fs.waits.empty());
      EXPECT_EQ(fs.failUnlink.calls, 1);
      EXPECT_EQ(fs.failRename.calls, 0) << "no rename aside";
    } else {
      EXPECT_EQ(fs.waits, kAllWaits);
      EXPECT_EQ(fs.failRename.calls, 1);
    }
  }
}

TEST_F(RemoveFileRobust, AFileThatStaysKeepsItsReadOnlyMark) {
  fs::permissions(path_, fs::perms(0444));
  // Both steps must fail for the file to stay. With only the unlink denied, the rename would set
  // it aside and the removal would succeed.
  faulty_.failUnlink = {.error = tez::testing::kAccessDenied};
  faulty_.failRename = {.error = tez::testing::kAccessDenied};
  ASSERT_FALSE(remove());
  EXPECT_EQ(fs::status(path_).permissions(), fs::perms(0444)) << "the write bit lifted for a try is taken away again";
}

// With the judged file's status, a removal leaves alone whatever now
// stands at the name: another file, or the same one written to since.
TEST_F(RemoveFileRobust, OnlyTheJudgedFileUnchangedIsRemoved) {
  platform::FileSystem& real = platform::realFileSystem();
  const auto judged = real.lstat(path_);
  ASSERT_TRUE(judged);
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"replaced", [&] {
         fs::remove(path_);
         testing::writeFile(path_, "old lines\n");
       }},
      {"appended to", [&] { std::ofstream(path_, std::ios::app) << "a late line\n"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeFile(path_, "old lines\n");
    const auto before = real.lstat(path_);
    ASSERT_TRUE(before);
    c.change();
    const Status result = removeFileRobust(platform::Place(path_), path_, faulty_, policy_, &*before);
    ASSERT_FALSE(result);
    // The line that shows it names the file; the error carries the name.
    EXPECT_EQ(result.error().text(), "file changed since the scan");
    EXPECT_EQ(result.error().path(), path_);
    EXPECT_TRUE(fs::exists(path_));
    EXPECT_EQ(faulty_.failUnlink.calls, 0) << "nothing was removed";
  }
  (void)judged;
}

#ifndef _WIN32  // Wine makes no links
TEST_F(RemoveFileRobust, LinkIsRemovedNotItsTarget) {
  const std::string link = (dir_ / "link.log").string();
  fs::create_symlink(path_, link);
  ASSERT_TRUE(removeFileRobust(link, platform::realFileSystem(), RemoveRetryPolicy{}));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(testing::readFile(path_), "old lines\n");
}
#endif

// A removal together must take only the file that was judged, even when
// another program renames a fresh file over its name at the worst moment:
// just before the file is taken, or right after the last look at a name.
TEST(RemoveTogether, AFileRenamedOverTheNameAtTheLastMomentIsKept) {
  enum class Moment { beforeTheMove, afterTheLastLook };
  struct RenamedOver final : public testing::ForwardingFileSystem {
    fs::path folder;
    Moment moment = Moment::beforeTheMove;
    bool done = false;
    void renameOver() {
      if (std::exchange(done, true)) return;
      testing::writeFile(folder / "fresh", "fresh lines");
      fs::rename(folder / "fresh", folder / "old.gz");
    }
    platform::SysResult<platform::FileStatus> lstat(const platform::Place& at) override {
      auto status = real().lstat(at);
      if (moment == Moment::afterTheLastLook) renameOver();
      return status;
    }
    platform::SysStatus publishNoReplace(const platform::Place& from, const platform::Place& to) override {
      if (moment == Moment::beforeTheMove) renameOver();
      return real().publishNoReplace(from, to);
    }
  };
  for (const Moment moment : {Moment::beforeTheMove, Moment::afterTheLastLook}) {
    SCOPED_TRACE(static_cast<int>(moment));
    TempDir dir;
    testing::writeFile(dir / "old.gz", "judged");
    const auto folder = platform::realFileSystem().openDirectoryFollowingLinks(dir.path().string());
    ASSERT_TRUE(folder);
    const platform::Place places[] = {platform::Place(*folder, "old.gz")};
    const auto judged = platform::realFileSystem().lstat(places[0]);
    ASSERT_TRUE(judged);
    RenamedOver fs;
    fs.folder = dir.path();
    fs.moment = moment;
    const platform::FileStatus expected[] = {*judged};
    const std::vector<Status> results = removeTogether(places, expected, fs, [&](std::size_t) -> Status {
      return fail(changedSinceScan("old.gz"));
    });
    ASSERT_TRUE(fs.done);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(testing::readFile(dir / "old.gz"), "fresh lines");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no private name left behind";
  }
}

// Each file that changed since it was judged stays, and its failure is
// about that file: the text leaves the name to the line that shows it, the
// error carries it. One that cannot even go back says where it is kept.
TEST(RemoveTogether, EachChangedFileFailsAboutItself) {
  struct NoWayBackForD final : public testing::ForwardingFileSystem {
    platform::SysStatus publishNoReplace(const platform::Place& from, const platform::Place& to) override {
      if (to.name == "d.log" && from.name.ends_with(".deleting")) return std::unexpected(EIO);
      return real().publishNoReplace(from, to);
    }
  };
  TempDir dir;
  const std::vector<std::string> names = {"a.log", "b.log", "c.log", "d.log"};
  for (const std::string& name : names) testing::writeFile(dir / name, "judged\n");
  const auto folder = platform::realFileSystem().openDirectoryFollowingLinks(dir.path().string());
  ASSERT_TRUE(folder);
  std::vector<platform::Place> places;
  std::vector<platform::FileStatus> expected;
  std::vector<std::string> shown;
  for (const std::string& name : names) {
    places.emplace_back(*folder, name);
    expected.push_back(*platform::realFileSystem().lstat(places.back()));
    shown.push_back("top/" + name);
  }
  std::ofstream(dir / "b.log", std::ios::app | std::ios::binary) << "written since\n";
  std::ofstream(dir / "d.log", std::ios::app | std::ios::binary) << "written since\n";
  NoWayBackForD fs;
  const auto results = removeTogether(
      places, expected, fs, [](std::size_t) -> Status { return fail(std::string("alone")); }, {}, shown);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_TRUE(results[0]);
  EXPECT_TRUE(results[2]);
  ASSERT_FALSE(results[1]);
  EXPECT_EQ(results[1].error().text(), "file changed since the scan");
  EXPECT_EQ(results[1].error().path(), "top/b.log");
  EXPECT_EQ(testing::readFile(dir / "b.log"), "judged\nwritten since\n");
  ASSERT_FALSE(results[3]);
  EXPECT_EQ(results[3].error().path(), "top/d.log");
  const std::string& kept = results[3].error().text();
  EXPECT_TRUE(kept.starts_with("file changed since the scan (kept as .d.log.")) << kept;
  EXPECT_TRUE(kept.ends_with(".deleting: " + platform::errorText(EIO) + ")")) << kept;
  EXPECT_FALSE(fs::exists(dir / "a.log"));
  EXPECT_FALSE(fs::exists(dir / "c.log"));
  EXPECT_FALSE(fs::exists(dir / "d.log"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
      << "b.log, and d.log under its private name";
}

// A file another program holds open for writing is left under its name;
// where no lease can be had the table decides, and a table that cannot
// vouch for the file keeps it too.
TEST(RemoveTogether, AFileOpenForWritingIsLeftUnderItsName) {
  struct NoLeases final : public testing::ForwardingFileSystem {
    platform::WriterCheck holdAgainstWriters(int) override { return platform::WriterCheck::unknown; }
  };
  struct Case {
    const char* name;
    bool writerOpen;
    bool leases;
    WriterFinding table;
    const char* kept;  // the refusal after "shown/daemon.log: ", or nothing when removed
  };
  const WriterFinding named{WriterVerdict::held, "pid 42, nginx"};
  const WriterFinding blind{WriterVerdict::cannotTell, "process 7 could not be read"};
  const Case cases[] = {
#ifndef _WIN32  // under Wine the writer's file still reads as changed since the scan: not yet explained
      {"writer, leases", true, true, {}, "open for writing by another program"},
#endif
      {"no writer, leases", false, true, named, nullptr},
      {"no leases, the table lists it", false, false, named, "open for writing by another program (pid 42, nginx)"},
      {"no leases, the table cannot tell", false, false, blind,
       "cannot tell whether another program writes it: process 7 could not be read"},
      {"no leases, the table does not list it", false, false, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testing::writeFile(dir / "daemon.log", "line\n");
    std::optional<testing::OtherWriter> writer;
    if (c.writerOpen) writer.emplace(dir / "daemon.log");
    const auto folder = platform::realFileSystem().openDirectoryFollowingLinks(dir.path().string());
    ASSERT_TRUE(folder);
    const platform::Place places[] = {platform::Place(*folder, "daemon.log")};
    const platform::FileStatus expected[] = {*platform::realFileSystem().lstat(places[0])};
    const std::string shown[] = {"shown/daemon.log"};
    NoLeases noLeases;
    platform::FileSystem& fs = c.leases ? platform::realFileSystem() : noLeases;
    const auto results = removeTogether(
        places, expected, fs, [&](std::size_t) -> Status { return fail(std::string("alone")); },
        [&](const platform::FileStatus&) { return c.table; }, shown);
    writer.reset();
    const bool removed = c.kept == nullptr;
    EXPECT_EQ(static_cast<bool>(results[0]), removed);
    EXPECT_EQ(fs::exists(dir / "daemon.log"), !removed);
    if (!removed) {
      EXPECT_EQ(results[0].error().text(), std::string("shown/daemon.log: ") + c.kept);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), removed ? 0 : 1);
  }
}

// A file the volume will not move under a private name (a name it cannot
// store, a full overlay, a name too long, another device, no such rename)
// is judged under its own name as it would have been there: the caller's
// own removal runs only for a file no other program may be writing.
TEST(RemoveTogether, AFileThatCannotTakeItsPrivateNameIsJudgedUnderItsOwn) {
  struct RefusesPrivateNames final : public testing::ForwardingFileSystem {
    int error = 0;
    platform::SysStatus publishNoReplace(const platform::Place& from, const platform::Place& to) override {
      if (to.name.ends_with(".deleting")) return std::unexpected(error);
      return real().publishNoReplace(from, to);
    }
    platform::WriterCheck holdAgainstWriters(int) override { return platform::WriterCheck::unknown; }
  };
  struct Situation {
    const char* name;
    WriterFinding table;
    const char* kept;  // the refusal after "shown/app.log: ", or nothing when removed
  };
  const Situation situations[] = {
      {"no writer", {}, nullptr},
      {"a writer", {WriterVerdict::held, "pid 42, nginx"}, "open for writing by another program (pid 42, nginx)"},
      {"cannot tell", {WriterVerdict::cannotTell, "process 7 could not be read"},
       "cannot tell whether another program writes it: process 7 could not be read"},
  };
  for (const int error : {EILSEQ, ENOSPC, ENAMETOOLONG, EXDEV, EINVAL}) {
    for (const Situation& situation : situations) {
      SCOPED_TRACE("errno " + std::to_string(error) + ", " + situation.name);
      TempDir dir;
      testing::writeFile(dir / "app.log", "lines\n");
      const auto folder = platform::realFileSystem().openDirectoryFollowingLinks(dir.path().string());
      ASSERT_TRUE(folder);
      const platform::Place places[] = {platform::Place(*folder, "app.log")};
      const platform::FileStatus expected[] = {*platform::realFileSystem().lstat(places[0])};
      const std::string shown[] = {"shown/app.log"};
      RefusesPrivateNames fs;
      fs.error = error;
      int aloneCalls = 0;
      const auto results = removeTogether(
          places, expected, fs,
          [&](std::size_t) -> Status {
            ++aloneCalls;
            if (const auto removed = removeOnce(places[0], fs); !removed) {
              return fail(Error::fromErrno("app.log", removed.error()));
            }
            return {};
          },
          [&](const platform::FileStatus&) { return situation.table; }, shown);
      const bool removed = situation.kept == nullptr;
      EXPECT_EQ(aloneCalls, removed ? 1 : 0);
      EXPECT_EQ(static_cast<bool>(results[0]), removed);
      EXPECT_EQ(fs::exists(dir / "app.log"), !removed);
      if (!removed) {
        EXPECT_EQ(results[0].error().text(), std::string("shown/app.log: ") + situation.kept);
      }
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), removed ? 0 : 1);
    }
  }
}

// A queue of removals that fails half way never reaches the names after
// it: those files go back under their names, and each is judged there
// before the caller's own way removes it; a file another program writes
// stays. The reached ones went by their private names, and none is left
// behind.
TEST(RemoveTogether, FilesAQueueFailingHalfWayNeverReachedAreJudgedUnderTheirNames) {
  struct QueueFailsAfter final : public testing::ForwardingFileSystem {
    std::size_t reach = 0;
    std::vector<std::string> removedNames;
    platform::WriterCheck holdAgainstWriters(int) override { return platform::WriterCheck::unknown; }
    std::vector<platform::SysStatus> unlinkAll(std::span<const platform::Place> places,
                                               const RemovalCheck& mayRemove) override {
      std::vector<platform::SysStatus> results(places.size(), std::unexpected(EAGAIN));
      for (std::size_t i = 0; i < places.size() && i < reach; ++i) {
        if (!mayRemove(i)) {
          results[i] = std::unexpected(ECANCELED);
          continue;
        }
        removedNames.push_back(places[i].name);
        results[i] = real().unlink(places[i]);
      }
      return results;
    }
  };
  const std::vector<std::string> names = {"a.log", "b.log", "c.log", "d.log", "e.log"};
  for (const std::size_t reach : {std::size_t{0}, std::size_t{2}, names.size()}) {
    SCOPED_TRACE("reached " + std::to_string(reach));
    TempDir dir;
    for (const std::string& name : names) testing::writeFile(dir / name, "lines\n");
    const auto folder = platform::realFileSystem().openDirectoryFollowingLinks(dir.path().string());
    ASSERT_TRUE(folder);
    std::vector<platform::Place> places;
    std::vector<platform::FileStatus> expected;
    for (const std::string& name : names) {
      places.emplace_back(*folder, name);
      expected.push_back(*platform::realFileSystem().lstat(places.back()));
    }
    // d.log has a writer the table names.
    const platform::FileStatus written = expected[3];
    const OpenForWriting table = [&](const platform::FileStatus& file) {
      if (file.inode == written.inode) return WriterFinding{WriterVerdict::held, "pid 42, nginx"};
      return WriterFinding{};
    };
    QueueFailsAfter fs;
    fs.reach = reach;
    std::vector<std::size_t> alone;
    const auto results = removeTogether(
        places, expected, fs,
        [&](std::size_t i) -> Status {
          alone.push_back(i);
          if (const auto removed = removeOnce(places[i], fs); !removed) {
            return fail(Error::fromErrno(names[i], removed.error()));
          }
          return {};
        },
        table);
    ASSERT_EQ(results.size(), names.size());
    std::vector<std::size_t> expectedAlone;
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      const bool kept = i == 3;
      EXPECT_EQ(static_cast<bool>(results[i]), !kept);
      EXPECT_EQ(fs::exists(dir / names[i]), kept);
      if (kept) {
        EXPECT_EQ(results[i].error().text(), "d.log: open for writing by another program (pid 42, nginx)");
      }
      if (i >= reach && !kept) expectedAlone.push_back(i);
    }
    EXPECT_EQ(alone, expectedAlone) << "only the unreached files, once each";
    for (const std::string& name : fs.removedNames) EXPECT_TRUE(name.ends_with(".deleting")) << name;
    // Every reached file but the written one went by the queue.
    EXPECT_EQ(fs.removedNames.size(), reach > 3 ? reach - 1 : reach);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "d.log alone, and no private name";
  }
}

// The table's answer names the writer it found, and vouches for a file it
// does not list only when it read every process.
TEST(WriterTable, NamesTheWriterAndVouchesOnlyWhenWhole) {
  platform::FileStatus file;
  file.device = 8;
  file.inode = 100;
  const platform::OpenWriter writer{.file = {8, 100}, .pid = 1234, .program = "nginx"};
  const platform::OpenWriter other{.file = {8, 101}, .pid = 99, .program = "cron"};
  struct Case {
    const char* name;
    platform::WriterTable table;
    WriterVerdict verdict;
    const char* detail;
  };
  const Case cases[] = {
      {"whole, listed", {.writers = {other, writer}}, WriterVerdict::held, "pid 1234, nginx"},
      {"whole, not listed", {.writers = {other}}, WriterVerdict::notHeld, ""},
      {"a process unread, listed", {.writers = {writer}, .complete = false, .unreadablePid = 7, .unreadableError = EACCES},
       WriterVerdict::held, "pid 1234, nginx"},
      {"a process unread, not listed",
       {.writers = {other}, .complete = false, .unreadablePid = 7, .unreadableError = EACCES},
       WriterVerdict::cannotTell, "no lease could be had, and the table of writers could not read process 7: "},
      {"no table at all", {.writers = {}, .complete = false, .unreadablePid = 0, .unreadableError = ENOSYS},
       WriterVerdict::cannotTell, "no lease could be had, and the system keeps no table of writers"},
      {"a program without a name", {.writers = {{.file = {8, 100}, .pid = 5, .program = ""}}}, WriterVerdict::held,
       "pid 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WriterFinding found = findInTable(c.table, file);
    EXPECT_EQ(found.verdict, c.verdict);
    if (c.verdict == WriterVerdict::cannotTell && c.table.unreadablePid != 0) {
      EXPECT_EQ(found.detail, c.detail + platform::errorText(EACCES));
    } else {
      EXPECT_EQ(found.detail, c.detail);
    }
  }
}

#ifndef _WIN32
// Mode bits: Windows keeps only a read-only mark.
TEST(Attributes, RemoveReadOnlyAddsTheOwnerWriteBitOnly) {
  TempDir dir;
  struct Case {
    fs::perms before;
    fs::perms after;
  };
  for (const Case c : {Case{fs::perms(0444), fs::perms(0644)}, Case{fs::perms(0400), fs::perms(0600)},
                       Case{fs::perms(0640), fs::perms(0640)}, Case{fs::perms(0600), fs::perms(0600)}}) {
    SCOPED_TRACE(static_cast<int>(c.before));
    const auto file = dir / "app.pid";
    testing::writeFile(file, "1");
    fs::permissions(file, c.before);
    ASSERT_TRUE(removeReadOnly(file.string(), platform::realFileSystem()));
    EXPECT_EQ(fs::status(file).permissions(), c.after);
  }
  EXPECT_TRUE(removeReadOnly((dir / "missing").string(), platform::realFileSystem()));
}
#endif

TEST(Attributes, RemoveReadOnlyPassesTheChangeErrorThrough) {
  TempDir dir;
  const auto file = dir / "app.pid";
  testing::writeFile(file, "1");
  // The file must be read-only, so that a mode change is needed and the armed fault is reached.
  fs::permissions(file, fs::perms(0444));
  FaultInjectingFileSystem faulty;
  faulty.failChmod = {.error = tez::testing::kAccessDenied};
  const Status result = removeReadOnly(file.string(), faulty);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), file.string() + ": " + platform::errorText(tez::testing::kAccessDenied));
}

// Unlike removeReadOnly, setHidden reports a missing file as an error, with its path and the
// system's text.
TEST(Attributes, SetHiddenNeedsTheFileToExist) {
  TempDir dir;
  testing::writeFile(dir / ".app.pid", "1");
  EXPECT_TRUE(setHidden((dir / ".app.pid").string(), platform::realFileSystem()));
  const Status missing = setHidden((dir / "missing").string(), platform::realFileSystem());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), (dir / "missing").string() + ": " + platform::errorText(ENOENT));
}

}  // namespace
}  // namespace tez
