// SPDX-License-Identifier: Apache-2.0
#include "applog/file_writer.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ctime>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "log_test_util.h"
#include "support/env_scope.h"
#include "support/fault_codes.h"
#include "support/forwarding_file_system.h"
#include "support/output_capture.h"
#include "support/temp_dir.h"

namespace tez::applog {
namespace {

namespace fs = std::filesystem;
using testing::fileLines;
#ifndef _WIN32
using testing::finishesWithoutBlockingOn;
using testing::plant;
using testing::Planted;
using testing::plantedName;
#endif
using testing::stampedText;
using testing::stampedTexts;
using tez::testing::readFile;
using tez::testing::TempDir;
using tez::testing::writeFile;

// Runs FileWriter on real files in temporary folders and reads them back through the stamp-aware
// helpers, so the checks on content see what reached the disk. One open handle carries the state:
// Reopen opens it, Close drops it, and Write opens it again when it is missing, which is why
// several tests write without a Reopen first. Failures come from real obstacles in the folder or
// from a hook in HookedFileSystem that replaces one operation.
TEST(FileWriter, EachPieceOfAMessageIsItsOwnStampedLine) {
  struct Case {
    const char* name;
    std::string message;
    // The texts expected after the stamp. A message with n line feeds gives n + 1 lines: "x\n\ny"
    // has two and gives x, an empty line and y.
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"one line", " [ Info   ]  Log file path: /x", {" [ Info   ]  Log file path: /x"}},
      {"empty message is a stamp-only line", "", {""}},
      {"two lines", "a\nb", {"a", "b"}},
      {"trailing line feed adds a stamp-only line", "a\n", {"a", ""}},
      {"empty piece in the middle", "x\n\ny", {"x", "", "y"}},
      {"carriage return kept as text", "a\r", {"a\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FileWriter writer((dir / "app.log").string(), platform::realFileSystem());
    ASSERT_TRUE(writer.Write(c.message));
    EXPECT_EQ(stampedTexts(dir / "app.log"), c.lines);
  }
}

TEST(FileWriter, AppendsToExistingFileCreatedWithMode0640) {
#ifndef _WIN32
  // Pins the umask so the mode check below does not depend on the caller: 0640 with the bits of
  // 022 cleared is still 0640, whereas an inherited 077 could turn it into 0600.
  const mode_t previous = ::umask(022);
#endif
  TempDir dir;
  const auto path = dir / "app.log";
  {
    FileWriter writer(path.string(), platform::realFileSystem());
    ASSERT_TRUE(writer.Reopen());
    ASSERT_TRUE(writer.Write("first"));
    // Another handle appends meanwhile: the writer must not overwrite it.
    std::ofstream(path, std::ios::app | std::ios::binary) << "outside\n";
    // This goes through the handle opened before the outside line was added. It lands after that
    // line only if each write goes to the current end of the file; a handle that kept its own
    // offset would write over it.
    ASSERT_TRUE(writer.Write("second"));
    ASSERT_TRUE(writer.Close());
  }
#ifndef _WIN32  // Windows has no mode bits
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
#endif
  {
    // The file already has three lines. The first Write of this second writer opens it and has to
    // keep them; an open that truncates would fail the count of four below.
    FileWriter writer(path.string(), platform::realFileSystem());
    ASSERT_TRUE(writer.Write("third"));
  }
  const auto lines = fileLines(path);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(stampedText(lines[0]), "first");
  EXPECT_EQ(lines[1], "outside");
  EXPECT_EQ(stampedText(lines[2]), "second");
  EXPECT_EQ(stampedText(lines[3]), "third");
#ifndef _WIN32
  ::umask(previous);
#endif
}

TEST(FileWriter, CloseIsIdempotentAndWriteReopensAfterIt) {
  TempDir dir;
  FileWriter writer((dir / "app.log").string(), platform::realFileSystem());
  EXPECT_TRUE(writer.Close());  // nothing open yet
  ASSERT_TRUE(writer.Reopen());
  EXPECT_TRUE(writer.isOpen());
  EXPECT_TRUE(writer.Close());
  EXPECT_FALSE(writer.isOpen());
  EXPECT_TRUE(writer.Close());
  ASSERT_TRUE(writer.Write("after close"));
  EXPECT_TRUE(writer.isOpen());
  EXPECT_EQ(stampedTexts(dir / "app.log"), std::vector<std::string>{"after close"});
}

TEST(FileWriter, OpenFailuresNameThePathAndCause) {
  TempDir dir;
  const std::string path = (dir / "missing" / "app.log").string();
  FileWriter writer(path, platform::realFileSystem());

  const Status reopened = writer.Reopen();
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error().text(),
            tez::testing::withFaultTexts("cannot open " + path + ": No such file or directory"));
  EXPECT_FALSE(writer.isOpen());

  const Status written = writer.Write("lost");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(),
            tez::testing::withFaultTexts("file not open and reopen failed: failed to open " + path +
                                         ": No such file or directory"));
  EXPECT_EQ(written.error().sysErrno(), ENOENT);
  ASSERT_TRUE(writer.lastError().has_value());

