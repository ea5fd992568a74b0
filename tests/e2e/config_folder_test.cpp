// SPDX-License-Identifier: Apache-2.0
// End-to-end runs of a drop-in folder of configuration files: one run per
// *.json in byte order, each with its own log; files that cannot be used
// or whose logs directories overlap are refused and the others still run;
// the folder's own errors; the worst exit code; a stop between the runs.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/log_lines.h"
#include "support/run_binary.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace tez::testing {
namespace {

namespace fs = std::filesystem;
constexpr auto kDay = std::chrono::hours(24);

// A sandbox with a drop-in folder whose files each name a logs directory
// and a log of their own under the working folder.
class Folder {
 public:
  // The constructor makes conf.d at once, so a test that adds no drop-in still has an existing,
  // empty folder to hand to the program.
  Folder() { fs::create_directories(dropIns()); }
  fs::path dropIns() const { return box_.work() / "conf.d"; }
  // The logs directories and the logs sit beside conf.d, not in it, and all derive from the one
  // name: "b" gives conf.d/b.json, logs-b and b.log.
  fs::path logsOf(std::string_view name) const { return box_.work() / fmt::format("logs-{}", name); }
  fs::path logOf(std::string_view name) const { return box_.work() / fmt::format("{}.log", name); }
  fs::path file(std::string_view name) const { return dropIns() / fmt::format("{}.json", name); }

  // A drop-in named `name` over logs-<name> holding one log due for
  // compression; `extra` is more JSON members.
  fs::path add(std::string_view name, std::string_view extra = "") const {
    return addOver(name, logsOf(name), extra);
  }
  // Takes the logs directory apart from the name, so that two drop-ins can share, nest or link
  // theirs; the program's own log still follows the name. The directory may already exist, and its
  // app.log is then written again. At ten days old the log is well past the CompressAfterDays of 2
  // written below.
  fs::path addOver(std::string_view name, const fs::path& logsDir, std::string_view extra = "") const {
    fs::create_directories(logsDir);
    writeAged(logsDir / "app.log", 100, 10 * kDay);
    const fs::path path = file(name);
    // Doubled braces are fmt's escape for a literal one, so the closing "2{}}}" is the slot for
    // `extra` followed by the JSON object's end. `extra` has to bring its own leading comma, as in
    // `, "FailureExitCode": 3`. The paths go in without JSON escaping and so must hold no quote or
    // backslash.
    writeFile(path, fmt::format(R"({{"LogsDir": "{}", "LogFilePath": "{}", "CompressAfterDays": 2{}}})",
                                logsDir.string(), logOf(name).string(), extra));
    // The mode is set outright rather than left to the umask: one that lets the group write would
    // get the file refused, as the 0664 case below expects.
    fs::permissions(path, fs::perms(0644));
    return path;
  }
  // Looks only in logs-<name>. After addOver with another directory, a test has to check that path
  // itself.
  bool compressed(std::string_view name) const { return fs::exists(logsOf(name) / "app.log.gz"); }

  RunResult run(std::vector<std::string> more = {}) const {
    std::vector<std::string> args{"--config-dir=" + dropIns().string()};
    args.insert(args.end(), more.begin(), more.end());
    return box_.run(args);
  }
  const Sandbox& box() const { return box_; }

 private:
  Sandbox box_;
};

// Gives a byte offset, not a line number. A missing piece gives the text's size, which is past
// every real match, so the chain first < second < third < size holds only when all three were
// found and in that order.
std::size_t lineOf(const std::string& text, std::string_view piece) {
  const auto at = text.find(piece);
  return at == std::string::npos ? text.size() : at;
}

// Copies each line into a string of its own, because a caller may pass a temporary, such as out
// and err joined, that is gone before the result is read.
std::vector<std::string> nonBlankLines(const std::string& text) {
  std::vector<std::string> lines;
  forEachLine(text, [&](std::string_view line) {
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) lines.emplace_back(line);
  });
  return lines;
}

