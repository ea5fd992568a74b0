// SPDX-License-Identifier: Apache-2.0
#include "execute/execute.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "console/color.h"
#include "report/execution_report.h"
#include "support/forwarding_file_system.h"
#include "support/log_capture.h"
#include "support/output_capture.h"
#include "support/quiet_scan_observer.h"
#include "support/temp_dir.h"

namespace tez::execute {
namespace {

namespace fs = std::filesystem;
using testing::OutputCapture;
using tez::testing::StdStream;
using testing::TempDir;
using testing::writeFile;

ExecutionSettings gzipSettings(int workers = 2) {
  return ExecutionSettings{.compressMethod = "gzip", .compressLevel = 6, .workerCount = workers, .verbose = true};
}

// Every .log is due for compression and every .gz for deletion.
plan::ScanSettings everythingDue() {
  plan::ScanSettings settings;
  settings.compressTypes = {".log"};
  settings.deleteTypes = {".gz"};
  settings.compressThreshold = daysToNanoseconds(-1);
  settings.deleteThreshold = daysToNanoseconds(-1);
  return settings;
}

class ExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override { console::setColorEnabled(false); }

  // The plan the walk makes of the directory, as a run would carry it out.
  plan::ActionPlan plan() { return planOf(dir_.path()); }

  plan::ActionPlan planOf(const fs::path& logs) {
    testing::QuietScanObserver observer;
    return plan::walkTree(logs.string(), everythingDue(), observer, platform::realFileSystem()).plan;
  }

  // Runs the plan and returns what the console got.
  std::string execute(const plan::ActionPlan& plan, ErrorList& errors, int workers = 1) {
    OutputCapture out(StdStream::out);
    report::executePlanAndReport(plan, gzipSettings(workers), std::stop_source().get_token(), errors,
                                 platform::realFileSystem());
    return out.finish();
  }

