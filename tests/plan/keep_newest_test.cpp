// SPDX-License-Identifier: Apache-2.0
// KeepNewest: which files a folder keeps as its newest, a file and its
// compressed copy counted as one, and how the kept files leave the plan
// and space retention's candidates.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plan/keep_newest.h"
#include "plan/plan_rules.h"

namespace tez::plan {
namespace {

// Offers files to a NewestInFolders and then asks keptAmong about each name: the answer is the
// limit the file was kept under, or 0 if it was not kept. The last test hands the same store to
// applyPlanRules inside a ScanResult and checks which removals survive. Offers come before
// questions throughout, because a newer file offered later can push out one that ranked among the
// newest until then.
constexpr std::int64_t kDay = 86'400'000'000'000;

// Device and inode are 0 for each folder made here, so a store that told folders apart by those
// two alone would merge "one" and "two".
FolderRef folderNamed(std::string name) {
  return FolderRef::make(WalkedFolder{.name = std::move(name), .device = 0, .inode = 0, .parent = nullptr});
}

TEST(NewestInFolders, KeepsTheNewestUnitsOfEachFolderAndPolicy) {
  struct Offer {
    int folder;  // index into the case's folders
    int policy;
    const char* name;
    std::int64_t ageDays;
  };
  struct Case {
    const char* what;
    std::int64_t keep;
    std::vector<Offer> offers;
    std::vector<std::pair<int, const char*>> kept;     // folder, name
    std::vector<std::pair<int, const char*>> notKept;  // folder, name
  };
  const Case cases[] = {
      {"the two newest of four, whatever the order they come in",
       2,
       {{0, 0, "c.gz", 30}, {0, 0, "a.gz", 10}, {0, 0, "d.gz", 40}, {0, 0, "b.gz", 20}},
       {{0, "a.gz"}, {0, "b.gz"}},
       {{0, "c.gz"}, {0, "d.gz"}}},
      {"a file and its copy count as one, so the next newest is kept too",
       2,
       {{0, 0, "x.log", 10}, {0, 0, "x.log.gz", 10}, {0, 0, "y.log.gz", 20}, {0, 0, "z.log.zst", 30}},
       {{0, "x.log"}, {0, "x.log.gz"}, {0, "y.log.gz"}},
       {{0, "z.log.zst"}}},
      {"equal ages: the name that sorts later is the newer",
       1,
       {{0, 0, "app-2026-11-01.gz", 5}, {0, 0, "app-2026-11-02.gz", 5}},
       {{0, "app-2026-11-02.gz"}},
       {{0, "app-2026-11-01.gz"}}},
      {"each folder keeps its own",
       1,
       {{0, 0, "a.gz", 50}, {1, 0, "a.gz", 60}, {1, 0, "b.gz", 70}},
       {{0, "a.gz"}, {1, "a.gz"}},
       {{1, "b.gz"}}},
      {"two policies in one folder keep their own newest",
       1,
       {{0, 0, "fw.gz", 50}, {0, 1, "debug.gz", 90}, {0, 0, "fw-old.gz", 60}},
       {{0, "fw.gz"}, {0, "debug.gz"}},
       {{0, "fw-old.gz"}}},
      {"fewer files than kept: all of them", 5, {{0, 0, "a.gz", 400}}, {{0, "a.gz"}}, {{0, "b.gz"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<FolderRef> folders = {folderNamed("one"), folderNamed("two")};
    // Both entries hold 0. A policy is passed by address, so two array elements are two policies
    // however equal their values.
    const int policies[2] = {};
    NewestInFolders newest;
    for (const Offer& offer : c.offers) {
      newest.offer(folders[offer.folder], &policies[offer.policy], c.keep, offer.name, offer.ageDays * kDay);
    }
    // The result is the limit, not the number of files found: the last case offers one file with a
    // limit of 5 and expects 5.
    for (const auto& [folder, name] : c.kept) EXPECT_EQ(newest.keptAmong(*folders[folder], name), c.keep) << name;
    for (const auto& [folder, name] : c.notKept) EXPECT_EQ(newest.keptAmong(*folders[folder], name), 0) << name;
  }
}

TEST(NewestInFolders, ACopyIsKeptWithItsSource) {
  NewestInFolders newest;
  const FolderRef folder = folderNamed("f");
  const int policy = 0;
  newest.offer(folder, &policy, 1, "app.log.gz", kDay);
  // "app.log" itself was never offered. It is found because "app.log.gz" was stored under the unit
  // name the two share.
  EXPECT_EQ(newest.keptAmong(*folder, "app.log"), 1) << "the source of a kept copy counts as the copy";
  EXPECT_EQ(unitName("app.log.lz4"), "app.log");
  EXPECT_EQ(unitName(".gz"), ".gz") << "a name that is only the extension is its own unit";
}

// The path is put below /logs whatever the folder is called, so callers should pass the /logs
// folder to keep the two in step.
fileAction removal(const FolderRef& folder, const std::string& name, std::int64_t ageDays) {
  fileAction action = fileAction::make(folder, name, "/logs/" + name);
  action.action = Action::remove;
  action.age = ageDays * kDay;
  action.seen.size = 100;
  return action;
}

TEST(KeepNewestInThePlan, KeptFilesLeaveTheDeletionsAndSpaceRetentionsCandidates) {
  const FolderRef top = folderNamed("/logs");
  const int policy = 0;
  ScanResult scanned;
  // Four archives all past their deletion age; the two newest stay.
  for (const auto& [name, days] :
       std::vector<std::pair<std::string, int>>{{"a.gz", 40}, {"b.gz", 50}, {"c.gz", 60}, {"d.gz", 70}}) {
    // Ranking uses the offers alone, and being in the plan does not enter a file in it, so each
    // archive has to go into both.
    scanned.newest.offer(top, &policy, 2, name, days * kDay);
    scanned.plan.push_back(removal(top, name, days));
  }
  // A young archive, newest of all: it counts among the two, so only a.gz
  // of the old ones is kept besides it. It is a space candidate only.
  scanned.newest.offer(top, &policy, 2, "young.gz", kDay / 2);
  // Whole days only, hence age 0 here against the half day offered above.
  scanned.deletable.push_back(removal(top, "young.gz", 0));
  // Far more than the five files of 100 bytes could free, so space retention wants every candidate
  // it is given. With a minimum age of 0 below, young.gz has only the keep-newest rule to hold it
  // back.
  scanned.allocatedBytes = 1'000'000'000;

  const RuledPlan ruled = applyPlanRules(
      scanned, PlanRules{.exclusions = {}, .space = SpaceTargets{.maxTotalBytes = 1, .minKeepAge = 0}}, std::nullopt);
  std::vector<std::string> planned;
  for (const fileAction& action : scanned.plan) planned.push_back(action.name());
  EXPECT_EQ(planned, (std::vector<std::string>{"b.gz", "c.gz", "d.gz"}))
      << "space retention far from its target still takes neither kept file";
  // Two files are kept but one is reported: young.gz was no planned deletion, only a space
  // candidate.
  ASSERT_EQ(ruled.keptNewest.size(), 1u);
  EXPECT_EQ(ruled.keptNewest[0].path, "/logs/a.gz");
  EXPECT_EQ(ruled.keptNewest[0].keptAmong, 2);
}

}  // namespace
}  // namespace tez::plan
