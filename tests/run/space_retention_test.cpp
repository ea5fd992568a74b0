// Space retention: which files are added for deletion, in what order and
// why, and how exclusions and retention reshape the age-based plan.
#include <gtest/gtest.h>

#include "base/time_span.h"
#include "run/plan_rules.h"
#include "run/retention.h"

namespace tez::run {
namespace {

// One day in nanoseconds, the unit of the ages and of minKeepAge.
constexpr std::int64_t kDay = 86'400'000'000'000;
constexpr std::int64_t kMB = 1024 * 1024;

TEST(ChooseForSpace, TakesTheOldestUntilTheTargetsAreMet) {
  struct Case {
    const char* name;
    // Each candidate is written as its age and then its size, so {9 * kDay, kMB} is a file of 1 MB
    // that is nine days old.
    std::vector<SpaceCandidate> candidates;
    SpaceTargets targets;
    SpaceState state;
    std::vector<std::size_t> chosen;  // candidate indexes, in the order chosen
    // A target that is not set counts as reached, so the rows with a size limit alone expect true
    // for free space, and the row with free space alone expects true here.
    bool sizeReached;
    bool freeReached;
  };
  // In the second row 4 MB must shrink to 2 MB: index 1 (nine days) leaves 3 MB, index 3 (seven
  // days) leaves 2 MB, and the choice stops, since a total equal to the limit is enough. In the
  // last row 10 MB must be free and 8 MB are: index 2 and then index 1 bring 1 MB each.
  const Case cases[] = {
      {"under the limit: nothing", {{10 * kDay, kMB}}, {.maxTotalBytes = 5 * kMB, .minKeepAge = kDay},
       {.directoryBytes = 5 * kMB}, {}, true, true},
      {"oldest first, only as many as needed",
       {{3 * kDay, kMB}, {9 * kDay, kMB}, {5 * kDay, kMB}, {7 * kDay, kMB}},
       {.maxTotalBytes = 2 * kMB, .minKeepAge = kDay},
       {.directoryBytes = 4 * kMB},
       {1, 3},
       true,
       true},
      {"equal ages keep the list's order", {{4 * kDay, kMB}, {4 * kDay, kMB}},
       {.maxTotalBytes = kMB, .minKeepAge = 0}, {.directoryBytes = 2 * kMB}, {0}, true, true},
      {"never younger than the keep age; the report says not reached",
       {{10 * kDay, kMB}, {kDay / 2, 8 * kMB}},
       {.maxTotalBytes = kMB, .minKeepAge = kDay},
       {.directoryBytes = 9 * kMB},
       {0},
       false,
       true},
      {"an age equal to the keep age is kept", {{kDay, kMB}}, {.maxTotalBytes = 1, .minKeepAge = kDay},
       {.directoryBytes = kMB}, {}, false, true},
      {"free space: 10 % of 100 MB wanted, 8 MB free",
       {{5 * kDay, kMB}, {6 * kDay, kMB}, {7 * kDay, kMB}},
       {.minFreePercent = 10, .minKeepAge = kDay},
       {.directoryBytes = 3 * kMB, .volumeSize = 100 * kMB, .volumeFree = 8 * kMB},
       {2, 1},
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RetentionResult result = chooseForSpace(c.candidates, c.targets, c.state);
    // Compares the indexes in the order chosen, so a right set in a wrong order fails too.
    std::vector<std::size_t> chosen;
    for (const RetentionChoice& choice : result.chosen) chosen.push_back(choice.candidate);
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(result.sizeTargetReached, c.sizeReached);
    EXPECT_EQ(result.freeTargetReached, c.freeReached);
  }
}

TEST(ChooseForSpace, NamesTheTargetThatIsStillUnmet) {
  // Over the size limit by one file, and short of free space by two.
  const std::vector<SpaceCandidate> candidates = {{9 * kDay, kMB}, {8 * kDay, kMB}, {7 * kDay, kMB}};
  const SpaceTargets targets{.maxTotalBytes = 2 * kMB, .minFreePercent = 10, .minKeepAge = 0};
  const SpaceState state{.directoryBytes = 3 * kMB, .volumeSize = 100 * kMB, .volumeFree = 8 * kMB};
  // Two targets are open at first: 3 MB against 2 MB, and 8 MB free against 10 MB. The first
  // deletion leaves 2 MB and 9 MB free, which settles the size, so only free space can be the
  // reason for the second.
  const RetentionResult result = chooseForSpace(candidates, targets, state);
  ASSERT_EQ(result.chosen.size(), 2u);
  EXPECT_EQ(retentionReasonText(result.chosen[0].reason), "over MaxTotalSizeMB");
  EXPECT_EQ(retentionReasonText(result.chosen[1].reason), "under MinFreePercent");
  EXPECT_EQ(result.after.directoryBytes, kMB);
  EXPECT_EQ(result.after.volumeFree, 10 * kMB);
}

TEST(FreeBytesWanted, RoundsUpAndNeverOverflows) {
  EXPECT_EQ(freeBytesWanted({.minFreePercent = 10}, 1000), 100);
  // A tenth of 1001 is 100.1, and rounding down to 100 would fall short of the percentage, so the
  // result is 101.
  EXPECT_EQ(freeBytesWanted({.minFreePercent = 10}, 1001), 101);
  EXPECT_EQ(freeBytesWanted({.minFreePercent = 0}, 1000), 0);
  // Multiplying INT64_MAX by 100 before dividing would overflow; at 100 percent the result must be
  // the volume's size itself.
  EXPECT_EQ(freeBytesWanted({.minFreePercent = 100}, INT64_MAX), INT64_MAX);
}

// Builds a record field by field. Age comes before size here, and both are plain 64-bit numbers,
// so swapped arguments would still compile.
fileAction file(std::string path, Action action, std::int64_t age, std::int64_t size) {
  fileAction planned;
  planned.path = std::move(path);
  planned.action = action;
  planned.size = size;
  planned.age = age;
  return planned;
}

TEST(ApplyPlanRules, ExcludedFilesLeaveThePlanAndTheCandidates) {
  ScanResult scanned;
  scanned.plan = {file("/logs/a.log", Action::compress, 5 * kDay, 10),
                  file("/logs/legal-hold/b.gz", Action::remove, 400 * kDay, 20),
                  file("/logs/x/c.keep.log", Action::compress, 5 * kDay, 30)};
  scanned.deletable = {file("/logs/legal-hold/old.gz", Action::remove, 900 * kDay, 40)};
  PlanRules rules{.exclusions = *Exclusions::parse({"legal-hold/**", "**/*.keep.log"}), .space = {}};
  // The rules edit the scan result in place, and the returned RuledPlan tells what was taken out
  // and why. The last argument is empty: no volume figures are known.
  const RuledPlan ruled = applyPlanRules(scanned, "/logs", rules, std::nullopt);
  ASSERT_EQ(scanned.plan.size(), 1u);
  EXPECT_EQ(scanned.plan[0].path, "/logs/a.log");
  EXPECT_TRUE(scanned.deletable.empty());
  // Three files match a pattern but two are reported: old.gz was only a candidate for space and
  // had no planned action to be kept from.
  ASSERT_EQ(ruled.excluded.size(), 2u);
  EXPECT_EQ(ruled.excluded[0].path, "/logs/legal-hold/b.gz");
  EXPECT_EQ(ruled.excluded[0].pattern, "legal-hold/**");
  EXPECT_EQ(ruled.excluded[0].wouldBe, Action::remove);
  EXPECT_EQ(ruled.excluded[1].size, 30);
  // No space target is set in these rules, so the retention part did not run.
  EXPECT_FALSE(ruled.retention.active);
}

TEST(ApplyPlanRules, RetentionTurnsACompressionIntoADeletionOrAppendsOldestFirst) {
  ScanResult scanned;
  scanned.totalBytes = 10 * kMB;
  scanned.plan = {file("/logs/a.log", Action::compress, 20 * kDay, 2 * kMB),
                  file("/logs/old.gz", Action::remove, 400 * kDay, 2 * kMB)};
  // Age-based plan leaves 8 MB; the limit is 3 MB, so 5 MB more must go.
  scanned.deletable = {file("/logs/a.log", Action::remove, 20 * kDay, 2 * kMB),
                       file("/logs/b.gz", Action::remove, 30 * kDay, 2 * kMB),
                       file("/logs/c.gz", Action::remove, 10 * kDay, 2 * kMB),
                       file("/logs/new.gz", Action::remove, kDay / 2, 2 * kMB)};
  PlanRules rules{.exclusions = {}, .space = {.maxTotalBytes = 3 * kMB, .minKeepAge = kDay}};
  // From 8 MB the candidates go oldest first: b.gz (30 days) leaves 6 MB, a.log (20 days) 4 MB,
  // c.gz (10 days) 2 MB, which is under the limit of 3 MB. new.gz is half a day old and so below
  // the keep age.
  const RuledPlan ruled = applyPlanRules(scanned, "/logs", rules, std::nullopt);

  // Two records of the age-based plan and two appended ones. a.log was in the plan already, so its
  // record is changed where it stands and not added again, which would have the file handled
  // twice.
  ASSERT_EQ(scanned.plan.size(), 4u);
  EXPECT_EQ(scanned.plan[0].path, "/logs/a.log");
  EXPECT_EQ(scanned.plan[0].action, Action::remove) << "chosen for space, so deleted instead of compressed";
  EXPECT_EQ(ruled.reasons[0], "over MaxTotalSizeMB");
  // wasCompression and reasons run index for index with the plan, so all three have to be read
  // with the same index.
  EXPECT_EQ(ruled.wasCompression, (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(ruled.reasons[1], "") << "an age-based deletion has no space reason";
  EXPECT_EQ(scanned.plan[2].path, "/logs/b.gz");
  EXPECT_EQ(scanned.plan[3].path, "/logs/c.gz");
  EXPECT_EQ(ruled.reasons[3], "over MaxTotalSizeMB");
  EXPECT_TRUE(ruled.retention.result.sizeTargetReached);
  // Counts only what retention added: a.log, b.gz and c.gz at 2 MB each. old.gz was going anyway
  // because of its age.
  EXPECT_EQ(ruled.retention.bytesPlanned, 6 * kMB);
}

TEST(ApplyPlanRules, AFreeSpaceTargetWithoutVolumeFiguresIsNotReached) {
  ScanResult scanned;
  // The file is well past the keep age, so only the missing volume figures can be what spares it.
  scanned.deletable = {file("/logs/a.gz", Action::remove, 20 * kDay, kMB)};
  PlanRules rules{.exclusions = {}, .space = {.minFreePercent = 50, .minKeepAge = kDay}};
  const RuledPlan ruled = applyPlanRules(scanned, "/logs", rules, std::nullopt);
  EXPECT_TRUE(scanned.plan.empty()) << "unknown figures never make room";
  EXPECT_FALSE(ruled.retention.result.freeTargetReached);
}

}  // namespace
}  // namespace tez::run