TEST(ConfigFolder, EachFileRunsInByteOrderWithItsOwnLog) {
  Folder folder;
  // Made out of order; the names a package manager leaves are not read.
  folder.add("b");
  folder.add("a");
  folder.add("B");  // "B" sorts before "a" in byte order
  writeFile(folder.dropIns() / "c.json.dpkg-old", "not json");
  writeFile(folder.dropIns() / "README", "not json");

  // The dry run has to come first: after a real run app.log.gz would exist and its absence would
  // prove nothing.
  const RunResult dry = folder.run({"-t"});
  ASSERT_EQ(dry.exitCode, 0) << dry.out << dry.err;
  EXPECT_FALSE(folder.compressed("a")) << "the dry run's switch reaches every run";

  const RunResult result = folder.run();
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  // The total in "(1 of 3)" also shows that the two files without a .json ending were not counted.
  const std::size_t first = lineOf(result.out, folder.file("B").string() + " (1 of 3)");
  const std::size_t second = lineOf(result.out, folder.file("a").string() + " (2 of 3)");
  const std::size_t third = lineOf(result.out, folder.file("b").string() + " (3 of 3)");
  EXPECT_LT(first, second) << result.out;
  EXPECT_LT(second, third) << result.out;
  EXPECT_LT(third, result.out.size()) << result.out;
  EXPECT_EQ(result.out.find("dpkg-old"), std::string::npos);
  for (const std::string_view name : {"B", "a", "b"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(folder.compressed(name));
    const std::string log = readFile(folder.logOf(name));
    EXPECT_NE(log.find(folder.logsOf(name).string()), std::string::npos) << "each run logs to its own file";
    for (const std::string_view other : {"B", "a", "b"}) {
      if (other != name) {
        EXPECT_EQ(log.find(folder.logsOf(other).string()), std::string::npos) << other;
      }
    }
  }
  EXPECT_FALSE(fs::exists(folder.box().appLog())) << "the folder's run keeps no log of its own";
}

TEST(ConfigFolder, AFileThatCannotBeUsedIsReportedAndTheOthersStillRun) {
  struct Case {
    std::string label;
    // Runs on a drop-in that add() has just written in usable form, so each case breaks one thing
    // only. An ASSERT inside it returns from the lambda alone; the test itself goes on.
    std::function<void(const fs::path&)> spoil;
    std::string cause;
  };
  const Case cases[] = {
      {"writable by its group", [](const fs::path& f) { fs::permissions(f, fs::perms(0664)); },
       "refusing a configuration file writable by group or others (mode 0664)"},
      {"writable by others", [](const fs::path& f) { fs::permissions(f, fs::perms(0646)); },
       "refusing a configuration file writable by group or others (mode 0646)"},
      {"not JSON", [](const fs::path& f) { writeFile(f, "{\"LogsDir\": "); }, "invalid JSON"},
      {"owned by another user",
       [](const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), 4321, 4321), 0); },
       "refusing a configuration file owned by uid 4321"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.label == "owned by another user" && ::geteuid() != 0) continue;  // only root can give a file away
    Folder folder;
    folder.add("a");
    // The spoiled file is the middle one in byte order, so there is a good run on either side of
    // it.
    c.spoil(folder.add("b"));
    folder.add("c");
    const RunResult result = folder.run();
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    // Refused as --config refuses it: the file and the cause.
    const std::string refusal =
        "Refusing to run without the configuration file: " + folder.file("b").string() + ": " + c.cause;
    EXPECT_EQ(linesHolding(result.err, refusal).size(), 1u) << result.err;
    EXPECT_TRUE(folder.compressed("a"));
    EXPECT_FALSE(folder.compressed("b"));
    EXPECT_TRUE(folder.compressed("c")) << "a refused file stops no later one";
  }
}

