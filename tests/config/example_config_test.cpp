// SPDX-License-Identifier: Apache-2.0
// The central log server example shipped in docs/ loads with the real
// loader and passes the start-up checks as written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/rules.h"
#include "platform/files.h"

namespace tez::config {
namespace {

const std::filesystem::path kSourceDir = TEZ_SOURCE_DIR;

TEST(CentralLogServerExample, LoadsAndPassesTheStartUpChecks) {
  const std::string path = (kSourceDir / "docs/examples/central-log-server.json").string();
  Config config = loadDefaults();
  const Status loaded = loadConfigFile(config, path, platform::realFileSystem());
  ASSERT_TRUE(loaded) << loaded.error().text();
  normalizeConfig(config);

  EXPECT_EQ(config.LogsDir, "/remote-logs");
  EXPECT_EQ(config.KeepNewest, 5);
  ASSERT_EQ(config.Rules.size(), 3U);
  EXPECT_EQ(config.Rules[0].Match, std::vector<std::string>{"*/firewall/**"});
  EXPECT_EQ(config.Rules[0].DeleteAfterDays, 365);
  EXPECT_EQ(config.Rules[1].DeleteAfterDays, 7);
  EXPECT_EQ(config.Rules[2].CompressMethod, "zstd");

  const Status checked = checkRules(config.Rules, config.CompressMethod);
  EXPECT_TRUE(checked) << checked.error().text();
  // create-config's file stays the core fields: no Rules in it.
  EXPECT_EQ(encodeConfig(config).find("Rules"), std::string::npos);
}

}  // namespace
}  // namespace tez::config
