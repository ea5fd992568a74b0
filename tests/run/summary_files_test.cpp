// SPDX-License-Identifier: Apache-2.0
// The run-summary files when the file system fails them: the failure is an
// error of the run's own (in the summary, and for the failure exit code),
// and nothing half-written or temporary is left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "compress/fault_injecting_fs.h"
#include "config/config.h"
#include "platform/places.h"
#include "platform/system.h"
#include "report/owned_tree_fs.h"
#include "report/run_report.h"
#include "run/admin_run.h"
#include "support/fault_codes.h"
#include "support/forwarding_file_system.h"
#include "support/temp_dir.h"

namespace tez::run {
namespace {

namespace fs = std::filesystem;

// Counts the direct children of the folder. Names that begin with a dot and links that lead
// nowhere count too, so a forgotten temporary shows up in the number whatever it is called.
int entriesIn(const fs::path& dir) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++count;
  return count;
}

TEST(ReplaceFileAtomically, AFailedStepKeepsTheOldFileAndRemovesTheTemporary) {
  struct Case {
    const char* name;
    // A pointer to the member that holds the fault, so one loop can arm a different step in each
    // pass through `faulty.*c.fault`.
    testing::FaultInjectingFileSystem::Fault testing::FaultInjectingFileSystem::*fault;
  };
  const Case cases[] = {{"write", &testing::FaultInjectingFileSystem::failWrite},
                        {"sync", &testing::FaultInjectingFileSystem::failSync},
                        {"rename", &testing::FaultInjectingFileSystem::failRename},
                        {"create", &testing::FaultInjectingFileSystem::failCreate}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Folder and file system are made anew in each pass, so neither an armed fault nor a leftover
    // file reaches the next case.
    testing::TempDir dir;
    const fs::path target = dir / "tez.prom";
    // The target exists beforehand, so a failed replacement has something to lose. It is also the
    // one entry counted at the end of the pass.
    testing::writeFile(target, "old\n");
    testing::FaultInjectingFileSystem faulty;
    (faulty.*c.fault).error = tez::testing::kIoError;
    const auto written = report::replaceFileAtomically(target.string(), "new\n", faulty);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().text().find("tez.prom"), std::string::npos) << written.error().text();
    EXPECT_EQ(testing::readFile(target), "old\n");
    EXPECT_EQ(entriesIn(dir.path()), 1) << "no temporary left";
  }
}

// Creates of new files fail with EEXIST while `collisions` lasts, as if
// someone had planted those very names.
class CollidingFileSystem final : public testing::ForwardingFileSystem {
 public:
  explicit CollidingFileSystem(int collisions) : collisions_(collisions) {}
  // The name is noted before the outcome is decided, so `tried` holds the refused names as well as
  // the accepted ones. With 3 collisions the first three calls fail with EEXIST and the fourth
  // reaches the real file system.
  platform::SysResult<int> createExclusive(const platform::Place& at, std::uint32_t permissions) override {
    tried.push_back(at.name);
    if (collisions_-- > 0) return std::unexpected(EEXIST);
    return ForwardingFileSystem::createExclusive(at, permissions);
  }
  std::vector<std::string> tried;

 private:
  // Refusals still to come. It goes on falling below zero once they are used up, which still means
  // that calls pass through.
  int collisions_;
};

TEST(SummaryFiles, NamesPlantedBesideThemAreLeftAloneAndNeverStopTheWrite) {
  testing::TempDir dir;
  const fs::path target = dir / "last-run.json";
  // Links at the names an earlier edition used (the pid is predictable);
  // files where Wine makes no links.
  for (const std::string& planted : {".last-run.json.probe-" + std::to_string(platform::processId()),
                                     ".last-run.json.tmp-" + std::to_string(platform::processId())}) {
#ifdef _WIN32
    testing::writeFile(dir / planted, "planted");
#else
    // The link dangles, because `victim` is never made. A write that followed it would create that
    // file, and the check for `victim` below would notice.
    fs::create_symlink(dir / "victim", dir / planted);
#endif
  }
  AdminSettings admin;
  admin.reportJson = target.string();
  // One object serves both the start-up check and the write, so they share the three refusals, and
  // `tried` gathers the names of both.
  CollidingFileSystem colliding(3);
  EXPECT_TRUE(checkSummaryPaths(admin, colliding).empty());
  ASSERT_TRUE(report::replaceFileAtomically(target.string(), "{}\n", colliding));
  EXPECT_EQ(testing::readFile(target), "{}\n");
  EXPECT_FALSE(fs::exists(dir / "victim")) << "no link was followed";
  // Three entries are the two planted names and last-run.json itself.
  EXPECT_EQ(entriesIn(dir.path()), 3) << "the planted links stay, no probe or temporary is left";
  // Each new name is drawn afresh, none the pid's fixed one.
  std::set<std::string> names(colliding.tried.begin(), colliding.tried.end());
  // The set drops duplicates, so equal sizes mean that no name was tried twice, neither within one
  // call nor between the check and the write.
  EXPECT_EQ(names.size(), colliding.tried.size());
  for (const std::string& name : colliding.tried) {
    EXPECT_EQ(name.find(".probe-"), std::string::npos) << name;
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  }

  // A folder that refuses every name is a failure of that file, named.
  CollidingFileSystem always(1000);
  // With 1000 refusals the collisions outlast the 100 tries allowed below, so the call can end
  // only by giving up and not by finding a free name.
  const auto refused = report::replaceFileAtomically(target.string(), "x", always);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("last-run.json"), std::string::npos) << refused.error().text();
  EXPECT_LE(always.tried.size(), 100u) << "a bounded number of tries";
}