  TempDir dir_;
};

TEST_F(ExecuteTest, CarriesOutEveryRecordWithFewerRecordsThanWorkers) {
  writeFile(dir_ / "a.log", "alpha");
  writeFile(dir_ / "b.log", "beta");
  writeFile(dir_ / "c.gz", "old copy");
  const plan::ActionPlan planned = plan();
  ASSERT_EQ(planned.size(), 3u);
  ErrorList errors;
  execute(planned, errors, 16);
  EXPECT_EQ(errors.size(), 0u);
  EXPECT_TRUE(fs::exists(dir_ / "a.log.gz"));
  EXPECT_TRUE(fs::exists(dir_ / "b.log.gz"));
  EXPECT_FALSE(fs::exists(dir_ / "a.log"));
  EXPECT_FALSE(fs::exists(dir_ / "b.log"));
  EXPECT_FALSE(fs::exists(dir_ / "c.gz"));
}

// With one worker every line comes in the plan's order, on the console and
// in the log, although compressions and deletions end only when their
// batches settle: successes and failures alike.
TEST_F(ExecuteTest, OneWorkerReportsEveryActionInPlanOrder) {
  for (const char* name : {"a.log", "b.gz", "c.log", "d.gz", "e.log", "f.gz", "g.log"}) writeFile(dir_ / name, name);
  const plan::ActionPlan planned = plan();
  ASSERT_EQ(planned.size(), 7u);
  fs::remove(dir_ / "d.gz");  // its deletion fails
  fs::remove(dir_ / "e.log");  // and so does this compression
  testing::LogCapture log;
  ErrorList errors;
  const std::string printed = execute(planned, errors, 1);
  EXPECT_EQ(errors.size(), 2u);

  // The file each reporting line names, in the order printed or logged.
  const auto namesIn = [&](const std::vector<std::string>& lines) {
    std::vector<std::string> names;
    for (const std::string& line : lines) {
      for (const plan::ActionPlan::value_type& action : planned) {
        const std::string shown = action.path() + " ";
        if (line.find(shown) != std::string::npos || line.ends_with(action.path())) {
          names.push_back(fs::path(action.path()).filename().string());
          break;
        }
      }
    }
    return names;
  };
  std::vector<std::string> consoleLines;
  for (std::size_t start = 0, end = 0; start < printed.size(); start = end + 1) {
    end = printed.find('\n', start);
    if (end == std::string::npos) end = printed.size();
    consoleLines.push_back(printed.substr(start, end - start));
  }
  const std::vector<std::string> inPlanOrder = {"a.log", "b.gz", "c.log", "d.gz", "e.log", "f.gz", "g.log"};
  EXPECT_EQ(namesIn(consoleLines), inPlanOrder) << printed;
  EXPECT_EQ(namesIn(log.messages()), inPlanOrder);
}

// A deletion batch that fills while copies still gather settles alone;
// the copies taken before those deletions still end first on the console,
// and every action takes effect.
TEST_F(ExecuteTest, DeletionsSettledBeforeTheCopiesStillReportInPlanOrder) {
  std::vector<std::string> names = {"a0.log", "a1.log"};
  for (int i = 0; i < 300; ++i) names.push_back(fmt::format("b{:03}.gz", i));
  names.emplace_back("c.log");
  for (const std::string& name : names) writeFile(dir_ / name, name);
  const plan::ActionPlan planned = plan();
  ASSERT_EQ(planned.size(), names.size());
  ErrorList errors;
  const std::string printed = execute(planned, errors, 1);
  EXPECT_EQ(errors.size(), 0u);
  std::size_t last = 0;
  for (const plan::ActionPlan::value_type& action : planned) {
    const std::size_t at = printed.find(action.path(), last);
    ASSERT_NE(at, std::string::npos) << action.path() << " is not reported after the action before it";
    last = at;
  }
  for (const std::string& name : names) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  EXPECT_TRUE(fs::exists(dir_ / "a0.log.gz"));
  EXPECT_TRUE(fs::exists(dir_ / "c.log.gz"));
}

// What the pool tells, in the order it tells it. Every event is taken
// under one lock, so events from the workers and the counting thread
// interleave as they really happened.
class RecordingObserver final : public ExecutionObserver {
 public:
  explicit RecordingObserver(const ErrorList& errors) : errors_(errors) {}
  void started(std::size_t planned) override { record("started " + std::to_string(planned)); }
  void workerNotStarted(int, int, std::string_view, std::size_t) override { record("worker not started"); }
  void actionEnded(const ActionEnd& end) override {
    const char* kind = end.kind == ActionEndKind::done     ? "done"
                       : end.kind == ActionEndKind::failed ? "failed"
                                                           : "fault";
    // A failure is on the list by the time it is told.
    record(fmt::format("{} {} ({} on the list)", kind, fs::path(end.action.path()).filename().string(), errors_.size()));
  }
  void progressed() override {
    std::lock_guard lock(mutex_);
    ++ticks_;
    if (ticks_ > ended()) events_.push_back("a tick before its action was told");
    if (std::ranges::count(events_, "finished") > 0) events_.push_back("a tick after finished");
  }
  void finished() override { record("finished"); }

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t ticks() const {
    std::lock_guard lock(mutex_);
    return ticks_;
  }

 private:
  void record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::size_t ended() const {
    return static_cast<std::size_t>(std::ranges::count_if(events_, [](const std::string& event) {
      return event.starts_with("done ") || event.starts_with("failed ") || event.starts_with("fault ");
    }));
  }

