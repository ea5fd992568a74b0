// SPDX-License-Identifier: Apache-2.0
// The pieces of a drop-in folder's run that decide alone: the command line
// each file's run gets, and when two logs directories overlap.
#include "run/config_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tez::run {
namespace {

TEST(ConfigFolderArguments, EachRunGetsItsFileAndTheCommandLineWithoutTheFolder) {
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> passed;  // after --config=FILE
  };
  const Case cases[] = {
      {{"--config-dir=/c", "-t"}, {"-t"}},
      {{"-V", "--config-dir", "/c", "--LogsDir=/x"}, {"-V", "--LogsDir=/x"}},
      {{"-CONFIG-DIR=/c", "--FailureExitCode=3"}, {"--FailureExitCode=3"}},
      {{"/config-dir=/c", "config-dir=/d"}, {}},
      {{"config-dir", "/c", "-t"}, {"-t"}},
      // A longer name that only starts like the option is passed on.
      {{"--config-dir=/c", "--config-dirs=x"}, {"--config-dirs=x"}},
      // The values of other options stay as they are, case included.
      {{"--LogsDir=/Config-Dir", "--config-dir=/c"}, {"--LogsDir=/Config-Dir"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.given));
    std::vector<std::string> expected{"--config=/c/a.json"};
    expected.insert(expected.end(), c.passed.begin(), c.passed.end());
    EXPECT_EQ(argumentsForFile("/c/a.json", c.given), expected);
  }
}

LogsPlace placeAt(std::string path) {
  LogsPlace place;
  place.shown = path;
  place.absolute = std::move(path);
  return place;
}

TEST(ConfigFolderOverlap, OneFolderInsideTheOtherOrTheSameOverlaps) {
  struct Case {
    std::string a;
    std::string b;
    bool overlap;
  };
  const Case cases[] = {
      {"/srv/logs", "/srv/logs", true},
      {"/srv/logs", "/srv/logs/host1", true},
      {"/srv/logs/host1/app", "/srv/logs", true},
      {"/", "/srv", true},
      {"/srv/logs", "/srv/logs2", false},
      {"/srv/logs2", "/srv/logs", false},
      {"/srv/a", "/srv/b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " and " + c.b);
    EXPECT_EQ(overlaps(placeAt(c.a), placeAt(c.b)), c.overlap);
  }
}

TEST(ConfigFolderOverlap, TheSameFolderReachedAtTwoPlacesOverlaps) {
  // A bind mount: two paths, one folder (device 5, inode 9), seen above
  // the other's folder.
  platform::FileStatus top;
  top.device = 5;
  top.inode = 9;
  platform::FileStatus below;
  below.device = 5;
  below.inode = 10;
  LogsPlace a = placeAt("/remote-logs");
  a.self = top;
  a.chain = {top};
  LogsPlace b = placeAt("/srv/mirror/host1");
  b.self = below;
  b.chain = {below, top};
  EXPECT_TRUE(overlaps(a, b));
  EXPECT_TRUE(overlaps(b, a));
  // Folders that have no number tell nothing by it.
  platform::FileStatus unnumbered;
  LogsPlace c = placeAt("/x");
  c.self = unnumbered;
  c.chain = {unnumbered};
  LogsPlace d = placeAt("/y");
  d.self = unnumbered;
  d.chain = {unnumbered};
  EXPECT_FALSE(overlaps(c, d));
}

}  // namespace
}  // namespace tez::run
