// SPDX-License-Identifier: Apache-2.0
// A list setting written in another letter case than its default is still
// the default, on the console and in the log, however its letters are
// encoded.
#include <gtest/gtest.h>

#include <string>

#include "support/run_binary.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace tez::testing {
namespace {

TEST(ListSettings, EqualToTheDefaultOnceCaseIsFoldedAsUnicodeDoes) {
  struct Case {
    const char* name;
    std::string compressTypes;
    std::string label;
  };
  const Case cases[] = {
      // U+212A KELVIN SIGN folds to "k".
      {"Kelvin sign", R"([".LOG", ".csv", ".txt", ".out", ".ba\u212A"])", "Defaults"},
      {"long s", R"([".log", ".c\u017Fv", ".txt", ".out", ".bak"])", "Defaults"},
      {"another letter", R"([".log", ".csv", ".txt", ".out", ".bac"])", "Config  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    writeFile(box.configFile(), R"({"DeleteAfterDays": 30, "CompressFileTypes": )" + c.compressTypes + "}");
    const RunResult result = box.run({"-t", "--no-color", "--LogsDir=" + box.logs().string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string row = "│ " + c.label + " │ CompressFileTypes      │ ";
    EXPECT_NE(result.out.find(row), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("│ Config   │ DeleteAfterDays        │ 30 "), std::string::npos) << result.out;
    const std::string log = readFile(box.appLog());
    EXPECT_NE(log.find(row), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace tez::testing
