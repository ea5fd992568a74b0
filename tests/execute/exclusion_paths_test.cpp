// SPDX-License-Identifier: Apache-2.0
// Every check an exclusion guards (the plan, the stale temporaries, the
// put-back, the empty folders) matches the same path below the logs
// directory however the directory is spelled: closing, repeated and "."
// separators, relative paths. The names shown keep the spelling as given.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/path.h"
#include "console/color.h"
#include "execute/empty_folders.h"
#include "execute/put_back.h"
#include "execute/stale_temporaries.h"
#include "plan/plan_rules.h"
#include "support/log_capture.h"
#include "support/output_capture.h"
#include "support/quiet_scan_observer.h"
#include "support/temp_dir.h"

namespace tez::execute {
namespace {

namespace fs = std::filesystem;
using testing::setAge;
using testing::TempDir;
using testing::writeFile;

constexpr auto kDay = std::chrono::hours(24);
const std::string kAside = ".case-17.gz.4999999.0123456789abcdef.deleting";
const std::string kTemporary = ".app.log.gz.4999999.0123456789ab.tmp";

// The same four things in a folder that is excluded and in one that is not:
// an old archive, a stale temporary beside its source, a file a killed run
// was removing, and an old empty folder.
void layOut(const fs::path& top) {
  for (const char* folder : {"legal-hold", "open"}) {
    const fs::path at = top / folder;
    fs::create_directories(at / "empty");
    writeFile(at / "old.gz", "archive");
    writeFile(at / "app.log", "source");
    writeFile(at / kTemporary, "half a copy");
    writeFile(at / kAside, "evidence");
    for (const char* name : {"old.gz", "app.log", kAside.c_str(), "empty", ""}) setAge(at / name, 900 * kDay);
  }
}

// The working directory for one case, given back at its end.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& at) : was_(fs::current_path()) { fs::current_path(at); }
  ~WorkingDirectory() { fs::current_path(was_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  fs::path was_;
};

TEST(ExclusionPaths, EveryCheckMatchesTheSamePathHoweverTheDirectoryIsSpelled) {
  TempDir dir;
  const std::string base = dir.path().string();  // absolute
  fs::create_directories(dir / "work");
  // Spellings of <base>/logs, read from <base>/work.
  std::vector<std::string> spellings = {
      base + "/logs",  base + "/logs/", base + "/logs//",       base + "/logs/.", base + "/logs/./",
      base + "//logs", base + "/logs/../logs", "../logs", "./../logs/",
  };
  // A second leading separator means the same folder only where a path
  // starts with one (a drive letter does not).
  if (base.starts_with('/')) spellings.push_back("/" + base + "/logs");
  console::setColorEnabled(false);
  const auto exclusions = plan::Exclusions::parse({"legal-hold/**"});
  ASSERT_TRUE(exclusions);
  plan::ScanSettings settings;
  settings.compressTypes = {".log"};
  settings.deleteTypes = {".gz"};
  settings.compressThreshold = 1;
  settings.deleteThreshold = daysToNanoseconds(30);
  settings.keepFolders = true;

  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    const fs::path top = dir / "logs";
    fs::remove_all(top);
    layOut(top);
    const WorkingDirectory work(dir / "work");
    testing::LogCapture log;
    testing::OutputCapture out(testing::StdStream::out);
    testing::QuietScanObserver quiet;
    platform::FileSystem& real = platform::realFileSystem();

    plan::ScanResult scanned = plan::walkTree(spelling, settings, quiet, real);
    const auto fates = putBackAside(scanned, {.scan = settings, .exclusions = *exclusions}, quiet, real);
    const plan::RuledPlan ruled = plan::applyPlanRules(scanned, {.exclusions = *exclusions, .space = {}}, std::nullopt);
    settleStaleTemporaries(scanned.staleTemporaries, *exclusions, spelling, false, real);
    const auto emptied = chooseEmptyFolders(scanned.folders, scanned.plan, {.exclusions = &*exclusions});
    (void)out.finish();

    // The plan: the excluded folder's files left out, the other's planned,
    // each shown under the directory as spelled.
    const std::string open = path::join(spelling, "open");
    std::vector<std::string> planned;
    for (const plan::fileAction& action : scanned.plan) planned.push_back(action.path());
    std::ranges::sort(planned);
    EXPECT_EQ(planned, (std::vector<std::string>{path::join(open, "app.log"), path::join(open, "case-17.gz"),
                                                 path::join(open, "old.gz")}));
    std::vector<std::string> excluded;
    for (const plan::ExcludedFile& file : ruled.excluded) excluded.push_back(file.path);
    std::ranges::sort(excluded);
    const std::string held = path::join(spelling, "legal-hold");
    EXPECT_EQ(excluded, (std::vector<std::string>{path::join(held, "app.log"), path::join(held, "old.gz")}));

    // The stale temporary and the put-back: touched only outside it.
    EXPECT_TRUE(fs::exists(top / "legal-hold" / kTemporary));
    EXPECT_FALSE(fs::exists(top / "open" / kTemporary));
    ASSERT_EQ(scanned.aside.size(), 2u);
    EXPECT_EQ(fates, (std::vector{AsideFate::excluded, AsideFate::putBack}));
    EXPECT_TRUE(fs::exists(top / "legal-hold" / kAside));
    EXPECT_FALSE(fs::exists(top / "legal-hold" / "case-17.gz"));
    EXPECT_TRUE(fs::exists(top / "open" / "case-17.gz"));

    // The empty folders: only the one outside it is chosen.
    std::vector<std::string> chosen;
    for (const EmptyFolder& folder : emptied) chosen.push_back(plan::pathBelowTop(*folder.folder));
    EXPECT_EQ(chosen, std::vector<std::string>{"open/empty"});
  }
}

// The path below the top is made of the names walked, with "/" between
// them whatever the system's separator, and the top's own text never in it.
TEST(ExclusionPaths, ThePathBelowTheTopIsTheNamesWalked) {
  const auto top = plan::FolderRef::make(plan::WalkedFolder{.name = "C:\\logs\\", .parent = nullptr});
  const auto a = plan::FolderRef::make(plan::WalkedFolder{.name = "a", .parent = top});
  const auto b = plan::FolderRef::make(plan::WalkedFolder{.name = "b c", .parent = a});
  EXPECT_EQ(plan::pathBelowTop(*top), "");
  EXPECT_EQ(plan::pathBelowTop(*top, "x.log"), "x.log");
  EXPECT_EQ(plan::pathBelowTop(*a), "a");
  EXPECT_EQ(plan::pathBelowTop(*b, ".x.log"), "a/b c/.x.log");
}

}  // namespace
}  // namespace tez::execute
