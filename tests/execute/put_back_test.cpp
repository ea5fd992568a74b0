// SPDX-License-Identifier: Apache-2.0
// Files a killed run was removing, left under their private names: the walk
// only records them, and the put-back gives each its name back when nothing
// stops it (an exclusion, a name taken or cut, a file changed), says what it
// did or left, and judges what it put back into the plan.
#include "execute/put_back.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "base/private_name.h"
#include "base/remove.h"
#include "console/color.h"
#include "support/forwarding_file_system.h"
#include "support/log_capture.h"
#include "support/output_capture.h"
#include "support/quiet_scan_observer.h"
#include "support/temp_dir.h"

namespace tez::execute {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The tail of a private name of a process no process has (above the
// kernel's largest).
const std::string kGone = ".4999999.0123456789abcdef.deleting";

plan::ScanSettings everyLogDue() {
  plan::ScanSettings settings;
  settings.compressTypes = {".log"};
  settings.deleteTypes = {".gz"};
  settings.compressThreshold = -1;
  settings.deleteThreshold = -1;
  return settings;
}

std::size_t plannedNamed(const plan::ScanResult& scanned, std::string_view name) {
  std::size_t planned = 0;
  for (const auto& action : scanned.plan) planned += action.name() == name ? 1 : 0;
  return planned;
}

struct Settling {
  plan::ScanResult scanned;
  std::vector<AsideFate> fates;
  std::string console;
  std::vector<std::string> log;
};

Settling walkAndPutBack(const fs::path& root, const plan::ScanSettings& settings, const plan::Exclusions& exclusions,
                        bool test, platform::FileSystem& fs = platform::realFileSystem()) {
  console::setColorEnabled(false);
  Settling settling;
  testing::QuietScanObserver quiet;
  settling.scanned = plan::walkTree(root.string(), settings, quiet, fs);
  testing::LogCapture log;
  testing::OutputCapture out(testing::StdStream::out);
  settling.fates = putBackAside(settling.scanned, {.scan = settings, .exclusions = exclusions, .test = test}, quiet, fs);
  settling.console = out.finish();
  settling.log = log.messages();
  return settling;
}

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

// The file goes back only where its name is free; never over another file,
// never in a dry run; the walk itself renames nothing. A file put back (or,
// in a dry run, one that would be) is judged under its name in this run.
TEST(PutBackAside, FreesTheNameOnlyWhenFree) {
  for (const bool test : {false, true}) {
    SCOPED_TRACE(test ? "a dry run" : "a run");
    TempDir dir;
    writeFile(dir / (".free.log" + kGone), "left by a killed run\n");
    writeFile(dir / (".taken.log" + kGone), "older bytes\n");
    writeFile(dir / "taken.log", "a new file under the name\n");
    const Settling settled = walkAndPutBack(dir.path(), everyLogDue(), plan::Exclusions{}, test);

    EXPECT_EQ(settled.fates, (std::vector{AsideFate::putBack, AsideFate::nameTaken}));
    EXPECT_EQ(fs::exists(dir / "free.log"), !test);
    EXPECT_EQ(fs::exists(dir / (".free.log" + kGone)), test);
    if (!test) {
      EXPECT_EQ(readFile(dir / "free.log"), "left by a killed run\n");
    }
    EXPECT_EQ(readFile(dir / "taken.log"), "a new file under the name\n");
    EXPECT_TRUE(fs::exists(dir / (".taken.log" + kGone)));
    EXPECT_EQ(plannedNamed(settled.scanned, "free.log"), 1u);
    EXPECT_EQ(plannedNamed(settled.scanned, "taken.log"), 1u) << "the other file, as the walk found it";
    EXPECT_EQ(plannedNamed(settled.scanned, ".taken.log" + kGone), 0u) << "a private name is never planned";

    const std::string free = (dir / "free.log").string();
    const std::string taken = (dir / (".taken.log" + kGone)).string();
    const std::string done = std::string(test ? " [ TEST   ]  Would put back" : " [ Info   ]  Put back") +
                             " a file an earlier run was removing: " + free;
    EXPECT_NE(std::ranges::find(settled.log, done), settled.log.end()) << ::testing::PrintToString(settled.log);
    EXPECT_NE(settled.console.find("A file an earlier run was removing is kept as " + taken + ": its name is taken"),
              std::string::npos)
        << settled.console;
  }
}

TEST(PutBackAside, TheWalkChangesNothingOnDisk) {
  TempDir dir;
  fs::create_directories(dir / "sub");
  writeFile(dir / "sub" / (".a.log" + kGone), "x");
  writeFile(dir / (".b.gz" + kGone), "y");
  writeFile(dir / ".c.log.gz.4999999.0123456789ab.tmp", "z");
  testing::HookedFileSystem fs;
  std::vector<std::string> changes;
  fs.onPublishNoReplace = [&](const platform::Place& from, const platform::Place&) -> platform::SysStatus {
    changes.push_back("publish " + from.name);
    return {};
  };
  fs.onRename = [&](const platform::Place& from, const platform::Place&) -> platform::SysStatus {
    changes.push_back("rename " + from.name);
    return {};
  };
  fs.onUnlink = [&](const platform::Place& at) -> platform::SysStatus {
    changes.push_back("unlink " + at.name);
    return {};
  };
  testing::QuietScanObserver quiet;
  const plan::ScanResult scanned = plan::walkTree(dir.path().string(), everyLogDue(), quiet, fs);
  EXPECT_TRUE(changes.empty()) << ::testing::PrintToString(changes);
  ASSERT_EQ(scanned.aside.size(), 2u);
  EXPECT_EQ(fs::path(scanned.aside[0].path).filename(), ".b.gz" + kGone);
  EXPECT_EQ(scanned.aside[1].folder->name, "sub");
  EXPECT_TRUE(scanned.plan.empty()) << "nothing is planned under a private name";
}

// An exclusion that matches the private name, or the name it would get
// back, leaves the file where it is, told with the pattern; the rest of
// the folder is put back.
TEST(PutBackAside, AnExcludedFileIsLeftAndTold) {
  struct Case {
    const char* pattern;
    bool left;
  };
  const Case cases[] = {
      {"legal-hold/**", true},   // the folder
      {"**/.*", true},           // every hidden name: the private one
      {"legal-hold/*.gz", true}, // the name it would get back
      {"other/**", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    TempDir dir;
    const fs::path hidden = dir / "legal-hold" / (".case-17.gz" + kGone);
    fs::create_directories(hidden.parent_path());
    writeFile(hidden, "evidence");
    const auto exclusions = plan::Exclusions::parse({c.pattern});
    ASSERT_TRUE(exclusions);
    const Settling settled = walkAndPutBack(dir.path(), everyLogDue(), *exclusions, false);
    EXPECT_EQ(settled.fates, std::vector{c.left ? AsideFate::excluded : AsideFate::putBack});
    EXPECT_EQ(fs::exists(hidden), c.left);
    EXPECT_EQ(fs::exists(dir / "legal-hold" / "case-17.gz"), !c.left);
    EXPECT_EQ(plannedNamed(settled.scanned, "case-17.gz"), c.left ? 0u : 1u);
    if (c.left) {
      EXPECT_NE(settled.console.find("A file an earlier run was removing is kept as " + hidden.string() +
                                     ": it matches " + exclusions->globs()[0].pattern()),
                std::string::npos)
          << settled.console;
    }
  }
}

// A base as long as a private name can hold whole goes back; one cut to fit
// cannot, and is told.
TEST(PutBackAside, LongNamesGoBackWholeOrAreToldCut) {
  const std::size_t room = kMaxNameBytes - makePrivateName("", 4999999, "0123456789abcdef", ".deleting").size();
  const std::string longest = std::string(room - 4, 'w') + ".log";
  const std::string tooLong = std::string(kMaxNameBytes - 4, 'c') + ".log";
  TempDir dir;
  writeFile(dir / makePrivateName(longest, 4999999, "0123456789abcdef", ".deleting"), "whole");
  const std::string cutName = makePrivateName(tooLong, 4999999, "0123456789abcdef", ".deleting");
  ASSERT_TRUE(parseAsideName(cutName)->cut);
  writeFile(dir / cutName, "cut");
  const Settling settled = walkAndPutBack(dir.path(), everyLogDue(), plan::Exclusions{}, false);

  ASSERT_EQ(settled.scanned.aside.size(), 2u);
  const bool cutFirst = fs::path(settled.scanned.aside[0].path).filename() == cutName;
  EXPECT_EQ(settled.fates, cutFirst ? (std::vector{AsideFate::nameCut, AsideFate::putBack})
                                    : (std::vector{AsideFate::putBack, AsideFate::nameCut}));
  EXPECT_EQ(readFile(dir / longest), "whole");
  EXPECT_EQ(readFile(dir / cutName), "cut");
  EXPECT_NE(settled.console.find("kept as " + (dir / cutName).string() +
                                 ": its name was too long to be kept whole in the private name"),
            std::string::npos)
      << settled.console;
}

// Between the walk and the put-back the file may change, or its name be
// taken: it is left, and what took the name is never replaced.
TEST(PutBackAside, AFileChangedOrANameTakenSinceTheWalkIsLeft) {
  for (const bool grows : {true, false}) {
    SCOPED_TRACE(grows ? "the file grew" : "the name was taken at the last moment");
    TempDir dir;
    const fs::path hidden = dir / (".app.log" + kGone);
    writeFile(hidden, "first");
    testing::HookedFileSystem fs;
    testing::QuietScanObserver quiet;
    plan::ScanResult scanned = plan::walkTree(dir.path().string(), everyLogDue(), quiet, fs);
    if (grows) writeFile(hidden, "first and more");
    fs.onPublishNoReplace = [&](const platform::Place& from, const platform::Place& to) {
      if (!grows) writeFile(dir / "app.log", "another program's");
      return platform::realFileSystem().publishNoReplace(from, to);
    };
    testing::OutputCapture out(testing::StdStream::out);
    const auto fates = putBackAside(scanned, {.scan = everyLogDue(), .exclusions = plan::Exclusions{}}, quiet, fs);
    const std::string console = out.finish();
    EXPECT_EQ(fates, std::vector{grows ? AsideFate::changed : AsideFate::nameTaken});
    EXPECT_TRUE(fs::exists(hidden));
    EXPECT_EQ(fs::exists(dir / "app.log"), !grows);
    if (!grows) {
      EXPECT_EQ(readFile(dir / "app.log"), "another program's");
    }
    EXPECT_TRUE(scanned.plan.empty());
    EXPECT_NE(console.find(grows ? ": file changed since the scan" : ": its name is taken"), std::string::npos)
        << console;
  }
}

}  // namespace
}  // namespace tez::execute
