// SPDX-License-Identifier: Apache-2.0
// The application log when its disk fills up: while lines cannot be
// written, and when one is cut off half-way, every message still arrives
// once and whole, in the log or as a fallback line on standard error. The
// rotation when the disk fills while a backup is compressed, and when old
// backups cannot be removed. (A failing rename and a failing open of the new
// log are in rotation_test.)
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "applog/log_system.h"
#include "applog/rotation.h"
#include "compress/compress_testing.h"
#include "compress/fault_injecting_fs.h"
#include "compress/registry.h"
#include "console/color.h"
#include "log_test_util.h"
#include "support/fault_codes.h"
#include "support/folder_names.h"
#include "support/forwarding_file_system.h"
#include "support/log_lines.h"
#include "support/output_capture.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tez::applog {
namespace {

namespace fs = std::filesystem;
using tez::testing::namesIn;
using namespace std::chrono_literals;
using tez::testing::OutputCapture;
using tez::testing::StdStream;
using tez::testing::forEachLine;
using tez::testing::readFile;
using tez::testing::setAge;
using tez::testing::stampedLineText;
using tez::testing::TempDir;
using tez::testing::writeFile;

// Where each message ended up: the texts of the log's lines and of the
// fallback lines, the empty lines, and every line that is none of these
// (cut or glued to another).
struct Delivery {
  std::multiset<std::string> logged;
  std::multiset<std::string> fellBack;
  int empty = 0;
  std::vector<std::string> broken;
};

Delivery deliveryOf(const std::string& logBytes, const std::string& stderrBytes) {
  Delivery d;
  forEachLine(logBytes, [&](std::string_view line) {
    if (auto text = stampedLineText(line, false)) {
      d.logged.emplace(*text);
    } else if (line.empty()) {
      ++d.empty;
    } else {
      d.broken.emplace_back(line);
    }
  });
  if (!logBytes.empty() && logBytes.back() != '\n') d.broken.push_back("<file ends inside a line>");
  forEachLine(stderrBytes, [&](std::string_view line) {
    if (auto text = stampedLineText(line, true)) d.fellBack.emplace(*text);
  });
  return d;
}

// The disk fills up at one write and frees up again some writes later. The
// write that meets the full disk stores `storedBytes` of its line first.
TEST(LogOnFullDisk, EveryMessageArrivesOnceAndWholeInTheLogOrOnStandardError) {
  struct Case {
    const char* name;
    int fullFrom;             // the first line write that fails (1-based)
    int fullWrites;           // how many line writes fail
    std::size_t storedBytes;  // of the first failing write, as a real write may
    int cutLines;             // lines left cut short in the file
    bool wholeTextStored = false;  // the failed write stored all but the line feed
  };
  // A cut line stays as it is (its message falls back whole); the line after
  // it starts on a line of its own, which leaves an empty line when nothing
  // of the failed line was written.
  const Case cases[] = {
      {"disk full for a while, nothing of a line written", 20, 15, 0, 0},
      {"disk fills in the middle of a line", 20, 15, 17, 1},
      {"disk fills in the middle of one line's message", 20, 1, 40, 1},
      // The writer cannot tell: the message is in the log and falls back too.
      {"only the line feed is missing", 20, 1, static_cast<std::size_t>(-1), 0, true},
  };
  constexpr int kMessages = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = (dir / "app.log").string();
    tez::testing::HookedFileSystem ops;
    int lineWrites = 0;
    ops.onWriteAll = [&](int fd, const void* data, std::size_t size) -> platform::SysStatus {
      auto& real = platform::realFileSystem();
      if (size == 0) return real.writeAll(fd, data, size);  // the open's probe
      ++lineWrites;
      if (lineWrites < c.fullFrom || lineWrites >= c.fullFrom + c.fullWrites) return real.writeAll(fd, data, size);
      if (lineWrites == c.fullFrom && c.storedBytes > 0) (void)real.writeAll(fd, data, std::min(c.storedBytes, size - 1));
      return std::unexpected(tez::testing::kDiskFull);
    };
    OutputCapture err(StdStream::err, dir / "stderr");
    {
      LogSystem system(path, kMessages, {}, ops);
      ASSERT_TRUE(system.fileWriter().Reopen());
      for (int i = 0; i < kMessages; ++i) system.log(fmt::format("message {:03} of the run", i));
      system.flush();
      system.shutdown();
    }
    Delivery d = deliveryOf(readFile(path), err.finish());
    // A stamped line whose text is cut short is no message of the run.
    std::set<std::string> expected;
    for (int i = 0; i < kMessages; ++i) expected.insert(fmt::format("message {:03} of the run", i));
    for (auto it = d.logged.begin(); it != d.logged.end();) {
      if (expected.contains(*it)) {
        ++it;
      } else {
        d.broken.push_back(*it);
        it = d.logged.erase(it);
      }
    }
    EXPECT_EQ(d.broken.size(), static_cast<std::size_t>(c.cutLines));
    for (const std::string& cut : d.broken) {
      EXPECT_LT(cut.size(), 40u) << "only the cut line, nothing glued to it: " << cut;
    }
    EXPECT_LE(d.empty, 1);
    EXPECT_EQ(d.fellBack.size(), static_cast<std::size_t>(c.fullWrites));
    for (int i = 0; i < kMessages; ++i) {
      const std::string text = fmt::format("message {:03} of the run", i);
      const bool cutMessage = i == c.fullFrom - 1;
      EXPECT_EQ(d.logged.count(text) + d.fellBack.count(text), cutMessage && c.wholeTextStored ? 2u : 1u) << text;
    }
  }
}

