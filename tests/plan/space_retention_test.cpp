// SPDX-License-Identifier: Apache-2.0
// Space retention: which files are added for deletion, in what order and
// why, and how exclusions and retention reshape the age-based plan.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/path.h"
#include "base/time_span.h"
#include "plan/plan_rules.h"
#include "plan/retention.h"

namespace tez::plan {
namespace {

// Exercises the space rules at two levels. chooseForSpace gets bare ages and sizes and answers
// with indexes into its candidates; applyPlanRules gets a whole scan result, edits its plan and
// deletable lists in place, and returns what was excluded and what retention did. Tests of the
// second level build their entries with file(), which draws identities from one running counter,
// so entries are separate files unless a test gives them the same inode. Space is weighed in
// allocated bytes, which can differ from a file's length.
constexpr std::int64_t kDay = 86'400'000'000'000;
constexpr std::int64_t kMB = 1024 * 1024;

TEST(ChooseForSpace, TakesTheOldestUntilTheTargetsAreMet) {
  struct Case {
    const char* name;
    std::vector<SpaceCandidate> candidates;
    SpaceTargets targets;
    SpaceState state;
    std::vector<std::size_t> chosen;  // candidate indexes, in the order chosen
    // A target that is not set counts as reached, so the size-only cases expect true for free
    // space and the free-space-only cases expect true for size.
    bool sizeReached;
    bool freeReached;
  };
  // Choosing stops as soon as a total equals its target. In the second case 4 MB must come down to
  // 2 MB: index 1 (9 days) leaves 3 MB, index 3 (7 days) leaves 2 MB, and the younger two stay. In
  // the free-space case 10 MB are wanted and 8 MB are free, so the two oldest, indexes 2 and 1,
  // supply the missing 2 MB.
  const Case cases[] = {
      {"under the limit: nothing", {{10 * kDay, kMB}}, {.maxTotalBytes = 5 * kMB, .minKeepAge = kDay},
       {.directoryBytes = 5 * kMB, .volume = std::nullopt}, {}, true, true},
      {"oldest first, only as many as needed",
       {{3 * kDay, kMB}, {9 * kDay, kMB}, {5 * kDay, kMB}, {7 * kDay, kMB}},
       {.maxTotalBytes = 2 * kMB, .minKeepAge = kDay},
       {.directoryBytes = 4 * kMB, .volume = std::nullopt},
       {1, 3},
       true,
       true},
      {"equal ages keep the list's order", {{4 * kDay, kMB}, {4 * kDay, kMB}},
       {.maxTotalBytes = kMB, .minKeepAge = 0}, {.directoryBytes = 2 * kMB, .volume = std::nullopt}, {0}, true, true},
      {"never younger than the keep age; the report says not reached",
       {{10 * kDay, kMB}, {kDay / 2, 8 * kMB}},
       {.maxTotalBytes = kMB, .minKeepAge = kDay},
       {.directoryBytes = 9 * kMB, .volume = std::nullopt},
       {0},
       false,
       true},
      {"an age equal to the keep age is kept", {{kDay, kMB}}, {.maxTotalBytes = 1, .minKeepAge = kDay},
       {.directoryBytes = kMB, .volume = std::nullopt}, {}, false, true},
      {"free space: 10 % of 100 MB wanted, 8 MB free",
       {{5 * kDay, kMB}, {6 * kDay, kMB}, {7 * kDay, kMB}},
       {.minFreePercent = 10, .minKeepAge = kDay},
       {.directoryBytes = 3 * kMB, .volume = VolumeFigures{.size = 100 * kMB, .free = 8 * kMB}},
       {2, 1},
       true,
       true},
      {"free space on a volume that could not be read: nothing made room, not reached",
       {{5 * kDay, kMB}},
       {.minFreePercent = 10, .minKeepAge = kDay},
       {.directoryBytes = kMB, .volume = std::nullopt},
       {},
       true,
       false},
      {"the size limit still chooses while the volume is unknown",
       {{5 * kDay, kMB}, {6 * kDay, kMB}},
       {.maxTotalBytes = kMB, .minFreePercent = 10, .minKeepAge = kDay},
       {.directoryBytes = 2 * kMB, .volume = std::nullopt},
       {1},
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RetentionResult result = chooseForSpace(c.candidates, c.targets, c.state);
    std::vector<std::size_t> chosen;
    for (const RetentionChoice& choice : result.chosen) chosen.push_back(choice.candidate);
    // Compared as sequences, so the right files in the wrong order fail too.
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(result.sizeTargetReached, c.sizeReached);
    EXPECT_EQ(result.freeTargetReached, c.freeReached);
  }
}

TEST(ChooseForSpace, NamesTheTargetThatIsStillUnmet) {
  // Over the size limit by one file, and short of free space by two.
  const std::vector<SpaceCandidate> candidates = {{9 * kDay, kMB}, {8 * kDay, kMB}, {7 * kDay, kMB}};
  const SpaceTargets targets{.maxTotalBytes = 2 * kMB, .minFreePercent = 10, .minKeepAge = 0};
  const SpaceState state{.directoryBytes = 3 * kMB, .volume = VolumeFigures{.size = 100 * kMB, .free = 8 * kMB}};
  const RetentionResult result = chooseForSpace(candidates, targets, state);
  // Stops the test here if the count is off, since the lines below index both choices.
  ASSERT_EQ(result.chosen.size(), 2u);
  // Before the first choice both targets are unmet, and the size limit is the one named. That
  // deletion brings the folder to 2 MB and free space to 9 MB, so only the free-space target can
  // account for the second.
  EXPECT_EQ(retentionReasonText(result.chosen[0].reason), "over MaxTotalSizeMB");
  EXPECT_EQ(retentionReasonText(result.chosen[1].reason), "under MinFreePercent");
  // Two deletions of 1 MB each: 3 MB becomes 1 MB and 8 MB free becomes 10 MB, which is exactly
  // the 10 % wanted. The third file is therefore kept.
  EXPECT_EQ(result.after.directoryBytes, kMB);
  ASSERT_TRUE(result.after.volume.has_value());
  EXPECT_EQ(result.after.volume->free, 10 * kMB);
}

TEST(ChooseForSpace, TheNamesOfOneFileGoTogetherAndFreeItOnce) {
  struct Case {
    const char* name;
    // After age and bytes come the identity that ties names to one file and the number of names
    // that must go before its blocks are freed.
    std::vector<SpaceCandidate> candidates;
    std::vector<std::size_t> chosen;
    std::int64_t freed;
  };
  // Over the limit by 1 MB; candidates 0 and 2 are two names of one file.
  const Case cases[] = {
      {"both names go, the file's blocks count once",
       {{9 * kDay, 2 * kMB, 7, 2}, {8 * kDay, kMB}, {5 * kDay, 2 * kMB, 7, 2}},
       {0, 2},
       2 * kMB},
      {"a third name elsewhere: deleting these two frees nothing, so they stay",
       {{9 * kDay, 2 * kMB, 7, 3}, {8 * kDay, kMB}, {5 * kDay, 2 * kMB, 7, 3}},
       {1},
       kMB},
      {"one name left once the plan is carried out: it alone frees the file",
       {{9 * kDay, 2 * kMB, 7, 1}, {8 * kDay, kMB}},
       {0},
       2 * kMB},
  };
  // In the first case candidate 2 is only 5 days old, yet it goes ahead of the 8-day candidate 1,
  // because deleting candidate 0 alone would free nothing. In the second case a name outside the
  // list keeps the blocks in use, so the choice falls on candidate 1, whose 1 MB is just enough.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RetentionResult result =
        chooseForSpace(c.candidates, {.maxTotalBytes = 4 * kMB, .minKeepAge = kDay},
                       {.directoryBytes = 5 * kMB, .volume = std::nullopt});
    std::vector<std::size_t> chosen;
    for (const RetentionChoice& choice : result.chosen) chosen.push_back(choice.candidate);
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(result.bytesFreed, c.freed);
    EXPECT_TRUE(result.sizeTargetReached);
  }
}

TEST(FreeBytesWanted, RoundsUpAndNeverOverflows) {
  EXPECT_EQ(freeBytesWanted({.minFreePercent = 10}, 1000), 100);
  // 10 % of 1001 is 100.1; rounding down to 100 would leave slightly less than the percentage
  // asked for.
  EXPECT_EQ(freeBytesWanted({.minFreePercent = 10}, 1001), 101);
  EXPECT_EQ(freeBytesWanted({.minFreePercent = 0}, 1000), 0);
  // Multiplying by 100 before dividing would overflow in 64 bits here, and the answer must still
  // be exact.
  EXPECT_EQ(freeBytesWanted({.minFreePercent = 100}, INT64_MAX), INT64_MAX);
}

// The folders of a path below "/logs" as a walk of "/logs" records them:
// the top, then one folder per name on the way.
FolderRef walkedFoldersOf(std::string_view path) {
  FolderRef folder = FolderRef::make(WalkedFolder{.name = "/logs", .parent = nullptr});
  // The path must begin with "/logs/": the prefix is cut off by length, without being compared.
  std::string_view rest = path.substr(std::string_view("/logs/").size());
  for (std::size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
    // Each new folder takes the previous one as its parent, so the chain runs from the innermost
    // folder up to "/logs".
    folder = FolderRef::make(WalkedFolder{.name = std::string(rest.substr(0, slash)), .parent = folder});
    rest.remove_prefix(slash + 1);
  }
  // What is left in rest is the file's own name, which never becomes a folder: "/logs/x/c.log"
  // yields "/logs" and "x".
  return folder;
}

// A path below /logs as a record shows it: its names joined as the
// machine joins them ("/logs\\a\\b.gz" on Windows).
std::string shown(std::string_view slashed) {
  const std::size_t slash = slashed.rfind('/');
  // The recursion ends at "/logs" itself, so the top keeps its slash as written; otherwise it
  // would be split into an empty name and "logs".
  if (slashed == "/logs" || slash == std::string_view::npos) return std::string(slashed);
  return path::join(shown(slashed.substr(0, slash)), slashed.substr(slash + 1));
}

// A planned file; by default it takes on the volume what its length says,
// has one name and an identity of its own.
fileAction file(std::string path, Action action, std::int64_t age, std::int64_t size, std::int64_t allocated = -1,
                std::uint64_t inode = 0, std::uint32_t links = 1) {
  // Starts far above the inodes the tests pass by hand (5, 6 and 77), so a numbered entry does not
  // become another name of one of those files by accident.
  static std::uint64_t nextInode = 1000;
  fileAction planned;
  planned.folder = walkedFoldersOf(path);
  planned.setName(path.substr(path.rfind('/') + 1));
  planned.action = action;
  planned.age = age;
  planned.seen.size = static_cast<std::uint64_t>(size);
  // Only a negative value means "as long as the file"; 0 is a real figure, for a sparse file that
  // takes no blocks.
  planned.seen.allocated = static_cast<std::uint64_t>(allocated < 0 ? size : allocated);
  planned.seen.device = 1;
  planned.seen.inode = inode != 0 ? inode : nextInode++;
  planned.seen.links = links;
  return planned;
}

TEST(ApplyPlanRules, ExcludedFilesLeaveThePlanAndTheCandidates) {
  ScanResult scanned;
  scanned.plan = {file("/logs/a.log", Action::compress, 5 * kDay, 10),
                  file("/logs/legal-hold/b.gz", Action::remove, 400 * kDay, 20),
                  file("/logs/x/c.keep.log", Action::compress, 5 * kDay, 30)};
  scanned.deletable = {file("/logs/legal-hold/old.gz", Action::remove, 900 * kDay, 40)};
  // The patterns are matched against the path below the walked folder, so they do not start with
  // "/logs". Dereferencing the result relies on both patterns being valid.
  PlanRules rules{.exclusions = *Exclusions::parse({"legal-hold/**", "**/*.keep.log"}), .space = {}};
  const RuledPlan ruled = applyPlanRules(scanned, rules, std::nullopt);
  ASSERT_EQ(scanned.plan.size(), 1u);
  EXPECT_EQ(scanned.plan[0].path(), shown("/logs/a.log"));
  // A held file must leave this list as well, or retention could still pick it to make room.
  EXPECT_TRUE(scanned.deletable.empty());
  // Three files match but two are reported: old.gz was only a candidate, so no planned action was
  // withheld from it.
  ASSERT_EQ(ruled.excluded.size(), 2u);
  EXPECT_EQ(ruled.excluded[0].path, shown("/logs/legal-hold/b.gz"));
  EXPECT_EQ(ruled.excluded[0].pattern, "legal-hold/**");
  EXPECT_EQ(ruled.excluded[0].wouldBe, Action::remove);
  EXPECT_EQ(ruled.excluded[1].size, 30);
  EXPECT_FALSE(ruled.retention.active);
}

TEST(ApplyPlanRules, RetentionTurnsACompressionIntoADeletionOrAppendsOldestFirst) {
  ScanResult scanned;
  scanned.totalBytes = 10 * kMB;
  scanned.allocatedBytes = 10 * kMB;
  scanned.plan = {file("/logs/a.log", Action::compress, 20 * kDay, 2 * kMB),
                  file("/logs/old.gz", Action::remove, 400 * kDay, 2 * kMB)};
  // Age-based plan leaves 8 MB; the limit is 3 MB, so 5 MB more must go.
  scanned.deletable = {file("/logs/a.log", Action::remove, 20 * kDay, 2 * kMB),
                       file("/logs/b.gz", Action::remove, 30 * kDay, 2 * kMB),
                       file("/logs/c.gz", Action::remove, 10 * kDay, 2 * kMB),
                       file("/logs/new.gz", Action::remove, kDay / 2, 2 * kMB)};
  PlanRules rules{.exclusions = {}, .space = {.maxTotalBytes = 3 * kMB, .minKeepAge = kDay}};
  const RuledPlan ruled = applyPlanRules(scanned, rules, std::nullopt);

  // Retention goes by age: b.gz (30 days), a.log (20), then c.gz (10), which takes 8 MB down to 2
  // MB. new.gz is younger than the keep age. a.log is changed where it stands, so only b.gz and
  // c.gz are added to the two entries.
  ASSERT_EQ(scanned.plan.size(), 4u);
  EXPECT_EQ(scanned.plan[0].path(), shown("/logs/a.log"));
  EXPECT_EQ(scanned.plan[0].action, Action::remove) << "chosen for space, so deleted instead of compressed";
  // Each entry carries its own mark, so it stays right as entries are
  // turned and appended.
  const std::optional<RetentionReason> over = RetentionReason::overMaxTotalSize;
  EXPECT_EQ(scanned.plan[0].spaceReason, over);
  EXPECT_TRUE(scanned.plan[0].replacedCompression);
  EXPECT_EQ(scanned.plan[1].spaceReason, std::nullopt) << "an age-based deletion has no space reason";
  EXPECT_FALSE(scanned.plan[1].replacedCompression);
  EXPECT_EQ(scanned.plan[2].path(), shown("/logs/b.gz"));
  EXPECT_EQ(scanned.plan[2].spaceReason, over);
  EXPECT_EQ(scanned.plan[3].path(), shown("/logs/c.gz"));
  EXPECT_EQ(scanned.plan[3].spaceReason, over);
  EXPECT_FALSE(scanned.plan[3].replacedCompression) << "appended, it replaced no compression";
  EXPECT_TRUE(ruled.retention.result.sizeTargetReached);
  // Counts the three files chosen for space, not the 2 MB of old.gz, which its age had already
  // condemned.
  EXPECT_EQ(ruled.retention.bytesPlanned, 6 * kMB);
}

TEST(ApplyPlanRules, SpaceIsCountedByTheBlocksFilesTake) {
  constexpr std::int64_t kTiB = std::int64_t{1} << 40;
  // Five 1 MB archives of another user, a 1 TiB sparse file that takes no
  // block, and 31 names of one 1 MB file: 6 MB on the volume, under a
  // 10 MB limit, so nothing is deleted for space.
  ScanResult scanned;
  // The sum of lengths, with the linked file counted once per name, is far over the limit; judged
  // by this figure, retention would start deleting.
  scanned.totalBytes = 5 * kMB + kTiB + 31 * kMB;
  scanned.allocatedBytes = 6 * kMB;
  for (int i = 0; i < 5; ++i) {
    scanned.deletable.push_back(file(fmt::format("/logs/a{}.gz", i), Action::remove, 100 * kDay, kMB));
  }
  scanned.plan.push_back(file("/logs/sparse.log", Action::compress, 20 * kDay, kTiB, 0));
  for (int i = 0; i < 31; ++i) {
    // All 31 names share inode 77 and a link count of 31, so together they stand for 1 MB.
    scanned.deletable.push_back(file(fmt::format("/logs/link{}.gz", i), Action::remove, 50 * kDay, kMB, kMB, 77, 31));
  }
  PlanRules rules{.exclusions = {}, .space = {.maxTotalBytes = 10 * kMB, .minKeepAge = kDay}};
  const RuledPlan ruled = applyPlanRules(scanned, rules, std::nullopt);
  EXPECT_EQ(ruled.retention.before.directoryBytes, 6 * kMB);
  EXPECT_TRUE(ruled.retention.result.chosen.empty());
  EXPECT_TRUE(ruled.retention.result.sizeTargetReached);
  EXPECT_EQ(scanned.plan.size(), 1u);
}

TEST(ApplyPlanRules, AnAgeBasedDeletionOfASparseFileMakesNoRoom) {
  constexpr std::int64_t kTiB = std::int64_t{1} << 40;
  // 8 MB of archives and an old sparse 1 TiB archive that takes 4 KB, on a
  // 10 MB volume with 2 MB free: 50 % free wants 5 MB, so three archives
  // go; the sparse file's deletion counts by its one block.
  ScanResult scanned;
  scanned.allocatedBytes = 8 * kMB + 4096;
  scanned.plan.push_back(file("/logs/old-sparse.gz", Action::remove, 400 * kDay, kTiB, 4096));
  for (int i = 0; i < 8; ++i) {
    scanned.deletable.push_back(file(fmt::format("/logs/a{}.gz", i), Action::remove, (100 - i) * kDay, kMB));
  }
  PlanRules rules{.exclusions = {}, .space = {.minFreePercent = 50, .minKeepAge = kDay}};
  const RuledPlan ruled = applyPlanRules(scanned, rules, VolumeFigures{.size = 10 * kMB, .free = 2 * kMB});
  ASSERT_TRUE(ruled.retention.measured());
  // The "before" figures already include the age-based deletions, hence the extra 4096 bytes.
  // Counted by its length of 1 TiB, the sparse file would seem to meet the target alone and no
  // archive would be chosen.
  EXPECT_EQ(ruled.retention.before.volume->free, 2 * kMB + 4096);
  // Two archives bring free space to 4 MB + 4096, still short of 5 MB; the third passes it.
  ASSERT_EQ(ruled.retention.result.chosen.size(), 3u);
  EXPECT_EQ(ruled.retention.bytesPlanned, 3 * kMB);
  EXPECT_TRUE(ruled.retention.result.freeTargetReached);
}

TEST(BytesFreedBy, CountsAFileOnceAndOnlyWhenEveryNameGoes) {
  // The compression of b.log adds nothing to the sum, l1 and l2 are both names of inode 5, and m1
  // is one of two names of inode 6.
  const ActionPlan plan = {file("/logs/a.gz", Action::remove, kDay, kMB, 4096),
                           file("/logs/b.log", Action::compress, kDay, kMB),
                           file("/logs/l1.gz", Action::remove, kDay, kMB, kMB, 5, 2),
                           file("/logs/l2.gz", Action::remove, kDay, kMB, kMB, 5, 2),
                           file("/logs/m1.gz", Action::remove, kDay, kMB, kMB, 6, 2)};
  EXPECT_EQ(bytesFreedBy(plan), 4096 + kMB) << "a.gz's block and the l-file once; m keeps a name";
}

TEST(ApplyPlanRules, AFreeSpaceTargetWithoutVolumeFiguresIsNotReached) {
  ScanResult scanned;
  // At 20 days this file is well past the keep age, so only the missing volume figures hold it
  // back.
  scanned.deletable = {file("/logs/a.gz", Action::remove, 20 * kDay, kMB)};
  PlanRules rules{.exclusions = {}, .space = {.minFreePercent = 50, .minKeepAge = kDay}};
  const RuledPlan ruled = applyPlanRules(scanned, rules, std::nullopt);
  EXPECT_TRUE(scanned.plan.empty()) << "unknown figures never make room";
  EXPECT_FALSE(ruled.retention.measured());
  EXPECT_FALSE(ruled.retention.result.freeTargetReached);
}

}  // namespace
}  // namespace tez::plan
