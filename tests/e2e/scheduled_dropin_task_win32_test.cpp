// SPDX-License-Identifier: Apache-2.0
// The shipped Task Scheduler job's first action run as Task Scheduler runs
// it, with the ProgramData folder moved into a sandbox: one run for each
// *.json of the drop-in folder, each with the log its file names; an empty
// folder ends with 0 and says so.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/quoted_words.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tez::testing {
namespace {

const std::filesystem::path kPackaging = std::filesystem::path(TEZ_SOURCE_DIR) / "packaging" / "windows";
constexpr std::string_view kShippedFolder = "C:\\ProgramData\\tez-log-rotation";

std::string firstActionArguments() {
  const std::string task = readFile(kPackaging / "tez-log-rotation-task.xml");
  const std::size_t open = task.find("<Arguments>", task.find("<Exec>"));
  const std::size_t close = task.find("</Arguments>", open);
  if (open == std::string::npos || close == std::string::npos) return {};
  return task.substr(open + 11, close - open - 11);
}

TEST(ScheduledDropInTask, RunsEachFileOfTheFolderWithItsOwnLog) {
  TempDir dir;
  const std::filesystem::path folder = dir / "ProgramData" / "tez-log-rotation";
  std::string arguments = firstActionArguments();
  ASSERT_NE(arguments.find("--config-dir="), std::string::npos) << arguments;
  for (std::size_t at = arguments.find(kShippedFolder); at != std::string::npos;
       at = arguments.find(kShippedFolder, at + 1)) {
    arguments.replace(at, kShippedFolder.size(), folder.string());
  }
  std::filesystem::create_directories(folder / "conf.d");

  RunOptions options;
  options.args = quotedWords(arguments);  // as the C runtime splits these
  options.workingDir = dir.path();
  options.env = {{"ProgramData", (dir / "ProgramData").string()}, {"USERPROFILE", dir.path().string()}};
  const RunResult empty = runBinary(options);
  EXPECT_EQ(empty.exitCode, 0) << empty.out << empty.err;
  EXPECT_NE(empty.out.find("nothing to do."), std::string::npos) << empty.out;

  const std::filesystem::path logs = dir / "logs";
  writeFile(logs / "a.log", std::string(1000, 'a'));
  setAge(logs / "a.log", std::chrono::hours(24 * 5));
  const nlohmann::json config = {{"LogsDir", logs.string()},
                                 {"LogFilePath", (folder / "myapp.log").string()},
                                 {"CompressAfterDays", 2}};
  writeFile(folder / "conf.d" / "myapp.json", config.dump(2));
  const RunResult result = runBinary(options);
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_TRUE(std::filesystem::exists(logs / "a.log.gz")) << result.out << result.err;
  EXPECT_TRUE(std::filesystem::exists(folder / "myapp.log"));
}

}  // namespace
}  // namespace tez::testing