// A real run over the directory writing both summary files into it, with
// failure exit code 4 (a dry run writes no metrics file).
RunSettings runWithSummaryFiles(const testing::TempDir& dir) {
  // The logs directory and both summary files share one folder, so counting that folder's entries
  // covers the finished files and any temporaries beside them.
  RunSettings settings;
  settings.config = config::loadDefaults();
  settings.config.LogsDir = dir.path().string();
  settings.admin.reportJson = (dir / "run.json").string();
  settings.admin.metricsFile = (dir / "tez.prom").string();
  settings.admin.failureExitCode = 4;
  return settings;
}

TEST(PlanExecutionFinish, ASummaryFileThatCannotBeWrittenIsAnErrorOfItsOwn) {
  testing::TempDir dir;
  const RunSettings settings = runWithSummaryFiles(dir);
  testing::FaultInjectingFileSystem faulty;
  // The fault stays armed over both files' renames, which is why two errors are expected below. It
  // lasts until `disarmAll`.
  faulty.failRename.error = EROFS;

  PlanExecution execution(settings, faulty);
  // An empty scan plans no action and brings no failure, so the exit code can come only from the
  // summary files.
  plan::ScanResult scanned;
  const plan::RuledPlan ruled = execution.applyRules(scanned);
  const std::vector<execute::PlaceProblem> unreadable;
  const PlanExecution::Finished finished =
      execution.finish({scanned, ruled, execute::ExecutionOutcome{}, {}, false, unreadable});
  EXPECT_EQ(finished.exitCode, 4) << "no action failed, but the summary files did";
  const std::vector<std::string>& errors = finished.summaryFileErrors;
  // The errors come in a fixed order, the report before the metrics file, and the failure of the
  // first does not keep the second from being tried.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].starts_with("ReportJson could not be written: ")) << errors[0];
  EXPECT_TRUE(errors[1].starts_with("MetricsFile could not be written: ")) << errors[1];
  // The folder began empty, so zero means that neither a target nor a temporary remains.
  EXPECT_EQ(entriesIn(dir.path()), 0);

  // The same execution is finished a second time with the faults gone. Errors and exit code must
  // be worked out afresh in each call: anything kept from the first would show here as a 4 or as
  // old messages.
  faulty.disarmAll();
  const PlanExecution::Finished clean =
      execution.finish({scanned, ruled, execute::ExecutionOutcome{}, {}, false, unreadable});
  EXPECT_EQ(clean.exitCode, 0);
  EXPECT_TRUE(clean.summaryFileErrors.empty());
  EXPECT_TRUE(fs::exists(dir / "run.json"));
  EXPECT_TRUE(fs::exists(dir / "tez.prom"));
}

TEST(PlanExecutionFinish, WithNothingSetWritesNothingAndKeepsTheCode) {
  testing::TempDir dir;
  RunSettings settings;
  settings.config = config::loadDefaults();
  settings.config.LogsDir = dir.path().string();
  testing::FaultInjectingFileSystem faulty;
  PlanExecution execution(settings, faulty);
  plan::ScanResult scanned;
  // An unreadable place and two failed actions give the run every reason to report failure, so the
  // 0 expected below is down to the setting and not to a run without trouble.
  scanned.unreadablePlaces = 1;
  const plan::RuledPlan ruled = execution.applyRules(scanned);
  const std::vector<execute::PlaceProblem> unreadable;
  const std::vector<execute::ActionFailure> failures = {{"a.log", "gone"}, {"b.log", "gone"}};
  EXPECT_EQ(execution.finish({scanned, ruled, execute::ExecutionOutcome{}, failures, false, unreadable}).exitCode, 0)
      << "FailureExitCode 0 keeps a run with failures at 0";
  // Stronger than the empty folder checked next: a file that was created and then removed would
  // leave the folder empty but still be counted here.
  EXPECT_EQ(faulty.failCreate.calls, 0);
  EXPECT_EQ(entriesIn(dir.path()), 0);
}