  const ErrorList& errors_;
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::size_t ticks_ = 0;
};

// The pool prints nothing itself: it opens and closes its events with
// started and finished, tells each action's end (a failure already on the
// list) and only then counts it, with one worker in the plan's order.
TEST_F(ExecuteTest, ThePoolTellsEachEndThenCountsItBetweenStartedAndFinished) {
  for (const int workers : {1, 3}) {
    SCOPED_TRACE(workers);
    TempDir logs;
    for (const char* name : {"a.log", "b.gz", "c.log", "d.gz"}) writeFile(logs / name, name);
    const plan::ActionPlan planned = planOf(logs.path());
    ASSERT_EQ(planned.size(), 4u);
    fs::remove(logs / "b.gz");  // its deletion fails
    ErrorList errors;
    RecordingObserver observer(errors);
    OutputCapture out(StdStream::out);
    executePlan(planned, gzipSettings(workers), std::stop_source().get_token(), errors, observer,
                platform::realFileSystem());
    EXPECT_EQ(out.finish(), "");
    std::vector<std::string> events = observer.events();
    EXPECT_EQ(observer.ticks(), 4u);
    if (workers > 1) {
      // Several workers tell in any order between the two ends.
      ASSERT_EQ(events.size(), 6u);
      std::sort(events.begin() + 1, events.end() - 1);
      const auto failed = std::ranges::find(events, "failed b.gz (1 on the list)");
      EXPECT_NE(failed, events.end()) << fmt::format("{}", fmt::join(events, "\n"));
      EXPECT_EQ(events.front(), "started 4");
      EXPECT_EQ(events.back(), "finished");
      continue;
    }
    const std::vector<std::string> inPlanOrder = {"started 4", "done a.log (0 on the list)",
                                                  "failed b.gz (1 on the list)", "done c.log (1 on the list)",
                                                  "done d.gz (1 on the list)", "finished"};
    EXPECT_EQ(events, inPlanOrder);
  }
}

// A stop before dispatch: nothing is told between started and finished.
TEST_F(ExecuteTest, AStoppedPoolStillOpensAndClosesItsEvents) {
  writeFile(dir_ / "a.log", "alpha");
  std::stop_source stop;
  stop.request_stop();
  ErrorList errors;
  RecordingObserver observer(errors);
  executePlan(plan(), gzipSettings(), stop.get_token(), errors, observer, platform::realFileSystem());
  EXPECT_EQ(observer.events(), (std::vector<std::string>{"started 1", "finished"}));
  EXPECT_EQ(observer.ticks(), 0u);
}

TEST_F(ExecuteTest, ACancelledRunDispatchesNothing) {
  writeFile(dir_ / "a.log", "alpha");
  std::stop_source stop;
  stop.request_stop();
  ErrorList errors;
  OutputCapture out(StdStream::out);
  const ExecutionOutcome outcome =
      report::executePlanAndReport(plan(), gzipSettings(), stop.get_token(), errors, platform::realFileSystem());
  EXPECT_EQ(outcome.notTaken, 1u);
  EXPECT_EQ(errors.size(), 0u);
  EXPECT_TRUE(fs::exists(dir_ / "a.log"));
  EXPECT_FALSE(fs::exists(dir_ / "a.log.gz"));
}

TEST_F(ExecuteTest, FailuresAreCountedAndTheRestGoesOn) {
  writeFile(dir_ / "gone.gz", "x");
  writeFile(dir_ / "vanished.log", "x");
  writeFile(dir_ / "kept.log", "kept");
  writeFile(dir_ / "fine.log", "fine");
  const plan::ActionPlan planned = plan();
  fs::remove(dir_ / "gone.gz");
  fs::remove(dir_ / "vanished.log");
  writeFile(dir_ / "kept.log.gz", "an older copy that must survive");
  ErrorList errors;
  execute(planned, errors);
  EXPECT_EQ(errors.size(), 3u);
  EXPECT_EQ(testing::readFile(dir_ / "kept.log"), "kept");
  EXPECT_EQ(testing::readFile(dir_ / "kept.log.gz"), "an older copy that must survive");
  EXPECT_TRUE(fs::exists(dir_ / "fine.log.gz"));
}

// A fault that escapes an action names the file and keeps its own text,
// and the action counts as failed (never as done); the others go on.
TEST_F(ExecuteTest, AFaultEscapingAnActionKeepsItsCauseAndCountsAsFailed) {
  writeFile(dir_ / "cursed.log", "x");
  writeFile(dir_ / "fine.log", "fine");
  const plan::ActionPlan planned = plan();
  testing::HookedFileSystem hooked;
  hooked.onOpenRegularForRead = [](const platform::Place& at) -> platform::SysResult<int> {
    if (at.name == "cursed.log") throw std::runtime_error("the disk is on fire");
    return platform::realFileSystem().openRegularForRead(at);
  };
  ErrorList errors;
  OutputCapture out(StdStream::out);
  report::executePlanAndReport(planned, gzipSettings(1), std::stop_source().get_token(), errors, hooked);
  const std::string printed = out.finish();
  ASSERT_EQ(errors.size(), 1u) << printed;
  EXPECT_EQ(errors.entries()[0].path, (dir_ / "cursed.log").string());
  EXPECT_NE(errors.entries()[0].cause.find("the disk is on fire"), std::string::npos);
  EXPECT_NE(printed.find("An unexpected error occurred while processing " + (dir_ / "cursed.log").string() +
                         ": the disk is on fire"),
            std::string::npos)
      << printed;
  EXPECT_TRUE(fs::exists(dir_ / "cursed.log"));
  EXPECT_TRUE(fs::exists(dir_ / "fine.log.gz"));
}

#ifndef _WIN32  // Wine makes no links
TEST_F(ExecuteTest, DeletingALinkRemovesTheLinkNotItsTarget) {
  writeFile(dir_ / "target.txt", "precious");
  fs::create_symlink(dir_ / "target.txt", dir_ / "link.gz");
  const plan::ActionPlan planned = plan();
  ASSERT_EQ(planned.size(), 1u);
  ErrorList errors;
  execute(planned, errors);
  EXPECT_EQ(errors.size(), 0u);
  EXPECT_FALSE(fs::is_symlink(dir_ / "link.gz"));
  EXPECT_EQ(testing::readFile(dir_ / "target.txt"), "precious");
}
#endif

// Between the plan and the action the tree changes; the action must meet
// the very file the walk judged, reached through the folders the walk saw,
// or leave everything alone and say why.
TEST_F(ExecuteTest, ActsOnlyOnTheFileTheWalkJudged) {
  struct Case {
    const char* name;
    const char* planned;  // the one file laid out, relative to the logs directory
    std::function<void(const fs::path& logs, const fs::path& outside)> change;
    const char* cause;  // what the error line ends with
    const char* keptPath;  // the file that must survive, relative to the logs directory
    const char* keptBytes;
  };
  const Case cases[] = {
      {"an archive replaced by a fresh one", "old.gz",
       [](const fs::path& logs, const fs::path&) {
         fs::remove(logs / "old.gz");
         writeFile(logs / "old.gz", "fresh archive");
       },
       "file changed since the scan", "old.gz", "fresh archive"},
      {"a log appended to after the scan", "app.log",
       [](const fs::path& logs, const fs::path&) {
         std::ofstream(logs / "app.log", std::ios::app) << " and a line written later";
       },
       "file changed since the scan", "app.log", "first line and a line written later"},
#ifndef _WIN32  // Windows refuses to move a folder the plan holds open, and Wine makes no links
      {"an archive's folder swapped for a link elsewhere", "sub/old.gz",
       [](const fs::path& logs, const fs::path& outside) {
         fs::rename(logs / "sub", logs / "sub-moved");
         fs::create_symlink(outside, logs / "sub");
       },
       "folder changed since the scan", "sub-moved/old.gz", "first line"},
      {"a log's folder swapped for a link elsewhere", "sub/app.log",
       [](const fs::path& logs, const fs::path& outside) {
         fs::rename(logs / "sub", logs / "sub-moved");
         fs::create_symlink(outside, logs / "sub");
       },
       "folder changed since the scan", "sub-moved/app.log", "first line"},
      {"a folder replaced by another real one", "sub/old.gz",
       [](const fs::path& logs, const fs::path& outside) {
         fs::rename(logs / "sub", logs / "sub-moved");
         fs::create_directory(logs / "sub");
         writeFile(logs / "sub" / "old.gz", "another folder's archive");
         (void)outside;
       },
       "folder changed since the scan", "sub/old.gz", "another folder's archive"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir logs;
    TempDir outside;
    const std::string plannedName = fs::path(c.planned).filename().string();
    writeFile(outside / plannedName, "outside the logs directory");
    fs::create_directories((logs / c.planned).parent_path());
    writeFile(logs / c.planned, "first line");
    const plan::ActionPlan planned = planOf(logs.path());
    ASSERT_EQ(planned.size(), 1u);
    c.change(logs.path(), outside.path());

    ErrorList errors;
    const std::string printed = execute(planned, errors);
    EXPECT_EQ(errors.size(), 1u) << printed;
    EXPECT_NE(printed.find(std::string(c.cause) + "\n"), std::string::npos) << printed;
    EXPECT_EQ(testing::readFile(logs / c.keptPath), c.keptBytes);
    EXPECT_EQ(testing::readFile(outside / plannedName), "outside the logs directory");
    EXPECT_FALSE(fs::exists(outside / (plannedName + ".gz")));
    EXPECT_FALSE(fs::exists(logs / (std::string(c.keptPath) + ".gz")));
  }
}

#ifndef _WIN32  // the open-file limit is POSIX's
// Holds the process's open-file limit lower for a scope.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};
#endif

// Deletions go several at once, yet each file is checked against what the
// walk saw just before it goes: among many planned archives in a few
// folders, those replaced after the scan stay, with an error each, and
// every other one goes.
TEST_F(ExecuteTest, DeletionsTogetherStillSpareEveryFileChangedSinceTheScan) {
  constexpr int kArchives = 40;
  const std::set<int> replaced = {3, 17, 38};
  for (const int workers : {1, 2}) {
    SCOPED_TRACE(workers);
    TempDir logs;
    const auto archive = [&](int i) {
      return logs / ("sub" + std::to_string(i % 3)) / ("old-" + std::to_string(i) + ".gz");
    };
    for (int i = 0; i < kArchives; ++i) writeFile(archive(i), "old");
    const plan::ActionPlan planned = planOf(logs.path());
    ASSERT_EQ(planned.size(), static_cast<std::size_t>(kArchives));
    for (const int i : replaced) {
      fs::remove(archive(i));
      writeFile(archive(i), "fresh");
    }
    ErrorList errors;
    const std::string printed = execute(planned, errors, workers);
    EXPECT_EQ(errors.size(), replaced.size()) << printed;
    for (int i = 0; i < kArchives; ++i) {
      if (replaced.contains(i)) {
        EXPECT_EQ(testing::readFile(archive(i)), "fresh");
        EXPECT_NE(printed.find(archive(i).string() + " - file changed since the scan"), std::string::npos) << printed;
      } else {
        EXPECT_FALSE(fs::exists(archive(i))) << archive(i);
      }
    }
  }
}

#ifndef _WIN32  // the open-file limit and the *at calls are POSIX's
TEST_F(ExecuteTest, DeepTreesAreWalkedAndActedOnWithFewDescriptors) {
  constexpr int kDepth = 2000;
  const std::string folderName(100, 'd');
  const timespec old[2] = {{std::time(nullptr) - 30 * 86400, 0}, {std::time(nullptr) - 30 * 86400, 0}};
  // Laid out relative to handles too: the paths are too long to name.
  const auto lay = [&](int fd, const char* name, const char* bytes) {
    const int file = ::openat(fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, bytes, std::strlen(bytes)), static_cast<ssize_t>(std::strlen(bytes)));
    ::close(file);
    ASSERT_EQ(::utimensat(fd, name, old, 0), 0);
  };
  int fd = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < kDepth; ++level) {
    if (level == kDepth / 2) lay(fd, "middle.gz", "an old archive");
    ASSERT_EQ(::mkdirat(fd, folderName.c_str(), 0755), 0);
    const int next = ::openat(fd, folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  lay(fd, "deep.log", "the deepest log");
  ::close(fd);

  plan::ActionPlan planned;
  std::string printed;
  ErrorList errors;
  {
    const DescriptorLimit limit(64);
    planned = plan();
    printed = execute(planned, errors, 4);
  }
  ASSERT_EQ(planned.size(), 2u) << printed;
  EXPECT_GT(planned.front().path().size(), 200'000u) << "deep.log, walked before middle.gz";
  EXPECT_EQ(errors.size(), 0u) << printed.substr(0, 2000);

  fd = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < kDepth; ++level) {
    if (level == kDepth / 2) {
      EXPECT_NE(::faccessat(fd, "middle.gz", F_OK, AT_SYMLINK_NOFOLLOW), 0);
    }
    const int next = ::openat(fd, folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  EXPECT_NE(::faccessat(fd, "deep.log", F_OK, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_EQ(::faccessat(fd, "deep.log.gz", F_OK, AT_SYMLINK_NOFOLLOW), 0);
  ::close(fd);
  // Removed relative to handles as well, for the same reason.
  fs::path top = dir_ / folderName;
  for (int level = 0; level < kDepth - 1; ++level) {
    const fs::path moved = dir_ / ("up" + std::to_string(level));
    fs::rename(top / folderName, moved);
    fs::remove_all(top);
    top = moved;
  }
}
#endif

}  // namespace
}  // namespace tez::execute
