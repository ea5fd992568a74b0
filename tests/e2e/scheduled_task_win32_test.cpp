// SPDX-License-Identifier: Apache-2.0
// The shipped Task Scheduler job's actions run as Task Scheduler runs them:
// their arguments, with the ProgramData folder moved into a sandbox. The
// last runs the shipped example configuration: a run with a failure must
// end with a code Task Scheduler shows as "Last Run Result", and leave its
// summary files. The first runs each *.json of the drop-in folder, each
// with the log its file names; an empty folder ends with 0 and says so.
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

// The arguments of the task's first or last action, with the shipped
// folder moved to `folder`.
enum class Action { first, last };
std::string actionArguments(Action which, std::string_view folder) {
  const std::string task = readFile(kPackaging / "tez-log-rotation-task.xml");
  const std::size_t exec = which == Action::first ? task.find("<Exec>") : task.rfind("<Exec>");
  if (exec == std::string::npos) return {};
  const std::string action = between(task.substr(exec), "<Exec>", "</Exec>");
  std::string arguments = between(action, "<Arguments>", "</Arguments>");
  replaceAll(arguments, kShippedFolder, folder);
  return arguments;
}

// A run as the task makes it, with ProgramData and the profile in `dir`.
RunOptions taskRun(const std::string& arguments, const std::filesystem::path& dir) {
  RunOptions options;
  options.args = quotedWords(arguments);  // as the C runtime splits these
  options.workingDir = dir;
  options.env = {{"ProgramData", (dir / "ProgramData").string()}, {"USERPROFILE", dir.string()}};
  return options;
}

TEST(ScheduledTask, AFailedRunShowsInTheLastRunResultAndLeavesItsSummaries) {
  TempDir dir;
  const std::string folder = (dir / "ProgramData" / "tez-log-rotation").string();
  const std::filesystem::path logs = dir / "logs";
  // The last action's arguments, the run of the configuration file (the
  // comment above the actions names the element too).
  const std::string arguments = actionArguments(Action::last, folder);
  ASSERT_FALSE(arguments.empty());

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

  const RunResult result = runBinary(taskRun(arguments, dir.path()));
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  EXPECT_TRUE(std::filesystem::exists(logs / "a.log.gz")) << result.out << result.err;
  EXPECT_EQ(readFile(logs / "b.log.gz"), "someone else's");
  const auto summary = nlohmann::json::parse(readFile(std::filesystem::path(folder) / "last-run.json"));
  EXPECT_EQ(summary["exitCode"], 1) << summary;
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / "tez-log-rotation.prom"));
}

TEST(ScheduledDropInTask, RunsEachFileOfTheFolderWithItsOwnLog) {
  TempDir dir;
  const std::filesystem::path folder = dir / "ProgramData" / "tez-log-rotation";
  const std::string arguments = actionArguments(Action::first, folder.string());
  ASSERT_NE(arguments.find("--config-dir="), std::string::npos) << arguments;
  std::filesystem::create_directories(folder / "conf.d");

  const RunOptions options = taskRun(arguments, dir.path());
  const RunResult empty = runBinary(options);
  EXPECT_EQ(empty.exitCode, 0) << empty.out << empty.err;
  EXPECT_NE(empty.out.find("nothing to do."), std::string::npos) << empty.out;

  const std::filesystem::path logs = dir / "logs";
  writeFile(logs / "a.log", std::string(1000, 'a'));
  setAge(logs / "a.log", std::chrono::hours(24 * 5));
  const nlohmann::json config = {
      {"LogsDir", logs.string()}, {"LogFilePath", (folder / "myapp.log").string()}, {"CompressAfterDays", 2}};
  writeFile(folder / "conf.d" / "myapp.json", config.dump(2));
  const RunResult result = runBinary(options);
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_TRUE(std::filesystem::exists(logs / "a.log.gz")) << result.out << result.err;
  EXPECT_TRUE(std::filesystem::exists(folder / "myapp.log"));
}

}  // namespace
}  // namespace tez::testing
