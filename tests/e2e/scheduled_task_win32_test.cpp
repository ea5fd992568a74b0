// SPDX-License-Identifier: Apache-2.0
// The shipped Task Scheduler job run as Task Scheduler runs it: its
// arguments, with the ProgramData folder moved into a sandbox, over the
// shipped example configuration. A run with a failure must end with a code
// Task Scheduler shows as "Last Run Result", and leave its summary files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/quoted_words.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tez::testing {
namespace {

const std::filesystem::path kPackaging = std::filesystem::path(TEZ_SOURCE_DIR) / "packaging" / "windows";
constexpr std::string_view kShippedFolder = "C:\\ProgramData\\tez-log-rotation";

std::string between(const std::string& text, const std::string& open, const std::string& close) {
  const std::size_t start = text.find(open);
  if (start == std::string::npos) return {};
  const std::size_t end = text.find(close, start + open.size());
  return end == std::string::npos ? std::string() : text.substr(start + open.size(), end - start - open.size());
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

TEST(ScheduledTask, AFailedRunShowsInTheLastRunResultAndLeavesItsSummaries) {
  TempDir dir;
  const std::string folder = (dir / "ProgramData" / "tez-log-rotation").string();
  const std::filesystem::path logs = dir / "logs";
  // The last action's arguments, the run of the configuration file (the
  // comment above the actions names the element too).
  const std::string task = readFile(kPackaging / "tez-log-rotation-task.xml");
  const std::string action = between(task.substr(task.rfind("<Exec>")), "<Exec>", "</Exec>");
  std::string arguments = between(action, "<Arguments>", "</Arguments>");
  ASSERT_FALSE(arguments.empty());
  replaceAll(arguments, kShippedFolder, folder);

  // The shipped configuration, its logs and log file moved into the sandbox.
  auto config = nlohmann::json::parse(readFile(kPackaging / "tez-log-rotation.json"));
  std::string logFile = config["LogFilePath"].get<std::string>();
  ASSERT_TRUE(logFile.starts_with(kShippedFolder)) << logFile;
  replaceAll(logFile, kShippedFolder, folder);
  config["LogFilePath"] = logFile;
  config["LogsDir"] = logs.string();
  writeFile(std::filesystem::path(folder) / "tez-log-rotation.json", config.dump(2));

  // b.log cannot be compressed: a copy already stands at its output name.
  writeFile(logs / "a.log", std::string(1000, 'a'));
  writeFile(logs / "b.log", "b");
  writeFile(logs / "b.log.gz", "someone else's");
  setAge(logs / "a.log", std::chrono::hours(24 * 5));
  setAge(logs / "b.log", std::chrono::hours(24 * 5));

  RunOptions options;
  options.args = quotedWords(arguments);  // as the C runtime splits these
  options.workingDir = dir.path();
  options.env = {{"ProgramData", (dir / "ProgramData").string()}, {"USERPROFILE", dir.path().string()}};
  const RunResult result = runBinary(options);
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  EXPECT_TRUE(std::filesystem::exists(logs / "a.log.gz")) << result.out << result.err;
  EXPECT_EQ(readFile(logs / "b.log.gz"), "someone else's");
  const auto summary = nlohmann::json::parse(readFile(std::filesystem::path(folder) / "last-run.json"));
  EXPECT_EQ(summary["exitCode"], 1) << summary;
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / "tez-log-rotation.prom"));
}

}  // namespace
}  // namespace tez::testing
