// SPDX-License-Identifier: Apache-2.0
#include "plan/scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "support/quiet_scan_observer.h"
#include "support/temp_dir.h"

namespace tez::plan {
namespace {

// Pins down what decide() answers for a name, an age and a set of thresholds, and how policy names
// are parsed. Ages and thresholds are 64-bit counts of nanoseconds, so a boundary can be probed a
// single unit past it. The decision tests start from the settings defaultsWith builds and change
// only the fields they are about. The age is passed in, so none of them needs a real file or a
// clock.
constexpr std::int64_t kDay = 86'400'000'000'000;
constexpr std::int64_t kHour = kDay / 24;
constexpr std::int64_t kSecond = 1'000'000'000;

// The type .log stands in both lists, so the policy settles its fate, while .gz can only be
// deleted. Between the thresholds of 2 and 365 days only compression is due.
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
      {"mixed case matches too", OverlapPolicy::compressWins, "app.LoG", 3 * kDay, Outcome::compress},
      {"a name shorter than every type", OverlapPolicy::compressWins, "og", 999 * kDay, Outcome::none},
      {"the type alone is a name of that type", OverlapPolicy::compressWins, ".log", 3 * kDay, Outcome::compress},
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
  // A copy becomes due after the later of the delete threshold and the compress threshold plus the
  // grace: max(4, 2 + 3) = 5 days. At 4.5 days it is past the delete threshold alone, so it stays.
  EXPECT_EQ(decide("x.gz", 4 * kDay + 12 * kHour, s), Outcome::none);
  EXPECT_EQ(decide("x.gz", 5 * kDay + kSecond, s), Outcome::remove);
  EXPECT_EQ(decide("x.log", 3 * kDay, s), Outcome::compress);

  s.grace = 0;  // no grace: same as compress_wins
  EXPECT_EQ(decide("x.gz", 4 * kDay + 1, s), Outcome::remove);
}

TEST(Decide, SkipComparesNameEndingsNotWholeEntries) {
  ScanSettings s = defaultsWith(OverlapPolicy::skip);
  s.compressTypes = {".log"};
  // The lists share no entry, yet a.1.log ends in both .log and .1.log and so is of both types.
  // Looking for equal entries would find no overlap here.
  s.deleteTypes = {".1.log"};
  EXPECT_EQ(decide("a.1.log", kHour, s), Outcome::skip);
}

TEST(Decide, HugeGraceNeverMakesAnOldCopyDue) {
  // The grace is held at the largest span, and so is the threshold plus it.
  ScanSettings s = defaultsWith(OverlapPolicy::compressThenDelete);
  // A million days is about 8.64e19 ns, more than the 9.22e18 an int64 holds. Had the sum wrapped
  // to a negative span, this copy, already past 365 days, would come out as due.
  s.grace = daysToNanoseconds(1'000'000);
  EXPECT_EQ(decide("x.gz", 500 * kDay, s), Outcome::none);
}

TEST(OverlapPolicyNames, UnknownValuesActAsCompressWins) {
  EXPECT_EQ(parseOverlapPolicy("skip"), OverlapPolicy::skip);
  EXPECT_EQ(parseOverlapPolicy("delete_wins"), OverlapPolicy::deleteWins);
  EXPECT_EQ(parseOverlapPolicy("compress_then_delete"), OverlapPolicy::compressThenDelete);
  EXPECT_EQ(parseOverlapPolicy(""), OverlapPolicy::compressWins);
  // The whole word must match: a known name with a letter added falls back like an empty one.
  EXPECT_EQ(parseOverlapPolicy("skipp"), OverlapPolicy::compressWins);
}

}  // namespace
}  // namespace tez::plan