TEST(ConfigFolder, FilesWhoseLogsDirectoriesOverlapAreBothRefused) {
  struct Case {
    std::string label;
    std::function<fs::path(const Folder&)> secondLogsDir;  // the first is logs-a
  };
  // The first three overlap by their path alone, once ".." is resolved. The last two have a path
  // outside logs-a and overlap only when the link is followed.
  const Case cases[] = {
      {"the same folder", [](const Folder& f) { return f.logsOf("a"); }},
      {"the same folder written another way", [](const Folder& f) { return f.logsOf("a") / "sub" / ".." / ""; }},
      {"a folder inside it", [](const Folder& f) { return f.logsOf("a") / "host1"; }},
      {"a link to it",
       [](const Folder& f) {
         const fs::path link = f.box().work() / "elsewhere";
         fs::create_directories(f.logsOf("a"));
         fs::create_directory_symlink(f.logsOf("a"), link);
         return link;
       }},
      {"a folder inside it through a link",
       [](const Folder& f) {
         const fs::path link = f.box().work() / "elsewhere";
         // The link's target must exist before addOver runs, since create_directories cannot make
         // a directory through a dangling link.
         fs::create_directories(f.logsOf("a") / "host1");
         fs::create_directory_symlink(f.logsOf("a") / "host1", link);
         return link;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Folder folder;
    folder.add("a");
    // Called before addOver because the link cases create their link here, and addOver then writes
    // app.log through it.
    const fs::path second = c.secondLogsDir(folder);
    folder.addOver("b", second);
    folder.add("c");
    const RunResult result = folder.run();
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    const auto refusals = linesHolding(result.err, "their logs directories overlap");
    ASSERT_EQ(refusals.size(), 1u) << result.err;
    EXPECT_NE(refusals[0].find(folder.file("a").string()), std::string::npos) << refusals[0];
    EXPECT_NE(refusals[0].find(folder.file("b").string()), std::string::npos) << refusals[0];
    EXPECT_FALSE(folder.compressed("a"));
    EXPECT_FALSE(fs::exists(second / "app.log.gz"));
    EXPECT_TRUE(folder.compressed("c")) << "a file that overlaps no other still runs";
  }
}

// "logs" is a prefix of "logs2" as text, yet neither directory holds the other: paths have to be
// compared by whole components.
TEST(ConfigFolder, ALogsDirectoryBesideAnotherWithALongerNameIsNoOverlap) {
  Folder folder;
  folder.addOver("a", folder.box().work() / "logs");
  folder.addOver("b", folder.box().work() / "logs2");
  const RunResult result = folder.run();
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_TRUE(fs::exists(folder.box().work() / "logs2" / "app.log.gz"));
}

TEST(ConfigFolder, TheFolderItselfEndsTheRunInOneLine) {
  struct Case {
    std::string label;
    std::function<fs::path(const Folder&)> folder;
    int exitCode;
    std::string line;  // after the folder's name
  };
  const Case cases[] = {
      {"missing", [](const Folder& f) { return f.box().work() / "missing"; }, 1, ": No such file or directory"},
      {"a file", [](const Folder& f) { return f.file("a"); }, 1, ": Not a directory"},
      {"empty", [](const Folder& f) { return f.dropIns(); }, 0, ": nothing to do."},
      {"without a .json file",
       [](const Folder& f) {
         // Neither name counts as a drop-in: the first does not end in .json, and the second has
         // nothing before the ending.
         writeFile(f.dropIns() / "a.json.disabled", "{}");
         writeFile(f.dropIns() / ".json", "{}");
         return f.dropIns();
       },
       0, ": nothing to do."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Folder folder;
    // Only this case needs a.json to exist; in the others it would give the program something to
    // run.
    if (c.label == "a file") folder.add("a");
    const fs::path dir = c.folder(folder);
    // Goes past Folder::run, which would pass conf.d whatever the case, and also covers the option
    // with its value as a separate argument.
    const RunResult result = folder.box().run({"--config-dir", dir.string()});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    // Both streams are joined, so the single line may come on either, but a second line on the
    // other one fails the test.
    const auto lines = nonBlankLines(result.out + result.err);
    ASSERT_EQ(lines.size(), 1u) << result.out << result.err;
    EXPECT_NE(lines[0].find(dir.string() + c.line), std::string::npos) << lines[0];
  }
}

TEST(ConfigFolder, IsRefusedTogetherWithAConfigurationFile) {
  Folder folder;
  const fs::path file = folder.add("a");
  const RunResult result = folder.run({"--config=" + file.string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("--config and --config-dir cannot be used together"), std::string::npos) << result.err;
  EXPECT_FALSE(folder.compressed("a"));
}

TEST(ConfigFolder, EndsWithTheHighestExitCodeOfItsRuns) {
  Folder folder;
  // A copy already at the output name fails the compression: that run ends
  // with its FailureExitCode.
  folder.add("a", R"(, "FailureExitCode": 3)");
  writeAged(folder.logsOf("a") / "app.log.gz", 10, std::chrono::hours(1));
  folder.add("b");
  writeFile(folder.add("c"), "not json");  // ends with 1, after the 3
  const RunResult result = folder.run();
  // The runs end with 3, 0 and 1 in that order, so taking the last code would give 1 and adding
  // them up 4.
  EXPECT_EQ(result.exitCode, 3) << result.out << result.err;
  EXPECT_TRUE(folder.compressed("b"));

  // The same FailureExitCode with nothing failing: the setting alone must not raise the result.
  Folder clean;
  clean.add("a", R"(, "FailureExitCode": 3)");
  clean.add("b");
  EXPECT_EQ(clean.run().exitCode, 0) << "runs that all end with 0 end the folder's with 0";
}

TEST(ConfigFolder, AStopEndsTheRunUnderWayAndStartsNoOther) {
  Folder folder;
  folder.add("a");
  folder.add("b");
  // Started without waiting for its end, which Folder::run would do, so that the signal can be
  // sent while the first run is under way.
  RunningProcess running = folder.box().start({"--config-dir=" + folder.dropIns().string()});
  // Each run pauses a second after its banner: the stop arrives in the first.
  ASSERT_TRUE(running.waitForText("Please wait")) << running.out() << running.err();
  running.sendSignal(SIGTERM);
  const RunResult result = running.wait();
  EXPECT_NE(result.exitCode, 0) << result.out << result.err;
  // A run's banner names its configuration file, so b's path missing from the output means its run
  // never began. Whether a's log was compressed is left open.
  EXPECT_EQ(result.out.find(folder.file("b").string()), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("Stopped: 1 configuration file of"), std::string::npos) << result.err;
  EXPECT_FALSE(folder.compressed("b"));
}

}  // namespace
}  // namespace tez::testing
