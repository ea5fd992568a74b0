// SPDX-License-Identifier: Apache-2.0
#include "plan/scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/remove.h"
#include "platform/files.h"
#include "support/quiet_scan_observer.h"
#include "support/temp_dir.h"

namespace tez::run {
namespace {

constexpr std::int64_t kDay = 86'400'000'000'000;
constexpr std::int64_t kHour = kDay / 24;
constexpr std::int64_t kSecond = 1'000'000'000;

ScanSettings defaultsWith(OverlapPolicy policy) {
  ScanSettings s;
  s.compressTypes = {".log", ".csv", ".txt", ".out", ".bak"};
  s.deleteTypes = {".log", ".csv", ".txt", ".out", ".bak", ".gz", ".zst", ".lz4", ".zip"};
  s.policy = policy;
  s.compressThreshold = 2 * kDay;
  s.deleteThreshold = 365 * kDay;
  s.overlapListEmpty = false;
  return s;
}

TEST(Decide, FollowsTheOverlapPolicy) {
  struct Case {
    const char* name;
    OverlapPolicy policy;
    const char* file;
    std::int64_t age;
    Outcome expected;
  };
  const Case cases[] = {
      {"young log is left alone", OverlapPolicy::compressWins, "a.log", kDay, Outcome::none},
      {"age equal to the threshold is not due", OverlapPolicy::compressWins, "a.log", 2 * kDay, Outcome::none},
      {"one ns past the threshold is due", OverlapPolicy::compressWins, "a.log", 2 * kDay + 1, Outcome::compress},
      {"compress wins over delete", OverlapPolicy::compressWins, "a.log", 400 * kDay, Outcome::compress},
      {"delete wins when both are due", OverlapPolicy::deleteWins, "a.log", 400 * kDay, Outcome::remove},
      {"delete_wins still compresses when only that is due", OverlapPolicy::deleteWins, "a.log", 3 * kDay,
       Outcome::compress},
      {"skip skips a file of both types whatever its age", OverlapPolicy::skip, "a.log", kHour, Outcome::skip},
      {"skip deletes a delete-only type", OverlapPolicy::skip, "a.gz", 400 * kDay, Outcome::remove},
      {"copy is not of compress type", OverlapPolicy::compressWins, "app.log.gz", 30 * kDay, Outcome::none},
      {"name is lowered before matching", OverlapPolicy::compressWins, "APP.LOG", 3 * kDay, Outcome::compress},
      {"future file has a negative age", OverlapPolicy::compressWins, "a.log", -kDay, Outcome::none},
      {"unknown extension is left alone", OverlapPolicy::compressWins, "a.bin", 999 * kDay, Outcome::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decide(c.file, c.age, defaultsWith(c.policy)), c.expected);
  }
}

TEST(Decide, CompressThenDeleteHonoursTheGrace) {
  ScanSettings s = defaultsWith(OverlapPolicy::compressThenDelete);
  s.compressThreshold = 2 * kDay;
  s.deleteThreshold = 4 * kDay;
  s.deleteTypes = {".gz"};
  s.grace = 3 * kDay;
  EXPECT_EQ(decide("x.gz", 4 * kDay + 12 * kHour, s), Outcome::none);
  EXPECT_EQ(decide("x.gz", 5 * kDay + kSecond, s), Outcome::remove);
  EXPECT_EQ(decide("x.log", 3 * kDay, s), Outcome::compress);

  s.grace = 0;  // no grace: same as compress_wins
  EXPECT_EQ(decide("x.gz", 4 * kDay + 1, s), Outcome::remove);
}

TEST(Decide, SkipComparesNameEndingsNotWholeEntries) {
  ScanSettings s = defaultsWith(OverlapPolicy::skip);
  s.compressTypes = {".log"};
  s.deleteTypes = {".1.log"};
  EXPECT_EQ(decide("a.1.log", kHour, s), Outcome::skip);
}

TEST(Decide, HugeGraceNeverMakesAnOldCopyDue) {
  // The grace is held at the largest span, and so is the threshold plus it.
  ScanSettings s = defaultsWith(OverlapPolicy::compressThenDelete);
  s.grace = daysToNanoseconds(1'000'000);
  EXPECT_EQ(decide("x.gz", 500 * kDay, s), Outcome::none);
}

TEST(OverlapPolicyNames, UnknownValuesActAsCompressWins) {
  EXPECT_EQ(parseOverlapPolicy("skip"), OverlapPolicy::skip);
  EXPECT_EQ(parseOverlapPolicy("delete_wins"), OverlapPolicy::deleteWins);
  EXPECT_EQ(parseOverlapPolicy("compress_then_delete"), OverlapPolicy::compressThenDelete);
  EXPECT_EQ(parseOverlapPolicy(""), OverlapPolicy::compressWins);
  EXPECT_EQ(parseOverlapPolicy("skipp"), OverlapPolicy::compressWins);
}

}  // namespace
// The name a removal moves its file under, read back.
TEST(AsideNames, AreReadBackWithTheirCutMarked) {
  const std::string longBase(200, 'x');
  struct Case {
    std::string name;
    std::optional<std::string> original;
    std::int64_t pid = 0;
    bool cut = false;
  };
  const Case cases[] = {
      {".app.log.1234.0123456789abcdef.deleting", "app.log", 1234},
      {"..hidden.log.7.fedcba9876543210.deleting", ".hidden.log", 7},
      {".a.b.c.42.0000000000000000.deleting", "a.b.c", 42},
      {".app.log.1234.0123456789abcde.deleting", std::nullopt},   // 15 digits
      {".app.log.1234.0123456789ABCDEF.deleting", std::nullopt},  // not ours
      {".app.log.x1.0123456789abcdef.deleting", std::nullopt},
      {"app.log.1234.0123456789abcdef.deleting", std::nullopt},
      {"..1234.0123456789abcdef.deleting", std::nullopt},
      {"." + longBase + ".1234.0123456789abcdef.deleting", longBase, 1234},
      {"." + longBase + ".1234~.0123456789abcdef.deleting", longBase, 1234, true},
      {".app.log.12~34.0123456789abcdef.deleting", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = parseAsideName(c.name);
    ASSERT_EQ(read.has_value(), c.original.has_value());
    if (!read) continue;
    EXPECT_EQ(read->original, *c.original);
    EXPECT_EQ(read->ownerPid, c.pid);
    EXPECT_EQ(read->cut, c.cut);
  }
}

// A file a killed run was removing is put back under its name when the name
// is free, and walked as that name; never over another file, never in a dry
// run.
TEST(PutBackAside, FreesTheNameOnlyWhenFree) {
  namespace fs = std::filesystem;
  // A process id no process has (above the kernel's largest).
  const std::string gone = ".4999999.0123456789abcdef.deleting";
  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "a run" : "a dry run");
    testing::TempDir dir;
    testing::writeFile(dir / ("." + std::string("free.log") + gone), "left by a killed run\n");
    testing::writeFile(dir / ("." + std::string("taken.log") + gone), "older bytes\n");
    testing::writeFile(dir / "taken.log", "a new file under the name\n");
    ScanSettings settings;
    settings.compressTypes = {".log"};
    settings.compressThreshold = -1;  // every file is due
    settings.putBackAside = allowed;
    testing::QuietScanObserver observer;
    const ScanResult walked = walkTree(dir.path().string(), settings, observer, platform::realFileSystem());
    EXPECT_EQ(fs::exists(dir / "free.log"), allowed);
    EXPECT_EQ(fs::exists(dir / (".free.log" + gone)), !allowed);
    EXPECT_EQ(testing::readFile(dir / "taken.log"), "a new file under the name\n");
    EXPECT_TRUE(fs::exists(dir / (".taken.log" + gone)));
    if (allowed) {
      ASSERT_EQ(walked.putBack.size(), 1u);
      EXPECT_EQ(fs::path(walked.putBack[0]).filename(), "free.log");
      EXPECT_EQ(testing::readFile(dir / "free.log"), "left by a killed run\n");
    } else {
      EXPECT_TRUE(walked.putBack.empty());
    }
    // The file put back is planned like any other.
    std::size_t planned = 0;
    for (const auto& action : walked.plan) planned += fs::path(action.path).filename() == "free.log" ? 1 : 0;
    EXPECT_EQ(planned, allowed ? 1u : 0u);
  }
}

}  // namespace tez::run
