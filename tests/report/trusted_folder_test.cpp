// SPDX-License-Identifier: Apache-2.0
// The folder of a summary file is reached from the root folder by folder:
// a link on the way is followed only when root or the user running made it
// in a folder no other user can change, and any other link refuses the
// path with the folder and the link named.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/places.h"
#include "platform/system.h"
#include "report/owned_tree_fs.h"
#include "report/run_report.h"
#include "report/trusted_folder.h"
#include "support/temp_dir.h"

namespace tez::report {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kOtherUser = 65534;

// Owners and modes are those the test double shows; the links are real.
//   plain/  elsewhere/
//   safe/      0755: mine -> ../elsewhere, theirs -> ../elsewhere (another
//              user's), absolute -> <dir>/elsewhere, chain -> mine,
//              dotted -> ../safe/../elsewhere, loop -> loop
//   agent/     another user's: reports -> ../elsewhere
//   open/      0777: mine -> ../elsewhere
//   sticky/    01777: mine -> ../elsewhere, theirs -> ../elsewhere
//   theirs-sticky/  01777, another user's: mine -> ../elsewhere
struct Tree {
  testing::TempDir temp;
  fs::path dir = fs::canonical(temp.path());
  testing::OwnedTreeFileSystem files;

  Tree() {
    for (const char* folder : {"plain", "elsewhere", "safe", "agent", "open", "sticky", "theirs-sticky"}) {
      fs::create_directories(dir / folder);
    }
    fs::permissions(dir / "safe", fs::perms(0755));
    fs::create_directory_symlink("../elsewhere", dir / "safe" / "mine");
    fs::create_directory_symlink("../elsewhere", dir / "safe" / "theirs");
    fs::create_directory_symlink(dir / "elsewhere", dir / "safe" / "absolute");
    fs::create_directory_symlink("mine", dir / "safe" / "chain");
    fs::create_directory_symlink("../safe/../elsewhere", dir / "safe" / "dotted");
    fs::create_directory_symlink("loop", dir / "safe" / "loop");
    fs::create_directory_symlink("../elsewhere", dir / "agent" / "reports");
    fs::create_directory_symlink("../elsewhere", dir / "open" / "mine");
    fs::create_directory_symlink("../elsewhere", dir / "sticky" / "mine");
    fs::create_directory_symlink("../elsewhere", dir / "sticky" / "theirs");
    fs::create_directory_symlink("../elsewhere", dir / "theirs-sticky" / "mine");
    files.show(dir / "safe" / "theirs", kOtherUser);
    files.show(dir / "agent", kOtherUser, 0755);
    files.show(dir / "open", std::nullopt, 0777);
    files.show(dir / "sticky", std::nullopt, 01777);
    files.show(dir / "sticky" / "theirs", kOtherUser);
    files.show(dir / "theirs-sticky", kOtherUser, 01777);
  }
};

bool sameFolder(const platform::Place& place, const fs::path& expected) {
  const auto reached = platform::realFileSystem().fstat(place.folder->fd());
  const auto wanted = platform::realFileSystem().lstat(platform::Place(expected.string()));
  return reached && wanted && reached->device == wanted->device && reached->inode == wanted->inode;
}

TEST(ReachTrustedFolder, FollowsOnlyLinksNoOtherUserCouldHavePlanted) {
  if (platform::kWindowsPaths) GTEST_SKIP() << "Windows keeps no owners to judge; its links are followed";
  Tree tree;
  const fs::path& dir = tree.dir;
  struct Case {
    const char* name;
    fs::path path;
    fs::path reaches;       // empty when refused
    std::string refusal;
  };
  const std::string another = "owned by uid 65534, not root or the user running the program";
  const Case cases[] = {
      {"plain path", dir / "plain" / "x.json", dir / "plain", ""},
      {"dots and repeated separators", dir.string() + "//plain/./../elsewhere/x.json", dir / "elsewhere", ""},
      {"own link in a folder no one else writes", dir / "safe" / "mine" / "x.json", dir / "elsewhere", ""},
      {"absolute target", dir / "safe" / "absolute" / "x.json", dir / "elsewhere", ""},
      {"link to a link", dir / "safe" / "chain" / "x.json", dir / "elsewhere", ""},
      {"dots in the target", dir / "safe" / "dotted" / "x.json", dir / "elsewhere", ""},
      // As the kernel reads it: ".." after a link is the parent of where
      // the link led.
      {"parent of a link's target", dir / "safe" / "mine" / ".." / "plain" / "x.json", dir / "plain", ""},
      {"own link in a sticky folder", dir / "sticky" / "mine" / "x.json", dir / "elsewhere", ""},
      {"another user's link", dir / "safe" / "theirs" / "x.json", "",
       "refused: folder " + (dir / "safe").string() + " holds a link (theirs) " + another},
      {"another user's link in a sticky folder", dir / "sticky" / "theirs" / "x.json", "",
       "refused: folder " + (dir / "sticky").string() + " holds a link (theirs) " + another},
      {"link in another user's folder", dir / "agent" / "reports" / "x.json", "",
       "refused: folder " + (dir / "agent").string() + " may be written by another user and holds a link (reports)"},
      {"link in a folder all may write", dir / "open" / "mine" / "x.json", "",
       "refused: folder " + (dir / "open").string() + " may be written by another user and holds a link (mine)"},
      {"own link in another user's sticky folder", dir / "theirs-sticky" / "mine" / "x.json", "",
       "refused: folder " + (dir / "theirs-sticky").string() +
           " may be written by another user and holds a link (mine)"},
      {"a link loop", dir / "safe" / "loop" / "x.json", "", (dir / "safe" / "loop").string() + ": "},
      {"a missing folder", dir / "missing" / "x.json", "", (dir / "missing").string() + ": "},
      {"a path naming a folder", dir.string() + "/plain/", "", "is a folder"},
      {"a path ending in ..", dir / "plain" / "..", "", "is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reached = reachTrustedFolder(c.path.string(), tree.files);
    if (c.reaches.empty()) {
      ASSERT_FALSE(reached);
      const std::string& text = reached.error().text();
      EXPECT_TRUE(text.starts_with(c.path.string() + ": ")) << text;
      EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
    } else {
      ASSERT_TRUE(reached) << reached.error().text();
      EXPECT_EQ(reached->name, "x.json");
      EXPECT_TRUE(sameFolder(*reached, c.reaches)) << c.reaches;
    }
  }
}

// A relative path is judged from the root down through the working
// directory's own folders, and named by its full path.
TEST(ReachTrustedFolder, ARelativePathIsJudgedFromTheRoot) {
  if (platform::kWindowsPaths) GTEST_SKIP() << "Windows keeps no owners to judge; its links are followed";
  Tree tree;
  const fs::path before = fs::current_path();
  fs::current_path(tree.dir);
  const auto allowed = reachTrustedFolder("safe/mine/x.json", tree.files);
  const auto refused = reachTrustedFolder("agent/reports/x.json", tree.files);
  fs::current_path(before);
  ASSERT_TRUE(allowed) << allowed.error().text();
  EXPECT_TRUE(sameFolder(*allowed, tree.dir / "elsewhere"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "agent/reports/x.json: refused: folder " + (tree.dir / "agent").string() +
                                        " may be written by another user and holds a link (reports)");
}

// Writing through a refused path changes nothing anywhere; through a
// trusted link it writes where the link leads, and a link at the name
// itself is replaced, not followed.
TEST(ReplaceFileAtomically, WritesOnlyWhereNoOtherUsersLinkLeads) {
  if (platform::kWindowsPaths) GTEST_SKIP() << "Windows keeps no owners to judge; its links are followed";
  Tree tree;
  const fs::path& dir = tree.dir;
  testing::writeFile(dir / "elsewhere" / "last-run.json", "precious\n");
  const auto refused = replaceFileAtomically((dir / "agent" / "reports" / "last-run.json").string(), "{}\n", tree.files);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("holds a link (reports)"), std::string::npos) << refused.error().text();
  EXPECT_EQ(testing::readFile(dir / "elsewhere" / "last-run.json"), "precious\n");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "elsewhere")) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary was made there";

  fs::create_symlink(dir / "elsewhere" / "last-run.json", dir / "plain" / "last-run.json");
  ASSERT_TRUE(replaceFileAtomically((dir / "plain" / "last-run.json").string(), "{}\n", tree.files));
  EXPECT_FALSE(fs::is_symlink(dir / "plain" / "last-run.json"));
  EXPECT_EQ(testing::readFile(dir / "plain" / "last-run.json"), "{}\n");
  EXPECT_EQ(testing::readFile(dir / "elsewhere" / "last-run.json"), "precious\n");

  ASSERT_TRUE(replaceFileAtomically((dir / "safe" / "mine" / "last-run.json").string(), "new\n", tree.files));
  EXPECT_EQ(testing::readFile(dir / "elsewhere" / "last-run.json"), "new\n");
}

}  // namespace
}  // namespace tez::report
