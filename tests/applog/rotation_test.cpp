// SPDX-License-Identifier: Apache-2.0
#include "applog/rotation.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <regex>
#include <set>

#include "applog/log_system.h"
#include "base/check.h"
#include "compress/registry.h"
#include "console/color.h"
#include "log_test_util.h"
#include "support/fault_codes.h"
#include "support/folder_names.h"
#include "support/forwarding_file_system.h"
#include "support/output_capture.h"
#include "support/temp_dir.h"

namespace tez::applog {
namespace {

namespace fs = std::filesystem;
using tez::testing::namesIn;
using namespace std::chrono_literals;
using testing::fileLines;
#ifndef _WIN32
using testing::plant;
using testing::Planted;
#endif
using testing::stampedText;
using testing::stampedTexts;
using tez::testing::OutputCapture;
using tez::testing::StdStream;
using tez::testing::readFile;
using tez::testing::setAge;
using tez::testing::TempDir;
using tez::testing::writeFile;

constexpr auto kDay = std::chrono::hours(24);

// A name the rotation gives a backup of `log`: "<log>.20250301-0000<n>".
std::string rotatedName(const std::string& log, int n) { return fmt::format("{}.20250301-{:06}", log, n); }

// Escapes the regex metacharacters of the path first, so "app.log" becomes "app\.log" and its dot
// matches a dot alone. The whole name must then match: "app.log.20250301-000001-2" does, while a
// compressed "app.log.20250301-000001.gz" does not, so a hit means a backup that is still
// uncompressed.
bool isBackupName(const std::string& backup, const std::string& logPath) {
  return std::regex_match(backup, std::regex(std::regex_replace(logPath, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                             R"(\.\d{8}-\d{6}(-\d+)?)"));
}

// Takes the limit in bytes, so tests can rotate at 10 or 1000 bytes; makeRotationSettings counts
// in units of 1048576. Compression and the age limit are not set here, so a test that depends on
// either sets it on the returned value.
RotationSettings settingsFor(const std::string& logPath, std::int64_t sizeBytes) {
  RotationSettings settings;
  settings.rotationEnabled = true;
  settings.rotateSizeBytes = sizeBytes;
  settings.rotateMaxBackups = 10;
  settings.activeLogPath = logPath;
  settings.rotateMethod = "gzip";
  settings.rotateLevel = compress::getDefaultCompressLevel("gzip");
  return settings;
}

// Gives each test its own folder and log path. The tests put their captured "stdout" and "stderr"
// files in the same folder, so these names turn up in folder listings next to the log and its
// backups.
class RotationTest : public ::testing::Test {
 protected:
  // Expected console text is compared byte for byte, so colour has to be off. Setting it before
  // each test also undoes a colour switch left on by a test that ended early at an ASSERT.
  void SetUp() override { console::setColorEnabled(false); }
  TempDir dir;
  // Initialized from `dir`, so it has to stay declared after it: members are constructed in the
  // order of their declaration.
  std::string logPath = (dir / "app.log").string();
};

// The file starts with exactly 100 bytes, without a stamp or line feed, so limits can be placed
// right at and just above its size. A successful outcome with an empty backupPath means that no
// rotation was due.
TEST_F(RotationTest, RotatesOnlyOnceTheLimitIsReached) {
  writeFile(logPath, std::string(100, 'x'));
  FileWriter writer(logPath, platform::realFileSystem());
  EXPECT_TRUE(writer.RotateIfNeeded(50).backupPath.empty()) << "no file open yet";
  ASSERT_TRUE(writer.Reopen());
  // A limit of 0 or below switches the size rule off, and 101 is one byte more than the file
  // holds. None of the three is an error, so the status stays good while no backup is named.
  for (std::int64_t limit : {0, -1, 101}) {
    const RotateOutcome outcome = writer.RotateIfNeeded(limit);
    EXPECT_TRUE(outcome.status);
    EXPECT_TRUE(outcome.backupPath.empty()) << limit;
  }
  const RotateOutcome outcome = writer.RotateIfNeeded(100);  // equal to the limit rotates
  ASSERT_TRUE(outcome.status);
  EXPECT_TRUE(isBackupName(outcome.backupPath, logPath)) << outcome.backupPath;
  EXPECT_EQ(readFile(outcome.backupPath), std::string(100, 'x'));
  // The rotation itself has already put a new, empty file at the log path, so the Write below goes
  // there without another Reopen.
  EXPECT_EQ(readFile(logPath), "");
  ASSERT_TRUE(writer.Write("fresh"));
  EXPECT_EQ(stampedText(fileLines(logPath).at(0)), "fresh");
}

// A limit of 1 makes a single written line enough to rotate, so three rotations follow each other
// closely and will mostly share one time stamp. Each backup is read right after its rotation, and
// all of them are looked up again at the end.
TEST_F(RotationTest, ABackupIsNeverReplaced) {
  FileWriter writer(logPath, platform::realFileSystem());
  ASSERT_TRUE(writer.Reopen());
  std::set<std::string> backups;
  for (const char* text : {"first", "second", "third"}) {
    ASSERT_TRUE(writer.Write(text));
    const RotateOutcome outcome = writer.RotateIfNeeded(1);
    ASSERT_TRUE(outcome.status);
    EXPECT_TRUE(isBackupName(outcome.backupPath, logPath)) << outcome.backupPath;
    EXPECT_EQ(stampedText(fileLines(outcome.backupPath).at(0)), text);
    // The set drops a repeated path, so a size of 3 after the loop proves that three different
    // names were given.
    backups.insert(outcome.backupPath);
  }
  EXPECT_EQ(backups.size(), 3u);  // rotations within one second get "-1", "-2"
  for (const auto& backup : backups) EXPECT_TRUE(fs::exists(backup));
}

// A clock that stands still: every rotation falls in the same second.
class StoppedClock final : public tez::testing::ForwardingFileSystem {
 public:
  // The test compares the second backup's name with the first one's, so which moment the clock
  // shows does not matter, only that it stays the same between the two rotations.
  platform::FileTime now() override { return {1'700'000'000, 0}; }
};

// The rotation task compresses a backup and removes it, which frees its
// name; a later backup of the same second must not take it, or it could
// never be compressed beside the earlier copy.
TEST_F(RotationTest, ABackupNameWithACompressedCopyIsNotReused) {
  for (const std::string_view extension : kBackupExtensions) {
    SCOPED_TRACE(std::string(extension));
    // The rounds share the fixture's folder and the stopped clock gives the same stamp in each.
    // Leftovers of the previous extension would hold the plain name and "-1", and this round's
    // names would then be numbered from there.
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
    StoppedClock clock;
    FileWriter writer(logPath, clock);
    ASSERT_TRUE(writer.Reopen());
    ASSERT_TRUE(writer.Write("first"));
    const RotateOutcome first = writer.RotateIfNeeded(1);
    ASSERT_TRUE(first.status);
    // Stands in for the compression step: the plain name becomes free again and only the name with
    // the extension exists. A check of the plain name alone would hand out the same name a second
    // time.
    fs::rename(first.backupPath, first.backupPath + std::string(extension));
    ASSERT_TRUE(writer.Write("second"));
    const RotateOutcome second = writer.RotateIfNeeded(1);
    ASSERT_TRUE(second.status);
    EXPECT_EQ(second.backupPath, first.backupPath + "-1");
    EXPECT_EQ(stampedText(fileLines(second.backupPath).at(0)), "second");
  }
}

// The name is refused at the moment of the rename, although no such file exists in the folder.
// This covers a name that gets taken between choosing it and using it, which a look at the folder
// beforehand cannot rule out.
TEST_F(RotationTest, TakenBackupNameGetsANumberedSuffix) {
  tez::testing::HookedFileSystem ops;
  std::vector<std::string> targets;
  ops.onPublishNoReplace = [&](const platform::Place& from, const platform::Place& to) -> platform::SysStatus {
    targets.push_back(to.name);
    // Refuses just the first attempt. The second goes to the real file system, so the content
    // check at the end reads a file that was really moved.
    if (targets.size() == 1) return std::unexpected(EEXIST);
    return platform::realFileSystem().publishNoReplace(from, to);
  };
  writeFile(logPath, "old");
  FileWriter writer(logPath, ops);
  ASSERT_TRUE(writer.Reopen());
  const RotateOutcome outcome = writer.RotateIfNeeded(1);
  ASSERT_TRUE(outcome.status);
  ASSERT_EQ(targets.size(), 2u);
  // The retry keeps the stamp of the first attempt and adds "-1". Reading the clock again for the
  // retry could give another stamp when a second has passed in between, and this comparison would
  // fail.
  EXPECT_EQ(targets[1], targets[0] + "-1");
  EXPECT_EQ(outcome.backupPath, targets[1]);
  EXPECT_EQ(readFile(outcome.backupPath), "old");
}

// Faults of the file operations, each injected into a writer whose log is
// over the limit.
TEST_F(RotationTest, FailuresAreReportedAndLeaveTheWriterUsable) {
  struct Case {
    const char* name;
    bool failSize = false, failSync = false, failClose = false, failRename = false;
    bool failReopen = false;   // every open after the rename attempt
    std::string error;         // the returned error, with <log> and <backup>
    bool backupReturned = false;
    bool openAfter = true;
    bool lastErrorAfter = false;
    // What standard error shows: the warnings, and the rename and reopen
    // failures' own lines; the returned failure is the caller's to report.
    std::string stderrText;
  };
  // Flags not named in an entry keep the defaults above. Once the rename has worked, the backup
  // path is returned even if the new log cannot be opened, so an outcome can carry both an error
  // and a backup; callers have to look at the status and not judge by the path alone. lastError
  // stays set when the size was unreadable or the writer ended up closed, but not when reopening
  // recovered a failed rename.
  const Case cases[] = {
      {.name = "size unreadable",
       .failSize = true,
       .error = "stat failed during rotation check: <log>: Input/output error",
       .lastErrorAfter = true,
       .stderrText = ""},
      {.name = "sync and close fail: warnings, rotation goes on",
       .failSync = true,
       .failClose = true,
       .error = "",
       .backupReturned = true,
       .stderrText = " [ ⚠  Warning ]  Log sync before rotation failed: <log>: Input/output error\n"
                     " [ ⚠  Warning ]  Log close before rotation failed: <log>: Input/output error\n"},
      {.name = "rename fails, reopening works",
       .failRename = true,
       .error = "rotation rename failed: <log> -> <backup>: Permission denied (recovered by reopening)",
       .stderrText = " [ ✖  Error   ]  Log rotation rename failed: <log> -> <backup>: Permission denied\n"},
      {.name = "rename fails, reopening fails",
       .failRename = true,
       .failReopen = true,
       .error = "rotation rename failed: <log> -> <backup>: Permission denied (recovery also failed: <log>: "
                "Permission denied)",
       .openAfter = false,
       .lastErrorAfter = true,
       .stderrText = " [ ✖  Error   ]  Log rotation rename failed: <log> -> <backup>: Permission denied\n"},
      {.name = "new log cannot be opened",
       .failReopen = true,
       .error = "failed to open new log file: <log>: Permission denied",
       .backupReturned = true,
       .openAfter = false,
       .lastErrorAfter = true,
       .stderrText = " [ ✖  Error   ]  Failed to open new log after rotation: <log>: Permission denied\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir caseDir;
    const std::string path = (caseDir / "app.log").string();
    // 63 letters and a line feed make 64 bytes, well over the limit of 10 used below, so each case
    // gets past the size rule unless reading the size is what fails.
    const std::string earlier = std::string(63, 'o') + "\n";
    writeFile(path, earlier);
    bool renameAttempted = false;
    std::string attemptedBackup;
    tez::testing::HookedFileSystem ops;
    // This fault is never lifted within its case: the first Reopen and the final Write both have
    // to succeed while fstat fails, so neither may depend on knowing the size.
    ops.onFstat = [&](int fd) -> platform::SysResult<platform::FileStatus> {
      if (c.failSize) return std::unexpected(tez::testing::kIoError);
      return platform::realFileSystem().fstat(fd);
    };
    ops.onSync = [&](int fd) -> platform::SysStatus {
      if (c.failSync) return std::unexpected(tez::testing::kIoError);
      return platform::realFileSystem().sync(fd);
    };
    ops.onClose = [&](int fd) -> platform::SysStatus {
      // The descriptor is really closed before the failure is reported. Otherwise the case would
      // leak it, and on Windows an open handle could get in the way of the rename.
      const auto closed = platform::realFileSystem().close(fd);
      if (c.failClose) return std::unexpected(tez::testing::kIoError);
      return closed;
    };
    ops.onPublishNoReplace = [&](const platform::Place& from, const platform::Place& to) -> platform::SysStatus {
      // Both values are recorded before the fault is decided. A refused rename returns no backup
      // path, so this is the one place where the test learns the name for "<backup>" in the
      // expected messages.
      renameAttempted = true;
      attemptedBackup = to.name;
      if (c.failRename) return std::unexpected(tez::testing::kAccessDenied);
      return platform::realFileSystem().publishNoReplace(from, to);
    };
    ops.onOpenForAppend = [&](const platform::Place& p, std::uint32_t mode) -> platform::SysResult<int> {
      // Opening fails only after a rename was attempted, so the Reopen that sets up the case still
      // works. Clearing renameAttempted later makes the path openable again for the final Write.
      if (c.failReopen && renameAttempted) return std::unexpected(tez::testing::kAccessDenied);
      return platform::realFileSystem().openForAppend(p, mode);
    };
    FileWriter writer(path, ops);
    ASSERT_TRUE(writer.Reopen());

    // Starts after the setup and is finished before the first check, so it holds the output of
    // this one rotation and nothing else.
    OutputCapture err(StdStream::err, caseDir / "stderr");
    const RotateOutcome outcome = writer.RotateIfNeeded(10);
    const std::string errors = err.finish();

    // Turns a table text into the expected one. The fault texts are adapted while the placeholders
    // are still in place, so no part of a real path can be changed by that step; then the log path
    // and the attempted backup name go in.
    const auto fill = [&](std::string text) {
      text = tez::testing::withFaultTexts(std::move(text));
      text = std::regex_replace(text, std::regex("<log>"), path);
      return std::regex_replace(text, std::regex("<backup>"), attemptedBackup);
    };
    if (c.error.empty()) {
      EXPECT_TRUE(outcome.status);
    } else {
      ASSERT_FALSE(outcome.status);
      EXPECT_EQ(outcome.status.error().text(), fill(c.error));
    }
    EXPECT_EQ(!outcome.backupPath.empty(), c.backupReturned);
    if (c.backupReturned) {
      EXPECT_EQ(readFile(outcome.backupPath), earlier);
    }
    EXPECT_EQ(writer.isOpen(), c.openAfter);
    EXPECT_EQ(errors, fill(c.stderrText));
    EXPECT_EQ(writer.lastError().has_value(), c.lastErrorAfter);

    // Whatever happened, logging goes on: a closed writer reopens by itself
    // once the path can be opened again.
    renameAttempted = false;
    ASSERT_TRUE(writer.Write("still logging"));
    // Looks at the last line because the file differs by case: after a failed rename the log still
    // begins with the 64 earlier bytes, while after a successful one the new message is its only
    // line.
    EXPECT_EQ(stampedText(fileLines(path).back()), "still logging");
  }
}

// A log rotated at `sizeMB`, its backups left uncompressed, kept by the
// default count and never by age.
RotationConfig gzipLog(std::int64_t sizeMB, std::string path) {
  return {.sizeMB = sizeMB, .compress = false, .maxBackups = 0, .maxAgeDays = 0, .activeLogPath = std::move(path),
          .method = "gzip", .level = 6};
}

// Covers the three kinds of input: values that switch rotation off (0 and below), ordinary ones,
// and ones too large for their target type. A backup count of 0 turns into the default of 10,
// while an age of -1 is passed on unchanged.
TEST(RotationSettingsTest, ComeFromTheConfigurationValues) {
  RotationConfig configured{.sizeMB = 0, .compress = true, .maxBackups = 3, .maxAgeDays = 7,
                            .activeLogPath = "/l/app.log", .method = "zstd", .level = 2};
  const RotationSettings off = makeRotationSettings(configured);
  EXPECT_FALSE(off.rotationEnabled);
  EXPECT_EQ(off.rotateSizeBytes, 0);
  configured.sizeMB = -5;
  EXPECT_FALSE(makeRotationSettings(configured).rotationEnabled);

  const RotationSettings on = makeRotationSettings({.sizeMB = 1, .compress = true, .maxBackups = 0, .maxAgeDays = -1,
                                                    .activeLogPath = "logs/app.log", .method = "zstd", .level = 2});
  EXPECT_TRUE(on.rotationEnabled);
  EXPECT_EQ(on.rotateSizeBytes, 1048576);
  EXPECT_TRUE(on.rotateCompress);
  EXPECT_EQ(on.rotateMaxBackups, 10);
  EXPECT_EQ(on.rotateMaxAgeDays, -1);
  EXPECT_EQ(on.activeLogPath, "logs/app.log");
  EXPECT_EQ(on.rotateMethod, "zstd");
  EXPECT_EQ(on.rotateLevel, 2);

  // INT64_MAX megabytes times 1048576 does not fit 64 bits; the largest size that does is
  // 8,796,093,022,207 MB. The byte limit is held at INT64_MAX instead of wrapping to a negative
  // value, which would switch the size rule off. Count and age are held at INT_MAX when they are
  // narrowed to int.
  const RotationSettings huge = makeRotationSettings({.sizeMB = INT64_MAX, .compress = false, .maxBackups = INT64_MAX,
                                                      .maxAgeDays = INT64_MAX, .activeLogPath = "a", .method = "gzip",
                                                      .level = 9});
  EXPECT_EQ(huge.rotateSizeBytes, INT64_MAX);
  EXPECT_EQ(huge.rotateMaxBackups, INT_MAX);
  EXPECT_EQ(huge.rotateMaxAgeDays, INT_MAX);
}

// With a configured size of 0 even a 4096-byte log is left alone, and a null writer is accepted
// because there is nothing to do with it. Nothing is printed either: the folder holds the log and
// the empty capture file.
TEST_F(RotationTest, DisabledRotationNeverRotates) {
  writeFile(logPath, std::string(4096, 'x'));
  FileWriter writer(logPath, platform::realFileSystem());
  ASSERT_TRUE(writer.Reopen());
  RotationConfig configured = gzipLog(0, logPath);
  configured.maxBackups = 3;
  Rotator rotator(makeRotationSettings(configured), platform::realFileSystem());
  OutputCapture out(StdStream::out, dir / "stdout");
  EXPECT_TRUE(rotator.maybeRotate(&writer));
  EXPECT_TRUE(rotator.maybeRotate(nullptr));
  EXPECT_EQ(out.finish(), "");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"app.log", "stdout"}));
}

TEST_F(RotationTest, MaybeRotatePrintsItsStepsAndPrunes) {
  writeFile(logPath, std::string(2000, 'x'));
  // The number serves as both name suffix and age in days, so the two orders are opposite:
  // "-000001" has the lowest name but the newest file time. That it survives below shows that
  // pruning goes by file time and not by name.
  for (int i = 1; i <= 3; ++i) {
    writeFile(dir / rotatedName("app.log", i), "old");
    setAge(dir / rotatedName("app.log", i), i * kDay);
  }
  RotationSettings settings = settingsFor(logPath, 1000);
  settings.rotateMaxBackups = 2;
  Rotator rotator(settings, platform::realFileSystem());
  FileWriter writer(logPath, platform::realFileSystem());
  ASSERT_TRUE(writer.Reopen());
  OutputCapture out(StdStream::out, dir / "stdout");
  ASSERT_TRUE(rotator.maybeRotate(&writer));
  const std::string printed = out.finish();
  const auto names = namesIn(dir.path());
  // The new backup: named like the old ones, but for the time of now.
  const auto backup = std::find_if(names.begin(), names.end(), [&](const std::string& n) {
    // The three prepared backups also match the name form, so their fixed date is what tells them
    // apart from the one just made.
    return isBackupName((dir / n).string(), logPath) && !n.starts_with("app.log.20250301-");
  });
  ASSERT_NE(backup, names.end());
  const std::string backupPath = (dir / *backup).string();
  EXPECT_EQ(printed, "\n [ ℹ  Info    ]  Log file rotated successfully\n                 Rotated: " + backupPath +
                         "\n                 Active:  " + logPath +
                         "\n [ ℹ  Info    ]  Running cleanup...\n [ ✔  Success ]  Cleanup complete\n\n");
  // The new backup and the newest old one remain.
  std::vector<std::string> expected = {"app.log", *backup, rotatedName("app.log", 1), "stdout"};
  // The new backup's name depends on the current time, so its place in the listing is not known
  // beforehand. The new backup itself counts towards the limit of 2, which leaves room for one old
  // one.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST_F(RotationTest, ColouredOutputLeavesPathsPlain) {
  writeFile(logPath, std::string(20, 'x'));
  Rotator rotator(settingsFor(logPath, 10), platform::realFileSystem());
  FileWriter writer(logPath, platform::realFileSystem());
  ASSERT_TRUE(writer.Reopen());
  console::setColorEnabled(true);
  OutputCapture out(StdStream::out, dir / "stdout");
  ASSERT_TRUE(rotator.maybeRotate(&writer));
  const std::string printed = out.finish();
  console::setColorEnabled(false);
  // The colour is reset before each path, so the path stands in the output without escape codes.
  // The comparison stops at the "." after the log path because the stamp that follows changes from
  // run to run.
  EXPECT_TRUE(printed.starts_with("\n\033[36m [ ℹ  Info    ]  Log file rotated successfully\033[0m\n"
                                  "\033[36m                 Rotated: \033[0m" + logPath + "."))
      << printed;
  EXPECT_NE(printed.find("\033[36m                 Active:  \033[0m" + logPath + "\n"), std::string::npos);
  EXPECT_TRUE(printed.ends_with("\033[32m [ ✔  Success ]  Cleanup complete\033[0m\n\n")) << printed;
}

// The rename succeeds and only opening the new log fails. The old backup is 30 days old with a
// limit of one day, so a cleanup would certainly remove it; finding it afterwards shows that none
// ran.
TEST_F(RotationTest, FailedRotationIsReportedAndNothingIsQueuedOrPruned) {
  writeFile(logPath, std::string(2000, 'x'));
  const auto old = dir / rotatedName("app.log", 1);
  writeFile(old, "old");
  setAge(old, 30 * kDay);
  tez::testing::HookedFileSystem ops;
  bool renamed = false;
  ops.onPublishNoReplace = [&](const platform::Place& from, const platform::Place& to) {
    renamed = true;
    return platform::realFileSystem().publishNoReplace(from, to);
  };
  ops.onOpenForAppend = [&](const platform::Place& p, std::uint32_t mode) -> platform::SysResult<int> {
    if (renamed) return std::unexpected(tez::testing::kAccessDenied);
    return platform::realFileSystem().openForAppend(p, mode);
  };
  RotationSettings settings = settingsFor(logPath, 1000);
  settings.rotateCompress = true;
  settings.rotateMaxAgeDays = 1;
  Rotator rotator(settings, ops);
  rotator.startRotateWorkers(1);
  FileWriter writer(logPath, ops);
  ASSERT_TRUE(writer.Reopen());
  OutputCapture out(StdStream::out, dir / "stdout");
  OutputCapture err(StdStream::err, dir / "stderr");
  const Status rotated = rotator.maybeRotate(&writer);
  const std::string printed = out.finish();
  const std::string errors = err.finish();
  // Stopping works off what is queued, so a task queued by mistake would have run by the time the
  // old backup is looked up. It also comes before the first ASSERT, which would leave the test
  // with the worker still running.
  rotator.stopRotateWorkers();
  ASSERT_FALSE(rotated);
  EXPECT_EQ(printed, "");
  // Reported once, by the rotation; the writer only returns the failure.
  // The writer's own line, then the rotation check's.
  EXPECT_EQ(errors, tez::testing::withFaultTexts(" [ ✖  Error   ]  Failed to open new log after rotation: " + logPath +
                                                 ": Permission denied\n" +
                                                 " [ Error ]  Log rotation failed: failed to open new log file: " +
                                                 logPath + ": Permission denied\n"));
  EXPECT_TRUE(fs::exists(old)) << "no cleanup after a failed rotation";
}

TEST_F(RotationTest, RotationTasksCompressBackupsAndLogWhatTheyDid) {
  struct Case {
    const char* name;
    bool compressFails;
  };
  for (const Case c : {Case{"compression works", false}, Case{"compression fails", true}}) {
    SCOPED_TRACE(c.name);
    TempDir caseDir;
    const std::string path = (caseDir / "app.log").string();
    writeFile(path, std::string(5000, 'x'));
    tez::testing::HookedFileSystem ops;
    if (c.compressFails) {
      // Only the Rotator gets this file system. The writer below uses the real one, so the
      // rotation goes through and the fault hits nothing but the compression's attempt to read the
      // backup.
      ops.onOpenRegularForRead = [](const platform::Place&) -> platform::SysResult<int> {
        return std::unexpected(tez::testing::kIoError);
      };
    }
    RotationSettings settings = settingsFor(path, 1000);
    settings.rotateCompress = true;
    Rotator rotator(settings, ops);
    rotator.startRotateWorkers(1);
    // The worker reports through the process-wide log face, so a separate log system is installed
    // to catch its messages. It writes to "run.log" with no rotation hook, which keeps it apart
    // from the log being rotated.
    LogSystem log((caseDir / "run.log").string(), 50, {}, platform::realFileSystem());
    log.installAsBackend();
    FileWriter writer(path, platform::realFileSystem());
    ASSERT_TRUE(writer.Reopen());

    OutputCapture out(StdStream::out, caseDir / "stdout");
    ASSERT_TRUE(rotator.maybeRotate(&writer));
    const std::string printed = out.finish();
    // The order matters from here on: the worker has to finish before the log is flushed and shut
    // down, as messages logged after shutdown go to standard error and would be absent from
    // "run.log".
    rotator.stopRotateWorkers();  // processes the queued backup first
    log.flush();
    log.shutdown();

    const std::string backup = fileLines(caseDir / "stdout").at(2).substr(std::string("                 Rotated: ").size());
    ASSERT_TRUE(isBackupName(backup, path)) << printed;
    EXPECT_NE(printed.find(" [ ℹ  Info    ]  Queued for compression: " + backup + "\n"), std::string::npos);
    const std::vector<std::string> logged = stampedTexts(caseDir / "run.log");
    if (c.compressFails) {
      // A failed compression keeps the uncompressed backup, so no log content is lost, and the
      // worker still goes on to its cleanup.
      EXPECT_TRUE(fs::exists(backup));
      EXPECT_EQ(logged, (std::vector<std::string>{
                            tez::testing::withFaultTexts(
                                " [ Error  ]  Worker 0 compression failed: failed to open source file: " + backup +
                                ": Input/output error"),
                            " [ Info   ]  Worker 0 cleanup finished", ""}));
    } else {
      EXPECT_FALSE(fs::exists(backup));
      const std::string gz = readFile(backup + ".gz");
      ASSERT_GE(gz.size(), 2u);
      // Every gzip stream starts with the bytes 1f 8b. The cast is needed because char may be
      // signed, where 0x8b would read as -117 and never equal 139.
      EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
      EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
      EXPECT_EQ(logged, (std::vector<std::string>{" [ Info   ]  Worker 0 compression finished: " + backup,
                                                  " [ Info   ]  Worker 0 cleanup finished", ""}));
    }
  }
}

// In the overlap case the count rule picks b5 and b6 while the age rule picks b4, b5 and b6. Two
// files are chosen twice but may be unlinked only once, or the second attempt would hit a missing
// file.
TEST_F(RotationTest, CleanupPrunesByCountThenAgeAndRemovesEachFileOnce) {
  struct Case {
    const char* name;
    int maxBackups;
    int maxAgeDays;
    std::vector<std::string> kept;
  };
  // Backups b1..b6 are 1, 2, 4, 5 and 6 days old.
  const std::string b1 = rotatedName("app.log", 1), b2 = rotatedName("app.log", 2), b4 = rotatedName("app.log", 4),
                    b5 = rotatedName("app.log", 5), b6 = rotatedName("app.log", 6);
  const Case cases[] = {
      {"count only: two oldest go", 3, 0, {b1, b2, b4}},
      {"age only", 10, 3, {b1, b2}},
      {"count and age overlap", 3, 3, {b1, b2}},
      {"nothing to do", 10, 0, {b1, b2, b4, b5, b6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir caseDir;
    const std::string path = (caseDir / "app.log").string();
    for (int age : {1, 2, 4, 5, 6}) {
      const auto file = caseDir / rotatedName("app.log", age);
      writeFile(file, "b");
      // The extra hour moves each file off the exact day boundary. With a limit of 3 days, or 72
      // hours, the two-day file is 49 hours old and stays, and the four-day file is 97 hours old
      // and goes; no file is near enough to the cutoff for the test's running time to matter.
      setAge(file, age * kDay + 1h);
    }
    std::vector<std::string> removals;
    tez::testing::HookedFileSystem ops;
    ops.onUnlink = [&](const platform::Place& p) {
      removals.push_back(p.name);
      return platform::realFileSystem().unlink(p);
    };
    RotationSettings settings = settingsFor(path, 1000);
    settings.rotateMaxBackups = c.maxBackups;
    settings.rotateMaxAgeDays = c.maxAgeDays;
    Rotator(settings, ops).cleanupRotatedLogs();
    EXPECT_EQ(namesIn(caseDir.path()), c.kept);
    // The set drops repeated names, so equal sizes mean that no file was unlinked twice. The next
    // check then ties the number of removals to the files that are gone.
    EXPECT_EQ(std::set<std::string>(removals.begin(), removals.end()).size(), removals.size()) << "removed twice";
    EXPECT_EQ(removals.size(), 5 - c.kept.size());
  }
}

TEST(BackupNames, OnlyTheNamesTheRotationGivesAreBackups) {
  struct Case {
    const char* name;
    bool backup;
  };
  const Case cases[] = {
      {"app.log.20250314-090507", true},
      {"app.log.20250314-090507-1", true},          // a second rotation in the same second
      {"app.log.20250314-090507-1000", true},
      {"app.log.20250314-090507.gz", true},
      {"app.log.20250314-090507.zst", true},
      {"app.log.20250314-090507-2.lz4", true},
      {"app.log.10", false},                        // another tool's numbered backups
      {"app.log.IMPORTANT-keep", false},
      {"app.log.old", false},
      {"app.log.20250314-090507.pending-delete", false},
      {"app.log.20250314-090507.bz2", false},
      {"app.log.20250314-090507.GZ", false},
      {"app.log.20250314-090507.gz.gz", false},
      {"app.log.20250314-090507.gz-1", false},
      {"app.log.20250314-090507-", false},
      {"app.log.20250314-090507-0", false},
      {"app.log.20250314-090507-01", false},
      {"app.log.20250314-090507-1-2", false},
      {"app.log.20250314-090507-x", false},
      {"app.log.20250314-09050", false},
      {"app.log.20250314-0905070", false},
      {"app.log.2025031a-090507", false},
      {"app.log.20250314_090507", false},
      {"app.log.20250314-090507.", false},
      {"app.log..20250314-090507", false},
      {"app.log20250314-090507", false},
      {"APP.log.20250314-090507", false},
      {"other.log.20250314-090507", false},
      {"xapp.log.20250314-090507", false},
      {"app.log", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument is the bare file name of the log, without a folder, and the match is
    // exact in letter case and at both ends.
    EXPECT_EQ(isRotatedBackupName(c.name, "app.log"), c.backup);
  }
  // Whatever method compresses the backups, its result is still a backup.
  for (const char* method : {"gzip", "zstd", "lz4"}) {
    // Ties the extensions of the compressors to the names that cleanup accepts. If a method's
    // extension were not recognized, its compressed backups would never be pruned and would pile
    // up beside the log.
    SCOPED_TRACE(method);
    const compress::Compressor* compressor = compress::findCompressor(method);
    ASSERT_NE(compressor, nullptr);
    EXPECT_TRUE(isRotatedBackupName("app.log.20250314-090507" + std::string(compressor->Extension()), "app.log"));
  }
}

#ifndef _WIN32  // FIFOs, sockets and links: Wine makes none of them
// Files beside the log that the rotation did not make (another tool's
// backups, a file someone keeps) and anything that is not a regular file
// are never pruned, however old and however many: a link is not followed to
// its target either.
TEST_F(RotationTest, CleanupTouchesOnlyRegularFilesNamedAsTheRotationNamesThem) {
  const auto victim = dir / "root-only";
  writeFile(victim, "secret\n");
  setAge(victim, 30 * kDay);
  // Each name resembles a backup of "app.log" but lacks the stamp, or belongs to another log. All
  // are 30 days old and would go under both rules if they were taken for backups.
  const std::vector<std::string> foreign = {"app.log.10", "app.log.11", "app.log.IMPORTANT-keep", "app.log.old",
                                            "app.logx", "other.log.20250314-090507"};
  for (const auto& name : foreign) {
    writeFile(dir / name, "keep");
    setAge(dir / name, 30 * kDay);
  }
  const std::string pruned[] = {"app.log.20250314-090507", "app.log.20250314-090507-1.gz"};
  for (const auto& name : pruned) {
    writeFile(dir / name, "old backup");
    setAge(dir / name, 30 * kDay);
  }
  const std::string newest = "app.log.20250314-090508";
  writeFile(dir / newest, "newest backup");
  setAge(dir / newest, 1h);
  // These names have the valid form, so only the type of the entry can save them from cleanup.
  // They are paired by index with `kinds` below, which makes planted[2] the link examined at the
  // end.
  const std::string planted[] = {"app.log.20250101-000001", "app.log.20250101-000002", "app.log.20250101-000003",
                                 "app.log.20250101-000004.gz"};
  const Planted kinds[] = {Planted::directory, Planted::fifo, Planted::symlinkToVictim, Planted::socket};
  for (std::size_t i = 0; i < std::size(planted); ++i) {
    ASSERT_TRUE(plant(kinds[i], dir / planted[i], victim)) << planted[i];
    setAge(dir / planted[i], 30 * kDay);
  }
  writeFile(logPath, "active");
  RotationSettings settings = settingsFor(logPath, 1000);
  // Count and age are both set to 1, so everything that qualifies except the newest backup has to
  // go. The newest is one hour old and passes both rules.
  settings.rotateMaxBackups = 1;
  settings.rotateMaxAgeDays = 1;
  Rotator(settings, platform::realFileSystem()).cleanupRotatedLogs();

  std::vector<std::string> expected = foreign;
  expected.insert(expected.end(), {"app.log", "root-only", newest});
  expected.insert(expected.end(), std::begin(planted), std::end(planted));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(namesIn(dir.path()), expected);
  EXPECT_EQ(readFile(victim), "secret\n");
  // is_symlink examines the link itself and not its target, so this shows that the link survived,
  // while the check above shows that its target kept its content.
  EXPECT_TRUE(fs::is_symlink(dir / planted[2]));
}

#endif

// A day is 86,400,000,000,000 ns, so 64 bits hold a span of no more than 106,751 days and INT_MAX
// days overflow by far. A wrapped cutoff could land in the future and make every backup look too
// old; INT64_MIN makes none too old, because no representable time lies before it.
TEST(BackupAge, CutoffIsHeldAtTheLimitsInsteadOfWrapping) {
  constexpr std::int64_t kDayNs = 24LL * 3600 * 1'000'000'000;
  constexpr std::int64_t kNow = 1'741'939'507LL * 1'000'000'000;  // 2025-03-14
  struct Case {
    const char* name;
    std::int64_t nowNs;
    int maxAgeDays;
    std::int64_t cutoffNs;
  };
  const Case cases[] = {
      {"one day", kNow, 1, kNow - kDayNs},
      {"more days than 64 bits of nanoseconds hold", kNow, INT_MAX, INT64_MIN},
      {"a clock far before 1970", INT64_MIN + kDayNs / 2, 1, INT64_MIN},
      {"the clock at the lowest time", INT64_MIN, 1, INT64_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pruneCutoffNs(c.nowNs, c.maxAgeDays), c.cutoffNs);
  }
}

#ifndef _WIN32  // utimensat and stat carry a time past 2262; std::filesystem's clock does not
// A backup whose time lies past what 64 bits of nanoseconds hold (after
// 2262) is the newest there is, never too old.
TEST_F(RotationTest, CleanupKeepsABackupDatedAfter2262) {
  const auto future = dir / rotatedName("app.log", 1);
  const auto old = dir / rotatedName("app.log", 2);
  writeFile(future, "future");
  writeFile(old, "old");
  setAge(old, 30 * kDay);
  // 10,000,000,000 seconds are 10^19 ns, above the 64-bit maximum of about 9.22 * 10^18. Wrapped,
  // the time would come out near -8.45 * 10^18, long before 1970, and the newest backup would be
  // pruned as the oldest. The two entries set the access and the modification time.
  const timespec year2286[2] = {{10'000'000'000LL, 0}, {10'000'000'000LL, 0}};
  struct stat st {};
  // The time is read back because a file system may accept the call and yet store a smaller time.
  // The case would then test nothing, so it is skipped.
  if (::utimensat(AT_FDCWD, future.c_str(), year2286, 0) != 0 || ::stat(future.c_str(), &st) != 0 ||
      st.st_mtim.tv_sec != 10'000'000'000LL) {
    GTEST_SKIP() << "this file system cannot store a time after 2262";
  }
  RotationSettings settings = settingsFor(logPath, 1000);
  settings.rotateMaxBackups = 1;
  settings.rotateMaxAgeDays = 1;
  Rotator(settings, platform::realFileSystem()).cleanupRotatedLogs();
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{rotatedName("app.log", 1)});
}

#endif

// The files are 1 to 12 hours old and the configured count of 0 means the default of 10, so the
// 11- and 12-hour ones are due. The failing listing is tried first, while all twelve are still
// there to be counted.
TEST_F(RotationTest, CleanupKeepsTenWhenTheCountIsUnsetAndDoesNothingWhenTheFolderCannotBeListed) {
  for (int i = 1; i <= 12; ++i) {
    const auto file = dir / rotatedName("app.log", i);
    writeFile(file, "x");
    setAge(file, i * 1h);
  }
  RotationSettings settings = makeRotationSettings(gzipLog(1, logPath));
  tez::testing::HookedFileSystem unlistable;
  unlistable.onListNames = [](const platform::SharedDirectory&) {
    return platform::NameListing{.names = {}, .error = tez::testing::kAccessDenied};
  };
  Rotator(settings, unlistable).cleanupRotatedLogs();
  EXPECT_EQ(namesIn(dir.path()).size(), 12u);

  Rotator(settings, platform::realFileSystem()).cleanupRotatedLogs();
  const auto names = namesIn(dir.path());
  EXPECT_EQ(names.size(), 10u);
  EXPECT_EQ(std::count(names.begin(), names.end(), rotatedName("app.log", 11)), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), rotatedName("app.log", 12)), 0);
}

TEST_F(RotationTest, CleanupOfARelativeLogPathWorksInTheWorkingDirectory) {
  const fs::path previous = fs::current_path();
  // A log path without a folder part makes cleanup list the working directory, so the test has to
  // move there. The directory belongs to the whole process, which is why it is restored before the
  // checks; these use full paths and do not depend on it.
  fs::current_path(dir.path());
  writeFile(dir / rotatedName("app.log", 1), "x");
  writeFile(dir / rotatedName("app.log", 2), "x");
  setAge(dir / rotatedName("app.log", 2), 2h);
  RotationSettings settings = settingsFor("app.log", 1000);
  settings.rotateMaxBackups = 1;
  Rotator(settings, platform::realFileSystem()).cleanupRotatedLogs();
  fs::current_path(previous);
  EXPECT_TRUE(fs::exists(dir / rotatedName("app.log", 1)));
  EXPECT_FALSE(fs::exists(dir / rotatedName("app.log", 2)));
}

// The log writer's rotation check wired to a Rotator: an oversized log from
// an earlier run is rotated before the first message, and a burst of
// messages past the limit rotates again without losing a line.
TEST_F(RotationTest, LogWriterRotatesThroughItsCheckWithoutLosingLines) {
  // 3001 bytes against a limit of 2000, so the first check already rotates. The line has no stamp,
  // which is why this backup is compared as raw bytes later and left out when the stamped texts
  // are collected.
  writeFile(logPath, std::string(3000, 'e') + "\n");
  Rotator rotator(settingsFor(logPath, 2000), platform::realFileSystem());
  // The hook needs the log system and the log system needs the hook at construction. The pointer
  // breaks the circle: it is set before the first message, and the check does not run until a
  // message arrives.
  LogSystem* system = nullptr;
  std::atomic<int> checks{0};
  RotationHook hook{[&] {
                      ++checks;
                      return rotator.maybeRotate(&system->fileWriter());
                    },
                    rotator.settings().rotateSizeBytes};
  OutputCapture out(StdStream::out, dir / "stdout");
  {
    // The queue holds 500 entries for 100 messages, so none can overflow to standard error,
    // however slowly the rotations run. The count limit of 10 backups likewise leaves room for
    // every rotation here, so no line is lost to pruning.
    LogSystem log(logPath, 500, hook, platform::realFileSystem());
    system = &log;
    ASSERT_TRUE(log.fileWriter().Reopen());
    for (int i = 0; i < 100; ++i) log.log("message " + std::to_string(i) + " " + std::string(50, 'm'));
    log.flush();
    log.shutdown();
  }
  out.finish();

  std::vector<std::string> backups;
  for (const auto& name : namesIn(dir.path())) {
    if (isBackupName((dir / name).string(), logPath)) backups.push_back((dir / name).string());
  }
  // Oldest first: by the time stamp, then by the "-<n>" of rotations within
  // one second.
  const auto order = [&](const std::string& backup) {
    // The stamp is 15 characters long and starts after the path and a dot. For
    // "app.log.20250301-000001-12" this gives "20250301-000001" and the number 12; no suffix
    // counts as 0. Comparing numbers puts "-10" after "-2", where comparing text would put it
    // before.
    const std::string stamp = backup.substr(logPath.size() + 1, 15);
    const std::string suffix = backup.substr(logPath.size() + 1 + 15);
    return std::make_pair(stamp, suffix.empty() ? 0 : std::stoi(suffix.substr(1)));
  };
  std::sort(backups.begin(), backups.end(),
            [&](const std::string& a, const std::string& b) { return order(a) < order(b); });
  ASSERT_GE(backups.size(), 2u);
  EXPECT_EQ(readFile(backups.front()), std::string(3000, 'e') + "\n");
  // One check comes before the first message. The message texts alone then add up to 6,090 bytes,
  // three times the limit, so at least two more checks must follow.
  EXPECT_GE(checks.load(), 3);

  std::vector<std::string> texts;
  for (std::size_t i = 1; i < backups.size(); ++i) {
    for (const auto& text : stampedTexts(backups[i])) texts.push_back(text);
  }
  // The active log is read after the sorted backups since it holds the newest lines. The texts are
  // then in the order they were logged, and a lost, repeated or misplaced line shows up in the
  // comparison.
  for (const auto& text : stampedTexts(logPath)) texts.push_back(text);
  ASSERT_EQ(texts.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(texts[i], "message " + std::to_string(i) + " " + std::string(50, 'm'));
}

// The second configure, before any task runs, is allowed; the third, with a worker running, has to
// abort. Running tasks use the settings, so changing them at that point would be a race.
TEST(RotatorContract, SettingsChangeOnlyBeforeTheTasksStart) {
  if (!kAssertionsOn) GTEST_SKIP() << "contract checks are off in this build";
  // This style starts the test program afresh for the death check rather than carrying on in a
  // fork of a process that already has threads, where a lock held by another thread would stay
  // locked. Only that child dies, so the parent still has its worker to stop.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // tasks are running
  Rotator rotator(makeRotationSettings({.sizeMB = 1, .compress = true, .activeLogPath = "app.log", .method = "gzip", .level = 6}), platform::realFileSystem());
  rotator.configure(makeRotationSettings({.sizeMB = 2, .compress = true, .activeLogPath = "app.log", .method = "gzip", .level = 6}), platform::realFileSystem());
  rotator.startRotateWorkers(1);
  EXPECT_DEATH(rotator.configure(makeRotationSettings({.sizeMB = 3, .compress = true, .activeLogPath = "app.log", .method = "gzip", .level = 6}), platform::realFileSystem()),
               "broken contract: !tasksStarted");
  rotator.stopRotateWorkers();
}

// Uses the process-wide rotation functions, which share one configuration. It can be replaced by
// the second call because no task has been started yet, and the hook is fetched again since its
// size limit comes from the settings: 2 MB give 2,097,152 bytes.
TEST(ProcessRotation, ChecksNothingWithoutALogSystemAndGivesTheSizeRule) {
  configureRotation(makeRotationSettings(gzipLog(0, "app.log")), platform::realFileSystem());
  EXPECT_EQ(rotationHook().sizeLimitBytes, 0);
  EXPECT_TRUE(maybeRotate());
  configureRotation(makeRotationSettings(gzipLog(2, "app.log")), platform::realFileSystem());
  EXPECT_EQ(rotationSettings().rotateSizeBytes, 2 * 1048576);
  const RotationHook hook = rotationHook();
  EXPECT_EQ(hook.sizeLimitBytes, 2 * 1048576);
  ASSERT_TRUE(hook.check);
  EXPECT_TRUE(hook.check());  // no log system: nothing to rotate
  startRotateWorkers(2);
  stopRotateWorkers();
  // Stopping with no workers left has to return without effect, so shutdown paths may call it more
  // than once.
  stopRotateWorkers();
}

}  // namespace
}  // namespace tez::applog
