// SPDX-License-Identifier: Apache-2.0
// Whole runs of the real binary over a tree that other users can write to:
// files whose length is not what they take on the volume, names planted
// beside the summary files, exclusion patterns written in every way that
// means the same folder, and names that are not UTF-8. After each run the
// files nobody asked to delete are still there, and the rotation itself
// ran whatever became of the summary files.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/log_lines.h"
#include "support/run_binary.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace tez::testing {
namespace {

namespace fs = std::filesystem;
constexpr auto kDay = std::chrono::hours(24);
constexpr std::size_t kMiB = 1024 * 1024;

// Five 1 MiB archives of one user, and beside them what another user can
// make without using space: a sparse 1 TiB file and 31 names of one 1 MiB
// file. By the blocks they take the folder holds 6 MiB, under a 10 MiB
// limit: nothing is deleted for space, in a dry run or a real one.
TEST(HostileTree, BytesThatTakeNoSpaceNeverDriveDeletions) {
  Sandbox box;
  for (int i = 1; i <= 5; ++i) writeAged(box.logs() / fmt::format("archive{}.gz", i), kMiB, (10 * i) * kDay);
  writeFile(box.logs() / "huge.bin", "");
  ASSERT_EQ(::truncate((box.logs() / "huge.bin").c_str(), std::int64_t{1} << 40), 0);
  writeAged(box.logs() / "shared.gz", kMiB, 20 * kDay);
  for (int i = 1; i <= 30; ++i) fs::create_hard_link(box.logs() / "shared.gz", box.logs() / fmt::format("l{}.gz", i));
  const std::vector<std::string> args = {"--LogsDir=" + box.logs().string(), "--MaxTotalSizeMB=10", "--MinKeepDays=1"};

  std::vector<std::string> dry = args;
  dry.insert(dry.begin(), "-t");
  const RunResult listed = box.run(dry);
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(linesHolding(listed.out, "Would delete").size(), 0u) << listed.out;
  EXPECT_EQ(linesHolding(listed.out, "MaxTotalSizeMB (at most 10.00 MB): would be reached (0 file(s)").size(), 1u)
      << listed.out;
  EXPECT_EQ(linesHolding(listed.out, "Space counted by the blocks files take on the volume").size(), 1u)
      << "the dry run says which figure it used";

  const RunResult run = box.run(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(fs::exists(box.logs() / fmt::format("archive{}.gz", i))) << i;
  EXPECT_EQ(fs::hard_link_count(box.logs() / "shared.gz"), 31u);
}

// With the limit truly exceeded, the 31 names of one file free its 1 MiB
// only together: they go as one, or not at all.
TEST(HostileTree, AFileWithManyNamesCountsOnceAndGoesWithItsLastName) {
  Sandbox box;
  writeAged(box.logs() / "shared.gz", kMiB, 300 * kDay);
  for (int i = 1; i <= 30; ++i) {
    fs::create_hard_link(box.logs() / "shared.gz", box.logs() / fmt::format("l{:02}.gz", i));
  }
  for (int i = 1; i <= 3; ++i) writeAged(box.logs() / fmt::format("a{}.gz", i), kMiB, (10 * i) * kDay);
  // 4 MiB by blocks (a few KiB more for the folder's own); at most 3 MiB:
  // the oldest file, all 31 names of it, is what goes.
  const RunResult run = box.run({"--LogsDir=" + box.logs().string(), "--MaxTotalSizeMB=3", "--MinKeepDays=1"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(fs::exists(box.logs() / "shared.gz"));
  EXPECT_FALSE(fs::exists(box.logs() / "l30.gz"));
  EXPECT_TRUE(fs::exists(box.logs() / "a3.gz")) << "one file went, not 31 MiB worth of names";
  EXPECT_TRUE(fs::exists(box.logs() / "a2.gz"));
  EXPECT_EQ(linesHolding(run.out, "MaxTotalSizeMB (at most 3.00 MB): reached (31 file(s), 1.00 MB planned").size(), 1u)
      << run.out;
}

// An old sparse archive of 1 TiB deleted by the age rules frees one block,
// not 1 TiB: it never makes room on paper. No volume has 100 % free, so
// the target stays out of reach, and the run says so from the volume's
// own figures, measured after its deletions.
TEST(HostileTree, ADeletedSparseFileMakesNoRoomOnPaper) {
  Sandbox box;
  writeFile(box.logs() / "old-sparse.gz", "x");
  ASSERT_EQ(::truncate((box.logs() / "old-sparse.gz").c_str(), std::int64_t{1} << 40), 0);
  setAge(box.logs() / "old-sparse.gz", 900 * kDay);
  writeAged(box.logs() / "archive.gz", 1000, 30 * kDay);
  const fs::path json = box.work() / "run.json";
  const RunResult run = box.run({"--LogsDir=" + box.logs().string(), "--MinFreePercent=100", "--MinKeepDays=1",
                                 "--ReportJson=" + json.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(fs::exists(box.logs() / "old-sparse.gz")) << "the age rules delete it";
  EXPECT_EQ(linesHolding(run.out, "MinFreePercent (at least 100 % free): not reached (1 file(s)").size(), 1u)
      << run.out;
  EXPECT_EQ(linesHolding(run.out, "MinFreePercent (at least 100 % free): not reached after the run").size(), 1u)
      << run.out;
  const auto doc = nlohmann::json::parse(readFile(json));
  EXPECT_EQ(doc["spaceRetention"]["freeTargetReached"], false);
}

// Each way of writing "the legal-hold folder" protects it, in a dry run
// and a real one; -t -V shows each pattern as it is matched.
TEST(HostileTree, ExclusionPatternsAreReadAsMeant) {
  for (const std::string pattern : {"./legal-hold/**", "legal-hold/", "legal-hold//**", "legal-hold/./old.gz"}) {
    SCOPED_TRACE(pattern);
    Sandbox box;
    writeAged(box.logs() / "legal-hold" / "old.gz", 100, 900 * kDay);
    writeAged(box.logs() / "other" / "old.gz", 100, 900 * kDay);
    const std::vector<std::string> args = {"--LogsDir=" + box.logs().string(), "--ExcludePatterns=" + pattern};

    std::vector<std::string> dry = args;
    dry.insert(dry.begin(), {"-t", "-V"});
    const RunResult listed = box.run(dry);
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const auto shown = linesHolding(listed.out, "Exclusion     :  ");
    ASSERT_EQ(shown.size(), 1u) << listed.out;
    EXPECT_NE(shown[0].find(pattern == "legal-hold/./old.gz" ? "legal-hold/old.gz" : "legal-hold/**"),
              std::string::npos)
        << shown[0];
    EXPECT_NE(shown[0].find("given as " + pattern), std::string::npos) << shown[0];

    const RunResult run = box.run(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::exists(box.logs() / "legal-hold" / "old.gz"));
    EXPECT_FALSE(fs::exists(box.logs() / "other" / "old.gz")) << "the rest of the tree is rotated";
  }
}

// However the logs directory is written (a closing "//" or "/./", a
// doubled separator inside, relative to the working folder), an excluded
// folder keeps its old archive, its source, the temporary beside it, the
// file a killed run was removing and its empty folder; the folder beside
// it is rotated, and every line names the files under the directory as
// it was written.
TEST(HostileTree, ExclusionsHoldHoweverTheLogsDirectoryIsSpelled) {
  const std::string aside = ".case-17.gz.4999999.0123456789abcdef.deleting";
  const std::string temporary = ".app.log.gz.4999999.0123456789ab.tmp";
  struct Spelling {
    const char* name;
    std::function<std::string(const Sandbox&)> logsDir;
    bool fromSandbox;  // run from the sandbox's own folder, else from its work folder
  };
  const Spelling spellings[] = {
      {"closing //", [](const Sandbox& box) { return box.logs().string() + "//"; }, false},
      {"closing /./", [](const Sandbox& box) { return box.logs().string() + "/./"; }, false},
      {"doubled inside", [](const Sandbox& box) { return box.logs().parent_path().string() + "//logs"; }, false},
      {"../logs", [](const Sandbox&) { return std::string("../logs"); }, false},
      {"./logs/.", [](const Sandbox&) { return std::string("./logs/."); }, true},
  };
  for (const Spelling& spelling : spellings) {
    SCOPED_TRACE(spelling.name);
    Sandbox box;
    for (const char* folder : {"legal-hold", "open"}) {
      const fs::path at = box.logs() / folder;
      fs::create_directories(at / "empty");
      writeAged(at / "old.gz", 100, 900 * kDay);
      writeAged(at / "app.log", 100, 10 * kDay);
      writeFile(at / temporary, "half a copy");
      writeAged(at / aside, 100, 900 * kDay);
      setAge(at / "empty", 900 * kDay);
    }
    const std::string logsDir = spelling.logsDir(box);
    const auto under = [&](std::string_view rest) {
      return logsDir + (logsDir.ends_with('/') ? "" : "/") + std::string(rest);
    };
    const std::vector<std::string> args = {"--LogsDir=" + logsDir, "--ExcludePatterns=legal-hold/**",
                                           "--RemoveEmptyDirs"};
    const auto run = [&](std::vector<std::string> words) {
      RunOptions options = box.options(std::move(words));
      if (spelling.fromSandbox) options.workingDir = box.logs().parent_path();
      return runBinary(options);
    };

    std::vector<std::string> dry = args;
    dry.insert(dry.begin(), "-t");
    const RunResult listed = run(dry);
    ASSERT_EQ(listed.exitCode, 0) << listed.out << listed.err;
    EXPECT_EQ(linesHolding(listed.out, "Would delete  :  " + under("open/old.gz")).size(), 1u) << listed.out;
    EXPECT_EQ(linesHolding(listed.out, "Would put back a file an earlier run was removing: " + under("open/case-17.gz"))
                  .size(),
              1u)
        << listed.out;
    EXPECT_TRUE(linesHolding(listed.out, "Would delete  :  " + under("legal-hold")).empty()) << listed.out;
    EXPECT_TRUE(linesHolding(listed.out, "Would compress:  " + under("legal-hold")).empty()) << listed.out;
    EXPECT_TRUE(linesHolding(listed.out, "Would remove empty folder:  " + under("legal-hold")).empty()) << listed.out;
    EXPECT_TRUE(fs::exists(box.logs() / "open" / aside)) << "a dry run renames nothing";

    const RunResult done = run(args);
    ASSERT_EQ(done.exitCode, 0) << done.out << done.err;
    for (const std::string name : {"old.gz", "app.log", temporary.c_str(), aside.c_str(), "empty"}) {
      EXPECT_TRUE(fs::exists(box.logs() / "legal-hold" / name)) << name;
    }
    EXPECT_FALSE(fs::exists(box.logs() / "legal-hold" / "app.log.gz"));
    EXPECT_FALSE(fs::exists(box.logs() / "legal-hold" / "case-17.gz"));
    for (const std::string name : {"old.gz", "app.log", temporary.c_str(), aside.c_str(), "empty", "case-17.gz"}) {
      EXPECT_FALSE(fs::exists(box.logs() / "open" / name)) << name;
    }
    EXPECT_TRUE(fs::exists(box.logs() / "open" / "app.log.gz"));
    EXPECT_EQ(linesHolding(readFile(box.appLog()), "Put back a file an earlier run was removing: " +
                                                       under("open/case-17.gz"))
                  .size(),
              1u);
  }
}

TEST(HostileTree, PatternsThatCanMatchNothingAreRefusedAtStartUp) {
  Sandbox box;
  writeAged(box.logs() / "old.gz", 100, 900 * kDay);
  for (const std::string pattern : {"./", "../legal-hold/**", "legal-hold/../x"}) {
    SCOPED_TRACE(pattern);
    const RunResult run = box.run({"--LogsDir=" + box.logs().string(), "--ExcludePatterns=" + pattern});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("ExcludePatterns: the pattern \"" + pattern + "\""), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(box.logs() / "old.gz")) << "nothing is done";
  }
}

// What is planted at or beside a summary file's name never stops the
// rotation: a link at the name itself is replaced, not followed; a folder
// there makes that file fail, told at start-up and at the end, with the
// failure exit code, and the rotation still runs.
TEST(HostileTree, SummaryFilesNeverStopTheRotation) {
  Sandbox box;
  writeAged(box.logs() / "old.gz", 100, 900 * kDay);
  writeAged(box.logs() / "a.log", 100, 10 * kDay);
  const fs::path shared = box.work() / "shared";
  fs::create_directories(shared);
  fs::create_symlink(box.work() / "victim", shared / "last-run.json");
  fs::create_directories(shared / "tez.prom");
  const RunResult run = box.run({"--LogsDir=" + box.logs().string(), "--ReportJson=" + (shared / "last-run.json").string(),
                                 "--MetricsFile=" + (shared / "tez.prom").string(), "--FailureExitCode=3"});
  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
  EXPECT_FALSE(fs::exists(box.logs() / "old.gz")) << "the rotation ran";
  EXPECT_TRUE(fs::exists(box.logs() / "a.log.gz"));
  EXPECT_FALSE(fs::exists(box.work() / "victim")) << "the link was never followed";
  ASSERT_FALSE(fs::is_symlink(shared / "last-run.json"));
  EXPECT_EQ(nlohmann::json::parse(readFile(shared / "last-run.json"))["counts"]["deleted"]["files"], 1);
  EXPECT_TRUE(fs::is_directory(shared / "tez.prom")) << "what was planted is left alone";
  const std::string both = run.out + run.err;
  EXPECT_EQ(linesHolding(both, "MetricsFile cannot be written").size(), 1u) << both;
  EXPECT_EQ(linesHolding(both, "MetricsFile could not be written").size(), 1u) << both;
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(shared)) ++entries;
  EXPECT_EQ(entries, 2u) << "no probe or temporary is left beside them";
}

// A logs directory and an application log whose names are not UTF-8 give
// a report like any other.
TEST(HostileTree, ANameThatIsNotUtf8NeverEndsTheRun) {
  Sandbox box;
  const fs::path logs = box.work() / "l\xe9gal\xff";
  writeAged(logs / "a.log", 100, 10 * kDay);
  writeAged(logs / "sub\xfe" / "old.gz", 100, 900 * kDay);
  const fs::path json = box.work() / "run.json";
  const fs::path metrics = box.work() / "tez.prom";
  const fs::path appLog = box.work() / "app\xff" / "tez.log";
  const RunResult run = box.run({"--LogsDir=" + logs.string(), "--LogFilePath=" + appLog.string(),
                                 "--ReportJson=" + json.string(), "--MetricsFile=" + metrics.string()});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(fs::exists(logs / "a.log.gz"));
  const auto doc = nlohmann::json::parse(readFile(json));
  EXPECT_EQ(doc["settings"]["LogsDir"]["value"], (box.work() / "l\xEF\xBF\xBDgal\xEF\xBF\xBD").string());
  EXPECT_EQ(doc["settings"]["LogFilePath"]["value"], (box.work() / "app\xEF\xBF\xBD" / "tez.log").string());
  EXPECT_EQ(doc["counts"]["deleted"]["files"], 1);
  EXPECT_TRUE(fs::exists(metrics));
}

// Another user's folder on the way to the summary files, holding that
// user's link to a folder of root's: neither file is written there, each
// refusal names the folder at start-up and at the end, and the rotation
// runs. A link root made in a folder only root writes still leads the
// file where it points.
TEST(HostileTree, SummaryFilesFollowNoOtherUsersLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's folder and link";
  Sandbox box;
  writeAged(box.logs() / "old.gz", 100, 900 * kDay);
  writeAged(box.logs() / "a.log", 100, 10 * kDay);
  const fs::path work = fs::canonical(box.work());
  const fs::path elsewhere = work / "elsewhere";
  fs::create_directories(work / "agent");
  fs::create_directories(elsewhere);
  writeFile(elsewhere / "last-run.json", "precious\n");
  writeFile(elsewhere / "tez.prom", "precious\n");
  ASSERT_EQ(::chown((work / "agent").c_str(), 65534, 65534), 0);
  fs::create_directory_symlink(elsewhere, work / "agent" / "reports");
  ASSERT_EQ(::lchown((work / "agent" / "reports").c_str(), 65534, 65534), 0);

  const RunResult run = box.run({"--LogsDir=" + box.logs().string(), "--ReportJson=agent/reports/last-run.json",
                                 "--MetricsFile=" + (work / "agent" / "reports" / "tez.prom").string(),
                                 "--FailureExitCode=3"});
  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
  EXPECT_FALSE(fs::exists(box.logs() / "old.gz")) << "the rotation ran";
  EXPECT_TRUE(fs::exists(box.logs() / "a.log.gz"));
  EXPECT_EQ(readFile(elsewhere / "last-run.json"), "precious\n");
  EXPECT_EQ(readFile(elsewhere / "tez.prom"), "precious\n");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(elsewhere)) ++entries;
  EXPECT_EQ(entries, 2u) << "no probe or temporary was made there";
  const std::string refusal =
      "refused: folder " + (work / "agent").string() + " may be written by another user and holds a link (reports)";
  const std::string both = run.out + run.err;
  for (const std::string& said : {"ReportJson cannot be written: agent/reports/last-run.json: " + refusal,
                                  "ReportJson could not be written: agent/reports/last-run.json: " + refusal,
                                  "MetricsFile cannot be written: " + (work / "agent" / "reports" / "tez.prom").string() +
                                      ": " + refusal,
                                  "MetricsFile could not be written: " +
                                      (work / "agent" / "reports" / "tez.prom").string() + ": " + refusal}) {
    EXPECT_EQ(linesHolding(both, said).size(), 1u) << said << "\n" << both;
  }

  fs::create_directory_symlink(elsewhere, work / "reports");
  writeAged(box.logs() / "old2.gz", 100, 900 * kDay);
  const RunResult trusted = box.run({"--LogsDir=" + box.logs().string(), "--ReportJson=reports/last-run.json",
                                     "--MetricsFile=" + (work / "reports" / "tez.prom").string()});
  ASSERT_EQ(trusted.exitCode, 0) << trusted.out << trusted.err;
  EXPECT_EQ(nlohmann::json::parse(readFile(elsewhere / "last-run.json"))["counts"]["deleted"]["files"], 1);
  EXPECT_NE(readFile(elsewhere / "tez.prom").find("tez_log_rotation_last_run_success"), std::string::npos);
}

// A .log that is one 8 GiB hole with a block of data is left alone and told,
// in a dry run and a real one, and the run ends well; a log with a small
// hole beside it (a writer went on after a truncation) is compressed.
TEST(HostileTree, AFileOfHolesIsLeftAloneAndTold) {
  Sandbox box;
  const fs::path holes = box.logs() / "holes.log";
  writeFile(holes, std::string(4096, 'h'));
  ASSERT_EQ(::truncate(holes.c_str(), std::int64_t{8} << 30), 0);
  setAge(holes, 10 * kDay);
  const fs::path app = box.logs() / "app.log";
  writeFile(app, std::string(kMiB, 'a'));
  ASSERT_EQ(::truncate(app.c_str(), 4 * kMiB), 0);
  setAge(app, 10 * kDay);
  struct stat st{};
  ASSERT_EQ(::stat(holes.c_str(), &st), 0);
  if (st.st_blocks * 512 > std::int64_t{1} << 30) GTEST_SKIP() << "this volume keeps no holes";
  const std::string told = holes.string() + " left alone - mostly holes (8.00 GB long, ";

  const RunResult listed = box.run({"-t", "--LogsDir=" + box.logs().string()});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(linesHolding(listed.out, told).size(), 1u) << listed.out;
  EXPECT_EQ(linesHolding(listed.out, "Would compress:  " + app.string()).size(), 1u) << listed.out;
  EXPECT_EQ(linesHolding(listed.out, "Would compress:  " + holes.string()).size(), 0u) << listed.out;

  const RunResult run = box.run({"--LogsDir=" + box.logs().string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(linesHolding(run.out, told).size(), 1u) << run.out;
  EXPECT_EQ(linesHolding(readFile(box.appLog()), told).size(), 2u) << "both runs log it";
  EXPECT_FALSE(fs::exists(box.logs() / "holes.log.gz"));
  EXPECT_EQ(fs::file_size(holes), std::uintmax_t{8} << 30);
  EXPECT_TRUE(fs::exists(box.logs() / "app.log.gz"));
  EXPECT_FALSE(fs::exists(app)) << "a small hole does not keep a log from its copy";
}

}  // namespace
}  // namespace tez::testing