// Whichever summary file fails, the one written states the code the process
// really ends with.
TEST(PlanExecutionFinish, TheWrittenSummaryFileStatesTheRealExitCode) {
  struct Case {
    const char* name;
    const char* failing;  // the file whose rename fails
  };
  // Both directions are needed. A file written before the other's failure is known would still
  // state 0, so testing a single order could miss it.
  for (const Case& c : {Case{"metrics file fails", "tez.prom"}, Case{"report fails", "run.json"}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const RunSettings settings = runWithSummaryFiles(dir);
    testing::HookedFileSystem hooked;
    // The destination is what is matched, since the source is a temporary under another name.
    // Returning early skips the real rename, so the target never appears, while the other file
    // goes through untouched.
    hooked.onRename = [&](const platform::Place& from, const platform::Place& to) -> platform::SysStatus {
      if (to.name.ends_with(c.failing)) return std::unexpected(EROFS);
      return platform::realFileSystem().rename(from, to);
    };
    PlanExecution execution(settings, hooked);
    plan::ScanResult scanned;
    const plan::RuledPlan ruled = execution.applyRules(scanned);
    const std::vector<execute::PlaceProblem> unreadable;
    const PlanExecution::Finished finished =
        execution.finish({scanned, ruled, execute::ExecutionOutcome{}, {}, false, unreadable});
    ASSERT_EQ(finished.exitCode, 4);
    ASSERT_EQ(finished.summaryFileErrors.size(), 1u);
    // The view makes this a comparison of characters; two plain `const char*` would be compared by
    // address.
    if (std::string_view(c.failing) == "tez.prom") {
      EXPECT_NE(testing::readFile(dir / "run.json").find("\"exitCode\": 4"), std::string::npos)
          << testing::readFile(dir / "run.json");
    } else {
      // The label holds the folder with its backslashes and quotes escaped.
      std::string label;
      // A folder C:\logs, for example, has to appear in the label as C:\\logs. On paths without
      // backslashes or quotes the loop changes nothing.
      for (const char ch : dir.path().string()) {
        if (ch == '\\' || ch == '"') label += '\\';
        label += ch;
      }
      EXPECT_NE(testing::readFile(dir / "tez.prom").find("last_run_exit_code{logs_dir=\"" + label + "\"} 4\n"),
                std::string::npos)
          << testing::readFile(dir / "tez.prom");
    }
  }
}

// Another user's folder holding a link on the way to both summary files:
// each is refused at start-up and at the end, with the failure exit code,
// and nothing is written where the link leads.
TEST(SummaryFiles, ALinkAnotherUserCouldHavePlantedRefusesBothFiles) {
  if (platform::kWindowsPaths) GTEST_SKIP() << "Windows keeps no owners to judge; its links are followed";
  testing::TempDir temp;
  // The temporary folder may itself be reached through a link. Resolving it first leaves `reports`
  // as the one link on the way, and the exact texts below depend on that.
  const fs::path dir = fs::canonical(temp.path());
  fs::create_directories(dir / "agent");
  fs::create_directories(dir / "elsewhere");
  // The link's text is resolved from the folder that holds it, so from `agent` it leads to
  // `elsewhere` beside it.
  fs::create_directory_symlink("../elsewhere", dir / "agent" / "reports");
  testing::OwnedTreeFileSystem files;
  // Mode 0755 lets only the owner write, so the refusal has to come from who owns the folder and
  // not from open permission bits.
  files.show(dir / "agent", 65534, 0755);
  RunSettings settings;
  settings.config = config::loadDefaults();
  settings.config.LogsDir = dir.string();
  settings.admin.reportJson = (dir / "agent" / "reports" / "run.json").string();
  settings.admin.metricsFile = (dir / "agent" / "reports" / "tez.prom").string();
  settings.admin.failureExitCode = 4;
  // Both files pass through the same folder and link, so they share this ending. The messages
  // differ only in the setting's name, the path, and "cannot" at start-up against "could not" at
  // the end.
  const std::string refusal =
      ": refused: folder " + (dir / "agent").string() + " may be written by another user and holds a link (reports)";

  const std::vector<Error> checked = checkSummaryPaths(settings.admin, files);
  ASSERT_EQ(checked.size(), 2u) << "each file is told";
  EXPECT_EQ(checked[0].text(), "ReportJson cannot be written: " + settings.admin.reportJson + refusal);
  EXPECT_EQ(checked[1].text(), "MetricsFile cannot be written: " + settings.admin.metricsFile + refusal);

  // The run is carried to its end although the check has already refused, which shows that
  // `finish` judges the path itself and does not rely on the earlier check.
  PlanExecution execution(settings, files);
  plan::ScanResult scanned;
  const plan::RuledPlan ruled = execution.applyRules(scanned);
  const std::vector<execute::PlaceProblem> unreadable;
  const PlanExecution::Finished finished =
      execution.finish({scanned, ruled, execute::ExecutionOutcome{}, {}, false, unreadable});
  EXPECT_EQ(finished.exitCode, 4);
  const std::vector<std::string> expected = {"ReportJson could not be written: " + settings.admin.reportJson + refusal,
                                             "MetricsFile could not be written: " + settings.admin.metricsFile + refusal};
  EXPECT_EQ(finished.summaryFileErrors, expected);
  // Counted in the folder the link leads to, where a write that followed the link would have
  // landed.
  EXPECT_EQ(entriesIn(dir / "elsewhere"), 0);
}

}  // namespace
}  // namespace tez::run