  // Once the folder exists the writer recovers by itself.
  std::filesystem::create_directory(dir / "missing");
  // Write tries the open again without a Reopen. The message that failed is gone, not queued, so
  // the file holds just the new one, and the success clears lastError.
  ASSERT_TRUE(writer.Write("recovered"));
  EXPECT_EQ(stampedTexts(dir / "missing" / "app.log"), std::vector<std::string>{"recovered"});
  EXPECT_FALSE(writer.lastError().has_value());
}

TEST(FileWriter, FailedLineStopsTheMessageAndKeepsEarlierLines) {
  TempDir dir;
  const std::string path = (dir / "app.log").string();
  tez::testing::HookedFileSystem ops;
  int writes = 0;
  ops.onWriteAll = [&writes](int fd, const void* data, std::size_t size) -> platform::SysStatus {
    // Call 1 is the line "one", call 2 is "two" and fails. The open inside Write therefore makes
    // no writeAll call of its own; a probe there would shift the count and the file would end up
    // without "one".
    if (++writes == 2) return std::unexpected(tez::testing::kIoError);
    return platform::realFileSystem().writeAll(fd, data, size);
  };
  FileWriter writer(path, ops);
  const Status written = writer.Write("one\ntwo\nthree");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), tez::testing::withFaultTexts("write failed: " + path + ": Input/output error"));
  EXPECT_EQ(writes, 2);  // the third line is not attempted
  EXPECT_EQ(stampedTexts(path), std::vector<std::string>{"one"});
  EXPECT_TRUE(writer.isOpen());
  EXPECT_TRUE(writer.lastError().has_value());
}

TEST(FileWriter, ReopenRefusesAHandleThatTakesNoWrite) {
  TempDir dir;
  tez::testing::HookedFileSystem ops;
  // Fails every write whatever its size, so the open succeeds and the trial write that Reopen
  // makes afterwards is what fails.
  ops.onWriteAll = [](int, const void*, std::size_t) -> platform::SysStatus { return std::unexpected(EBADF); };
  FileWriter writer((dir / "app.log").string(), ops);
  const Status reopened = writer.Reopen();
  ASSERT_FALSE(reopened);
  EXPECT_TRUE(reopened.error().text().starts_with("file opened but not writable: "));
  EXPECT_FALSE(writer.isOpen());
}

#ifndef _WIN32  // links, FIFOs, sockets and devices: Wine makes none of them
// A success becomes a text that no expected message equals, so the comparison fails with a
// readable difference and error() is not asked of a success.
std::string errorText(const Status& status) { return status ? "<success>" : status.error().text(); }

// Someone who may write into the log's folder puts a link, FIFO, socket,
// device or folder where the log file goes. Every open of the log (start-up,
// the reopen inside Write, the new file after a rotation) refuses it with a
// text that names the path and the reason, writes nothing through it and
// never waits on a FIFO.
TEST(FileWriter, EveryOpenRefusesWhatIsNotARegularFile) {
  const Planted kinds[] = {Planted::symlinkToVictim, Planted::danglingLink, Planted::fifo,
                           Planted::directory,       Planted::socket,       Planted::device};
  for (const Planted kind : kinds) {
    SCOPED_TRACE(plantedName(kind));
    TempDir dir;
    const auto victim = dir / "root-only";
    writeFile(victim, "secret\n");
    const std::string path = (dir / "app.log").string();
    const bool isLink = kind == Planted::symlinkToVictim || kind == Planted::danglingLink;
    const std::string reason =
        path + (isLink ? ": is a symbolic link, not a regular file" : ": not a regular file");

    {
      SCOPED_TRACE("start-up and the reopen inside Write");
      if (!plant(kind, path, victim)) {
        // Only a device may be impossible to plant; for the other kinds that fails the test. The
        // continue also skips the rotation part for the device.
        ASSERT_EQ(kind, Planted::device) << "cannot plant";
        continue;  // making a device node needs privileges
      }
      FileWriter writer(path, platform::realFileSystem());
      std::optional<Status> reopened;
      std::optional<Status> written;
      EXPECT_TRUE(finishesWithoutBlockingOn(path, [&] {
        reopened = writer.Reopen();
        written = writer.Write("through the planted entry");
      }));
      ASSERT_TRUE(reopened && written);
      EXPECT_EQ(errorText(*reopened), "cannot open " + reason);
      EXPECT_EQ(errorText(*written), "file not open and reopen failed: failed to open " + reason);
      EXPECT_FALSE(writer.isOpen());
    }
    EXPECT_EQ(readFile(victim), "secret\n");
    EXPECT_FALSE(std::filesystem::exists(victim.string() + ".absent"));
    // Clears the name so the writer below can start with a regular file of its own; with the entry
    // still there its first Write would be refused.
    std::filesystem::remove(path);

    {
      SCOPED_TRACE("the new file after a rotation");
      tez::testing::HookedFileSystem ops;
      // The entry appears in the moment between the rename and the open.
      ops.onPublishNoReplace = [&](const platform::Place& from, const platform::Place& to) -> platform::SysStatus {
        auto renamed = platform::realFileSystem().publishNoReplace(from, to);
        // Plants only after a rename that worked, since otherwise the log still holds the name.
        // ADD_FAILURE is used because the ASSERT macros return void and cannot stand in a lambda
        // with a result.
        if (renamed && !plant(kind, from.name, victim)) ADD_FAILURE() << "cannot plant after the rename";
        return renamed;
      };
      FileWriter writer(path, ops);
      ASSERT_TRUE(writer.Write("before the rotation"));
      std::optional<RotateOutcome> outcome;
      EXPECT_TRUE(finishesWithoutBlockingOn(path, [&] {
        tez::testing::OutputCapture err(tez::testing::StdStream::err, dir / "stderr");
        outcome = writer.RotateIfNeeded(1);
      }));
      ASSERT_TRUE(outcome);
      EXPECT_EQ(errorText(outcome->status), "failed to open new log file: " + reason);
      // The status reports a failure, yet the rename was done: backupPath is set and the earlier
      // message is kept in the backup.
      EXPECT_EQ(stampedTexts(outcome->backupPath), std::vector<std::string>{"before the rotation"});
      EXPECT_FALSE(writer.isOpen());
    }
    EXPECT_EQ(readFile(victim), "secret\n");
    EXPECT_FALSE(std::filesystem::exists(victim.string() + ".absent"));
  }
}