// The disk fills while a rotated backup is compressed: the backup stays
// whole and uncompressed, no partial copy or temporary file is left, the
// failure is logged, and logging goes on.
TEST(RotationOnFullDisk, BackupStaysWholeWhenItsCompressionRunsOutOfSpace) {
  for (const char* method : {"gzip", "zstd", "lz4"}) {
    SCOPED_TRACE(method);
    console::setColorEnabled(false);
    TempDir dir;
    const std::string path = (dir / "app.log").string();
    const std::string earlier = tez::testing::logText(300'000, 11);
    writeFile(path, earlier);
    tez::testing::FaultInjectingFileSystem fullDisk;
    fullDisk.failWrite = {.error = tez::testing::kDiskFull};
    RotationSettings settings = makeRotationSettings(
        {.sizeMB = 1, .compress = true, .maxBackups = 10, .maxAgeDays = 0, .activeLogPath = path,
         .method = method, .level = 1});
    settings.rotateSizeBytes = 100'000;
    Rotator rotator(settings, fullDisk);
    rotator.startRotateWorkers(1);
    LogSystem record((dir / "record.log").string(), 50, {}, platform::realFileSystem());
    record.installAsBackend();
    FileWriter writer(path, platform::realFileSystem());
    ASSERT_TRUE(writer.Reopen());
    OutputCapture out(StdStream::out, dir / "stdout");
    ASSERT_TRUE(rotator.maybeRotate(&writer));
    out.finish();
    rotator.stopRotateWorkers();
    ASSERT_TRUE(writer.Write("after the rotation"));
    record.flush();
    record.shutdown();

    std::vector<std::string> backups;
    for (const auto& name : namesIn(dir.path())) {
      if (name.starts_with("app.log.")) backups.push_back(name);
    }
    ASSERT_EQ(backups.size(), 1u) << "only the uncompressed backup, no partial copy or temporary";
    EXPECT_TRUE(readFile(dir / backups[0]) == earlier);
    const std::string extension(compress::findCompressor(method)->Extension());
    const std::string copy = (dir / backups[0]).string() + extension;
    // Whether the encoder meets the full disk while it reads or only at its
    // trailer depends on how much it buffers.
    const auto logged = tez::applog::testing::stampedTexts(dir / "record.log");
    ASSERT_EQ(logged.size(), 3u);
    const std::string failed = " [ Error  ]  Worker 0 compression failed: ";
    const std::string cause = tez::testing::withFaultTexts(copy + ": No space left on device");
    EXPECT_TRUE(logged[0] == failed + "compression failed: " + cause ||
                logged[0] == failed + "failed to finalize compression: " + cause)
        << logged[0];
    EXPECT_EQ(logged[1], " [ Info   ]  Worker 0 cleanup finished");
    EXPECT_EQ(tez::applog::testing::stampedTexts(path), std::vector<std::string>{"after the rotation"});
  }
}

// A backup whose compression ends after the log has shut down (the last
// rotation of a run) says nothing on standard error when it went well; a
// failure still does, as the log is no longer there to hold it.
TEST(RotationAfterTheLog, ABackupCompressedOnceTheLogIsGoneLeavesStandardErrorQuiet) {
  struct Case {
    const char* what;
    bool diskFull;
    bool errorShown;
  };
  for (const Case& c : {Case{"compressed", false, false}, Case{"refused by a full disk", true, true}}) {
    SCOPED_TRACE(c.what);
    console::setColorEnabled(false);
    TempDir dir;
    const std::string path = (dir / "app.log").string();
    writeFile(path, tez::testing::logText(300'000, 7));
    tez::testing::FaultInjectingFileSystem files;
    if (c.diskFull) files.failWrite = {.error = tez::testing::kDiskFull};
    RotationSettings settings = makeRotationSettings({.sizeMB = 1,
                                                      .compress = true,
                                                      .maxBackups = 10,
                                                      .maxAgeDays = 0,
                                                      .activeLogPath = path,
                                                      .method = "gzip",
                                                      .level = 1});
    settings.rotateSizeBytes = 100'000;
    Rotator rotator(settings, files);
    rotator.startRotateWorkers(1);
    FileWriter writer(path, platform::realFileSystem());
    ASSERT_TRUE(writer.Reopen());
    {
      OutputCapture out(StdStream::out, dir / "stdout");
      OutputCapture err(StdStream::err, dir / "stderr");
      ASSERT_TRUE(rotator.maybeRotate(&writer));
      rotator.stopRotateWorkers();  // no log system runs: it has shut down
      out.finish();
      err.finish();
    }
    const std::string err = readFile(dir / "stderr");
    EXPECT_EQ(err.find("finished"), std::string::npos) << err;
    EXPECT_EQ(err.find("compression failed") != std::string::npos, c.errorShown) << err;
  }
}

// Old backups that cannot be removed stay; the others are still pruned and
// the active log is never touched.
TEST(RotationCleanup, BackupThatCannotBeRemovedDoesNotStopThePruning) {
  TempDir dir;
  const std::string path = (dir / "app.log").string();
  writeFile(path, "active\n");
  for (int age = 1; age <= 5; ++age) {
    const auto backup = dir / ("app.log.20250301-00000" + std::to_string(age));
    writeFile(backup, "backup\n");
    setAge(backup, age * 24h);
  }
  // The backup of 4 days is busy for good and cannot be set aside either.
  tez::testing::HookedFileSystem stuck;
  std::map<std::string, int> tries;
  stuck.onUnlink = [&](const platform::Place& p) -> platform::SysStatus {
    const std::string name = fs::path(p.name).filename().string();
    ++tries[name];
    if (name.ends_with("-000004")) return std::unexpected(EBUSY);
    return platform::realFileSystem().unlink(p);
  };
  stuck.onRename = [](const platform::Place&, const platform::Place&) -> platform::SysStatus {
    return std::unexpected(tez::testing::kAccessDenied);
  };
  RotationSettings settings = makeRotationSettings(
      {.sizeMB = 1, .compress = false, .maxBackups = 2, .maxAgeDays = 0, .activeLogPath = path,
       .method = "gzip", .level = 6});
  Rotator(settings, stuck).cleanupRotatedLogs();
  // Each removal is tried on its own schedule: the busy one six times.
  EXPECT_EQ(tries, (std::map<std::string, int>{{"app.log.20250301-000003", 1},
                                               {"app.log.20250301-000004", 6},
                                               {"app.log.20250301-000005", 1}}));
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"app.log", "app.log.20250301-000001",
                                                           "app.log.20250301-000002", "app.log.20250301-000004"}));
  EXPECT_EQ(readFile(path), "active\n");
}

}  // namespace
}  // namespace tez::applog
