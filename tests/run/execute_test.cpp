/*
 * Carries out small plans of compressions and deletions on real files in a temporary directory,
 * then checks what is left on the disk and how many errors were gathered. The plan, a stop token
 * and an ErrorList go to executePlan; the test for links hands a single record to processAction
 * instead. Failures come back through the ErrorList, so a test reads its size after the call. The
 * tests share nothing but the fixture's set-up, and each has its own directory.
 */
#include "run/execute.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "console/color.h"
#include "support/temp_dir.h"

namespace tez::run {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

// Method and level stay fixed, and the tests vary the worker count alone: 16 for more workers than
// records, 1 for a single worker.
ExecutionSettings gzipSettings(int workers = 2) {
  return ExecutionSettings{.compressMethod = "gzip", .compressLevel = 6, .workerCount = workers, .verbose = true};
}

class ExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override { console::setColorEnabled(false); }
  TempDir dir_;
};

TEST_F(ExecuteTest, CarriesOutEveryRecordWithFewerRecordsThanWorkers) {
  writeFile(dir_ / "a.log", "alpha");
  writeFile(dir_ / "b.log", "beta");
  writeFile(dir_ / "c.gz", "old copy");
  // The third value of a record is the file's size in bytes: 5 for "alpha", 4 for "beta", 8 for
  // "old copy".
  const ActionPlan plan = {{(dir_ / "a.log").string(), Action::compress, 5, 0},
                           {(dir_ / "b.log").string(), Action::compress, 4, 0},
                           {(dir_ / "c.gz").string(), Action::remove, 8, 0}};
  ErrorList errors;
  // The stop source is a temporary nobody else holds, so no stop can be requested during the run.
  executePlan(plan, gzipSettings(16), std::stop_source().get_token(), errors);
  EXPECT_EQ(errors.size(), 0u);
  EXPECT_TRUE(fs::exists(dir_ / "a.log.gz"));
  EXPECT_TRUE(fs::exists(dir_ / "b.log.gz"));
  EXPECT_FALSE(fs::exists(dir_ / "a.log"));
  EXPECT_FALSE(fs::exists(dir_ / "b.log"));
  EXPECT_FALSE(fs::exists(dir_ / "c.gz"));
}

TEST_F(ExecuteTest, ACancelledRunDispatchesNothing) {
  writeFile(dir_ / "a.log", "alpha");
  std::stop_source stop;
  // The stop is requested before the call, so the outcome does not hang on timing.
  stop.request_stop();
  ErrorList errors;
  executePlan({{(dir_ / "a.log").string(), Action::compress, 5, 0}}, gzipSettings(), stop.get_token(), errors);
  EXPECT_EQ(errors.size(), 0u);
  EXPECT_TRUE(fs::exists(dir_ / "a.log"));
  EXPECT_FALSE(fs::exists(dir_ / "a.log.gz"));
}

TEST_F(ExecuteTest, FailuresAreCountedAndTheRestGoesOn) {
  writeFile(dir_ / "kept.log", "kept");
  writeFile(dir_ / "kept.log.gz", "an older copy that must survive");
  writeFile(dir_ / "fine.log", "fine");
  const ActionPlan plan = {{(dir_ / "gone.log").string(), Action::remove, 1, 0},
                           {(dir_ / "vanished.log").string(), Action::compress, 1, 0},
                           {(dir_ / "kept.log").string(), Action::compress, 4, 0},
                           {(dir_ / "fine.log").string(), Action::compress, 4, 0}};
  ErrorList errors;
  executePlan(plan, gzipSettings(1), std::stop_source().get_token(), errors);
  // The three are gone.log and vanished.log, which were never written, and kept.log, whose
  // compressed name is already taken. fine.log comes last in the plan, so it shows that the run
  // went on after them.
  EXPECT_EQ(errors.size(), 3u);
  EXPECT_EQ(testing::readFile(dir_ / "kept.log"), "kept");
  EXPECT_EQ(testing::readFile(dir_ / "kept.log.gz"), "an older copy that must survive");
  EXPECT_TRUE(fs::exists(dir_ / "fine.log.gz"));
}

TEST_F(ExecuteTest, DeletingALinkRemovesTheLinkNotItsTarget) {
  writeFile(dir_ / "target.txt", "precious");
  fs::create_symlink(dir_ / "target.txt", dir_ / "link.log");
  ErrorList errors;
  processAction({(dir_ / "link.log").string(), Action::remove, 0, 0}, gzipSettings(), errors);
  EXPECT_EQ(errors.size(), 0u);
  // is_symlink looks at the link itself. exists would follow it, and would also say no if the
  // target had been deleted and the link left.
  EXPECT_FALSE(fs::is_symlink(dir_ / "link.log"));
  EXPECT_EQ(testing::readFile(dir_ / "target.txt"), "precious");
}

}  // namespace
}  // namespace tez::run