#endif

// Threads write while another keeps closing and reopening the file: every
// line must arrive whole, once, never torn or mixed with another.
TEST(FileWriter, ConcurrentWritesAndReopensKeepEveryLineIntact) {
  TempDir dir;
  const auto path = dir / "app.log";
  FileWriter writer(path.string(), platform::realFileSystem());
  ASSERT_TRUE(writer.Reopen());
  constexpr int kThreads = 8;
  constexpr int kMessages = 300;
  const std::string padding(200, 'p');
  std::atomic<bool> done{false};
  std::thread reopener([&] {
    // Even rounds close and odd rounds reopen. A Write that falls after a Close opens the file
    // itself, so every Write is expected to succeed wherever it meets the other thread.
    for (int i = 0; !done; ++i) {
      if (i % 2 == 0) {
        EXPECT_TRUE(writer.Close());
      } else {
        EXPECT_TRUE(writer.Reopen());
      }
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int m = 0; m < kMessages; ++m) {
        const std::string id = "t" + std::to_string(t) + "-m" + std::to_string(m);
        EXPECT_TRUE(writer.Write(id + "-a-" + padding + "\n" + id + "-b-" + padding));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  done = true;
  reopener.join();

  const auto lines = fileLines(path);
  // 8 threads * 300 messages * 2 lines = 4800. With the check for duplicates below, the exact
  // count also shows that none was lost.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kMessages * 2));
  std::set<std::string> seen;
  const std::regex body(R"(t\d+-m\d+-[ab]-p{200})");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto text = stampedText(lines[i]);
    ASSERT_TRUE(text.has_value()) << lines[i];
    ASSERT_TRUE(std::regex_match(*text, body)) << *text;
    EXPECT_TRUE(seen.insert(*text).second) << "duplicate " << *text;
    // The two lines of one message stay next to each other.
    if (text->find("-a-") != std::string::npos) {
      ASSERT_LT(i + 1, lines.size());
      const auto next = stampedText(lines[i + 1]);
      ASSERT_TRUE(next.has_value());
      // Compares what stands before the marker, such as t3-m17. If the next line is not a "-b-"
      // line, find gives npos and substr the whole text, which cannot equal the shorter id.
      EXPECT_EQ(next->substr(0, next->find("-b-")), text->substr(0, text->find("-a-")));
    }
  }
}

TEST(FileWriter, StampsAndBackupNamesUseLocalTime) {
  const tez::testing::EnvScope utc("TZ", "UTC");
  tez::testing::reloadTimeZone();
  using namespace std::chrono;
  // 09:05:07 gives 090507 in the name, as each part keeps its leading zero. The time point is in
  // UTC, so the name matches only because the local zone was set to UTC.
  const auto when = sys_days{2025y / March / 14} + 9h + 5min + 7s;
  EXPECT_EQ(backupNameFor("/var/log/app.log", when), "/var/log/app.log.20250314-090507");

  static const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} [+-]\d{2}:\d{2})");
  EXPECT_TRUE(std::regex_match(startTimeText(), stamp)) << startTimeText();
  // The same address twice: the text is one stored string, so everything that prints the start
  // time agrees.
  EXPECT_EQ(&startTimeText(), &startTimeText());
}

}  // namespace
}  // namespace tez::applog
