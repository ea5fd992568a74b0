// SPDX-License-Identifier: Apache-2.0
// End-to-end tests of the real binary: modes, exit codes, the dry-run
// listing and the files a run leaves behind.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "support/run_binary.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace tez::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
// Being a duration, it adds to other units: 3 * kDay + 1h is 73 hours, which the listing shows as
// 3 days.
constexpr auto kDay = std::chrono::hours(24);

// Every file below a directory with its bytes: an inventory to compare.
std::map<std::string, std::string> inventory(const fs::path& root) {
  // Links are kept by their target text and regular files by their bytes, keyed by full path in a
  // sorted map, so two inventories compare equal whatever order the directory was walked in.
  // Folders and file times are not recorded.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // The link check has to come first: is_regular_file() follows links, so a link to a file would
    // otherwise be stored as its target's bytes.
    if (entry.is_symlink()) {
      files[entry.path().string()] = "link->" + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[entry.path().string()] = readFile(entry.path());
    }
  }
  return files;
}

TEST(CreateConfig, WritesTheDefaultsOnceAndNeverOverwrites) {
  Sandbox box;
  // The other two options must not get in the way: the file still lands at the sandbox's own
  // configuration path, not at /elsewhere.json, and -t does not stop it from being written.
  const auto first = box.run({"--create-config", "--config=/elsewhere.json", "-t"});
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out, "\n\n [ ✔  Success ]  Config file created successfully\n                 Location: " +
                           box.configFile().string() +
                           "\n                 You can now edit this file to customize the configuration.\n\n");
  ASSERT_TRUE(fs::exists(box.configFile()));
  const std::string written = readFile(box.configFile());
  EXPECT_EQ(written.front(), '{');
  EXPECT_EQ(written.back(), '}');
  EXPECT_FALSE(fs::exists(box.appLog())) << "create-config must not start the application log";

  // Contents unlike the defaults make an overwrite visible. The second run spells the mode without
  // dashes, so it covers that form as well as the refusal.
  writeFile(box.configFile(), "{\"LogsDir\": \"/kept\"}");
  const auto second = box.run({"createconfig"});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.err.find("Failed to create config file"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("Config file already exists at: " + box.configFile().string()), std::string::npos);
  EXPECT_EQ(readFile(box.configFile()), "{\"LogsDir\": \"/kept\"}");
}

TEST(CommandLine, AnyMalformedArgumentEndsInARunOrTheErrorBox) {
  Sandbox box;
  // Each inner list is one whole command line. The last two entries are a two-byte argument that
  // is not valid UTF-8 and a single argument of 5000 characters; "-RotateCompress" "false" is the
  // one case of two arguments.
  const std::vector<std::vector<std::string>> cases = {
      {"-H"}, {"-foo"}, {"--Foo=1"}, {"foo=bar"}, {"/x"}, {"-config"}, {"-CompressLevel=abc"},
      {"-info"}, {"---"}, {"-="}, {"--=x"}, {"-RotateCompress", "false"},
      {std::string("\xff\xfe", 2)}, {std::string(5000, 'a')},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "" : args.front());
    const auto result = box.run(args);
    // A death by signal is checked apart from the exit code, so a crash is not mistaken for an
    // ordinary refusal with status 1.
    EXPECT_EQ(result.signal, 0) << "crashed";
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("ERROR"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Unknown option:"), std::string::npos) << result.err;
  }
}

TEST(InformationalModes, LeaveTheirHeaderInTheLogAndRemoveThePidFile) {
  Sandbox box;
  // Where two modes are given, the title says which one wins: help over -v, and about over
  // --show-config. The sandbox is shared by the cases, so the titles must stay distinct, or text
  // logged by an earlier case could satisfy a later one.
  const struct {
    std::vector<std::string> args;
    const char* title;
  } cases[] = {
      {{"-v"}, "Display version info option used"},
      {{"--help", "-v"}, "Display help info option passed"},
      {{"about", "--show-config"}, "Display about info option used"},
      {{"--show-config"}, "Display config file option used"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const auto result = box.run(c.args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(readFile(box.appLog()).find(c.title), std::string::npos);
    EXPECT_FALSE(fs::exists(box.pidFile()));
  }
}

TEST(DryRun, ListsThePlanInWalkOrderAndChangesNothing) {
  Sandbox box;
  const fs::path logs = box.logs();
  // The files are created in another order than the listing should have, so the order checked
  // below cannot come from creation. The ages and sizes reappear in the expected lines: 2048 bytes
  // is shown as 2.00 KB, and the extra hour on b.log is dropped.
  writeFile(logs / "b.log", "bbbb");
  setAge(logs / "b.log", 3 * kDay + 1h);
  writeFile(logs / "a.log", "young");
  setAge(logs / "a.log", 1h);
  writeFile(logs / "sub" / "old.gz", std::string(2048, 'z'));
  setAge(logs / "sub" / "old.gz", 400 * kDay);
  writeFile(logs / "sub" / "name with spaces.txt", "x");
  setAge(logs / "sub" / "name with spaces.txt", 5 * kDay);
  writeFile(logs / "-dash.csv", "dash");
  setAge(logs / "-dash.csv", 10 * kDay);
  // The link gets its own age of 30 days while b.log must still be listed with 3, so setting the
  // age has to act on the link and not on its target.
  fs::create_symlink(logs / "b.log", logs / "link.log");
  setAge(logs / "link.log", 30 * kDay);
  // Taken after the last change to the tree, so a difference found later can only come from after
  // this point.
  const auto before = inventory(logs);

  const auto result = box.run({"-t", "--LogsDir=" + logs.string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string& out = result.out;
  const auto at = [&](const std::string& text) { return out.find(text); };
  const std::string l = logs.string() + "/";
  const auto dash = at("  📦  Would compress:  " + l + "-dash.csv   [ 10 days  -  4 bytes ]\n");
  const auto b = at("  📦  Would compress:  " + l + "b.log   [ 3 days  -  4 bytes ]\n");
  // The expected text stops before the size, which leaves open what size is shown for a link.
  const auto link = at("  📦  Would compress:  " + l + "link.log   [ 30 days  - ");
  const auto spaces = at("  📦  Would compress:  " + l + "sub/name with spaces.txt   [ 5 days  -  1 bytes ]\n");
  const auto old = at("  🗑️  Would delete  :  " + l + "sub/old.gz   [ 400 days  -  2.00 KB ]\n");
  // A missing line must stop the test here. npos is the largest size_t, so if the line for old.gz
  // were absent, the later check that spaces comes before old would still pass.
  for (auto position : {dash, b, link, spaces, old}) ASSERT_NE(position, std::string::npos) << out;
  EXPECT_LT(dash, b);
  EXPECT_LT(b, link);
  EXPECT_LT(link, spaces);
  EXPECT_LT(spaces, old);
  EXPECT_EQ(at(l + "a.log"), std::string::npos) << "a young file is left alone";
  // Five is the number of lines checked above: four to compress, the link among them, and one to
  // delete. a.log is not counted.
  EXPECT_NE(at("Total files to process: 5, total size:"), std::string::npos);
  EXPECT_NE(at("No compression/deletion errors occurred."), std::string::npos);
  EXPECT_EQ(inventory(logs), before);
  EXPECT_FALSE(fs::exists(box.pidFile()));

  const std::string log = readFile(box.appLog());
  // The log's form of the line differs from the terminal's: a status tag in place of the emoji,
  // and two spaces before the bracket instead of three.
  EXPECT_NE(log.find(" [ TEST   ]  Would delete  :  " + l + "sub/old.gz  [ 400 days  -  2.00 KB ]"), std::string::npos);
}

// A listing far longer than the log's queue reaches the log whole, with no
// line falling back to standard error.
TEST(DryRun, ALongListingReachesTheLogWhole) {
  Sandbox box;
  // The files are spread over 30 folders of 100: number 2999 becomes d29/f2999.log, since 2999 /
  // 100 is 29.
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) {
    const fs::path file = box.logs() / fmt::format("d{}", i / 100) / fmt::format("f{:04}.log", i);
    writeFile(file, "x");
    setAge(file, 5 * kDay);
  }
  const auto result = box.run({"-t", "--LogsDir=" + box.logs().string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err.find("Fallback"), std::string::npos) << result.err.substr(0, 2000);
  const std::string log = readFile(box.appLog());
  std::size_t listed = 0;
  // The search position is set inside the condition, and ++at moves it past the start of the last
  // match, without which the loop would find the same line forever. Comparing for equality catches
  // doubled lines as well as lost ones.
  for (std::size_t at = 0; (at = log.find(" [ TEST   ]  Would compress:  ", at)) != std::string::npos; ++at) ++listed;
  EXPECT_EQ(listed, static_cast<std::size_t>(kFiles));
}

// A name is shown escaped wherever it goes, colour or not: it can neither
// split a log line nor reach the terminal as codes, and the log keeps every
// part of it.
TEST(DryRun, NamesWithControlCharactersAreShownEscaped) {
  Sandbox box;
  const fs::path logs = box.logs();
  // A line break, a colour sequence, and a window title sequence ended by the bell character with
  // a clear-screen code after it.
  for (const std::string name : {"two\nlines.log", "ctrl\033[31mred.log", "title\033]0;x\a\033[2J.log"}) {
    writeFile(logs / name, "x");
    setAge(logs / name, 5 * kDay);
  }
  const auto result = box.run({"-t", "--no-color", "--LogsDir=" + logs.string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // With --no-color the program's own colours are out of the way, so an escape byte found here
  // points to a name printed raw.
  EXPECT_EQ(result.out.find('\033'), std::string::npos) << "no raw escape reaches the terminal";
  const std::string log = readFile(box.appLog());
  const std::string l = logs.string() + "/";
  // The doubled backslashes stand for one printed backslash: a line break is shown as the two
  // characters \n, octal 033 as \x1b and the bell as \x07.
  for (const std::string shown : {"two\\nlines.log", "ctrl\\x1b[31mred.log", "title\\x1b]0;x\\x07\\x1b[2J.log"}) {
    EXPECT_NE(result.out.find("Would compress:  " + l + shown + "   [ 5 days"), std::string::npos) << result.out;
    EXPECT_NE(log.find(" [ TEST   ]  Would compress:  " + l + shown + "  [ 5 days"), std::string::npos) << log;
  }
  // This is what would be left of the second name if its colour sequence had been removed instead
  // of escaped.
  EXPECT_EQ(log.find("ctrlred.log"), std::string::npos) << "no part of a name is stripped";
}

// A logs directory named through a link is followed there (the
// administrator named it); a file dated past 2262 is never due; the root
// or an empty name is refused before anything is scanned.
TEST(DryRun, TheLogsDirectoryAndTimesAtTheEdges) {
  Sandbox box;
  const fs::path logs = box.logs();
  writeFile(logs / "old.log", "x");
  setAge(logs / "old.log", 5 * kDay);
  writeFile(logs / "future.log", "x");
  // The two entries are the access and the modification time. 10,413,792,000 seconds is more than
  // the 9,223,372,036 that fit into a signed 64-bit count of nanoseconds, so an age computed that
  // way would overflow and could make the file look old.
  const timespec farFuture[2] = {{10'413'792'000, 0}, {10'413'792'000, 0}};  // the year 2300
  ASSERT_EQ(::utimensat(AT_FDCWD, (logs / "future.log").c_str(), farFuture, AT_SYMLINK_NOFOLLOW), 0);
  // The link stands beside the logs folder, not in it, so the scan cannot meet it as an entry.
  const fs::path link = box.logs().parent_path() / "logs-link";
  fs::create_symlink(logs, link);

  const auto linked = box.run({"-t", "--LogsDir=" + link.string()});
  ASSERT_EQ(linked.exitCode, 0) << linked.err;
  // Files are listed under the name the user gave, not under the folder the link resolves to.
  EXPECT_NE(linked.out.find("Would compress:  " + link.string() + "/old.log"), std::string::npos) << linked.out;
  EXPECT_EQ(linked.out.find("future.log"), std::string::npos) << "a file from the future is never due";

  for (const std::string& refused : {std::string("/"), std::string("//."), std::string(" ")}) {
    SCOPED_TRACE(refused);
    const auto result = box.run({"-t", "--LogsDir=" + refused});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Refusing to scan: "), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("Total files to process"), std::string::npos);
    // A run that ends with code 1 leaves its PID file behind, so it is cleared before the next
    // name is tried. fs::remove does not fail when there is none.
    fs::remove(box.pidFile());
  }
}

// A configuration file that cannot be used ends a rotation run, test mode
// included, with status 1 and the file and the reason; the run never goes
// on with the defaults, which would delete what the file meant to keep.
// The informational modes still work.
TEST(ConfigFile, ThatCannotBeUsedStopsTheRunAndNothingChanges) {
  struct Case {
    const char* name;
    std::string text;
    fs::perms mode;
    // An empty reason checks just the refusal and the file's path, leaving the wording after them
    // open.
    const char* reason;
  };
  const Case cases[] = {
      {"a number written with a fraction", R"({"WorkerCount": 1.0, "DeleteAfterDays": 3650})", fs::perms(0644), ""},
      {"a list written as a text", R"({"DeleteFileTypes": ".gz", "DeleteAfterDays": 3650})", fs::perms(0644), ""},
      {"a misspelt key in a rule", R"({"Rules": [{"Match": "**", "DeleteAfterDay": 1}], "DeleteAfterDays": 3650})",
       fs::perms(0644), "rule 1 (Match \"**\"): unknown key \"DeleteAfterDay\""},
      {"writable by others", R"({"DeleteAfterDays": 3650})", fs::perms(0666),
       "refusing a configuration file writable by group or others (mode 0666)"},
  };
  for (const Case& c : cases) {
    for (const bool test : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (test ? ", test mode" : ""));
      // A fresh sandbox for each case and mode keeps a PID file or log from one run out of the
      // next.
      Sandbox box;
      writeFile(box.logs() / "archive.gz", "kept for ten years");
      // 400 days is past the default limit for deletion, as the dry-run listing above shows, but
      // well under the 3650 days the files ask for. A run that fell back to the defaults would
      // therefore delete this archive.
      setAge(box.logs() / "archive.gz", 400 * kDay);
      writeFile(box.work() / "tez-log-rotation.json", c.text);  // found in the working directory
      // The mode is set explicitly after writing, because the process's umask can take bits such
      // as those of 0666 away when a file is created.
      fs::permissions(box.work() / "tez-log-rotation.json", c.mode);
      std::vector<std::string> args = {"--LogsDir=" + box.logs().string()};
      if (test) args.push_back("-t");
      const auto result = box.run(args);
      EXPECT_EQ(result.exitCode, 1);
      const std::string file = (box.work() / "tez-log-rotation.json").string();
      EXPECT_NE(result.err.find("Refusing to run without the configuration file: " + file + ": " + c.reason),
                std::string::npos)
          << result.err;
      EXPECT_EQ(result.err.find("Using default configurations"), std::string::npos) << result.err;
      EXPECT_EQ(readFile(box.logs() / "archive.gz"), "kept for ten years");
      EXPECT_EQ(result.out.find("Would delete"), std::string::npos) << result.out;
    }
  }
  // The same kind of unusable file does not stop help, which goes on with the defaults and says so
  // on standard error.
  Sandbox box;
  writeFile(box.work() / "tez-log-rotation.json", R"({"WorkerCount": 1.0})");
  const auto help = box.run({"-h"});
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_NE(help.err.find("Using default configurations"), std::string::npos) << help.err;

  // A file named on the command line but absent is refused too, with the system's own reason after
  // its path.
  const auto missing = box.run({"-t", "--config=" + (box.work() / "nope.json").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find((box.work() / "nope.json").string() + ": No such file or directory"), std::string::npos)
      << missing.err;
}

// A log that cannot be brought up ends the run with 1 before anything is
// scanned: a folder for it that cannot be made, or a log file that cannot
// be opened.
TEST(ApplicationLog, ThatCannotBeBroughtUpEndsTheRunBeforeTheScan) {
  struct Case {
    const char* name;
    const char* logPath;  // below the work folder
    const char* errorLine;
  };
  const Case cases[] = {
      {"its folder is a file", "blocker/app.log", "Cannot create the directory to write the log"},
      {"it is a folder", "taken", "Cannot write to log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    // Both obstacles are set up in each sandbox; the log path alone decides which one the run
    // hits.
    writeFile(box.work() / "blocker", "a file where a folder would be");
    fs::create_directories(box.work() / "taken");
    // This is a real run, not a dry one, on a file that is due. Its unchanged bytes and the
    // missing .gz therefore show that the run stopped before any work.
    writeFile(box.logs() / "old.log", "due");
    setAge(box.logs() / "old.log", 30 * kDay);
    const auto result = box.run({"--LogsDir=" + box.logs().string(),
                                 "--LogFilePath=" + (box.work() / c.logPath).string()});
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.err.find(c.errorLine), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("Please wait"), std::string::npos) << "no banner, no scan";
    EXPECT_EQ(readFile(box.logs() / "old.log"), "due");
    EXPECT_FALSE(fs::exists(box.logs() / "old.log.gz"));
  }
}

TEST(DryRun, EmptyPlanSaysNoFilesToProcess) {
  Sandbox box;
  // No age is set, so the file is too young to be due. The plan is empty because of the ages, not
  // because the folder is.
  writeFile(box.logs() / "fresh.log", "new");
  const auto result = box.run({"--test", "--LogsDir=" + box.logs().string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("Based on the given settings: No files to process."), std::string::npos) << result.out;
}

TEST(MissingLogsDir, EndsWithCodeOneAtTheWriteCheckOrInTestModeAtTheDiskReading) {
  Sandbox box;
  const std::string missing = (box.logs() / "nope").string();

  const auto real = box.run({"--LogsDir=" + missing});
  EXPECT_EQ(real.exitCode, 1);
  // The write check's own line on standard output, then the refusal with the
  // hint on standard error; both in the log, in that order.
  const std::string cause = missing + "/.write-test: No such file or directory";
  EXPECT_NE(real.out.find("\n [ ✖  Error   ]  Insufficient permissions for " + missing + ": " + cause + "\n"),
            std::string::npos)
      << real.out;
  EXPECT_NE(real.err.find(" [ ✖  Error   ]   " + cause + "  Try running with sudo (as admin).\n"), std::string::npos)
      << real.err;
  EXPECT_EQ(real.err.find("Insufficient permissions"), std::string::npos) << "each line on its own stream";
  const std::string log = readFile(box.appLog());
  const auto checkLine = log.find(" [ Error  ]  Insufficient permissions for " + missing + ": " + cause + "\n");
  // The cause must follow the tag directly, so this search cannot match the write check's line,
  // where "Insufficient permissions" stands between the two.
  const auto refusalLine = log.find(" [ Error  ]  " + cause + "  Try running with sudo (as admin).\n");
  EXPECT_NE(checkLine, std::string::npos) << log;
  EXPECT_NE(refusalLine, std::string::npos) << log;
  EXPECT_LT(checkLine, refusalLine) << log;
  EXPECT_TRUE(fs::exists(box.pidFile())) << "an exit with code 1 leaves the PID file";

  // A dry run skips the write check: the disk reading fails on the missing
  // directory, and the run ends with the directory's own error, never as a
  // success a scheduled check would miss.
  fs::remove(box.pidFile());
  // The PID file of the real run was removed first, so the one found below must come from this
  // run.
  const auto dry = box.run({"-t", "--LogsDir=" + missing});
  EXPECT_EQ(dry.exitCode, 1);
  EXPECT_EQ(dry.err, " [ ✖  Error   ]  📁 Directory (" + missing + ") does not exist!\n\n Exiting on error.\n\n");
  EXPECT_EQ(dry.out.find("Disk usage info unavailable"), std::string::npos) << dry.out;
  EXPECT_EQ(dry.out.find("Please wait"), std::string::npos) << "no banner after a failed disk reading";
  const std::string dryLog = readFile(box.appLog());
  const auto refusal = dryLog.find(" [ Error  ]  Directory (" + missing + ") does not exist!\n");
  ASSERT_NE(refusal, std::string::npos) << dryLog;
  // Searching from the refusal onwards keeps an exit line logged by the earlier real run from
  // satisfying this check.
  EXPECT_NE(dryLog.find(" Exiting on error\n", refusal), std::string::npos) << dryLog;
  EXPECT_EQ(dryLog.find("Error getting disk usage"), std::string::npos) << dryLog;
  EXPECT_TRUE(fs::exists(box.pidFile())) << "an exit with code 1 leaves the PID file";

  // A name that leads nowhere through a file on the way fails the same way.
  writeFile(box.logs() / "plain", "not a folder");
  // The system reports a path through a plain file as "not a directory" rather than "no such
  // file", yet the user must get the same message.
  const std::string throughFile = (box.logs() / "plain" / "logs").string();
  const auto underFile = box.run({"-t", "--LogsDir=" + throughFile});
  EXPECT_EQ(underFile.exitCode, 1);
  EXPECT_NE(underFile.err.find("📁 Directory (" + throughFile + ") does not exist!"), std::string::npos) << underFile.err;
}

TEST(RealRun, CompressesAndDeletesWhatIsDueAndKeepsTheRest) {
  Sandbox box;
  const fs::path logs = box.logs();
  const std::string original(300'000, 'q');
  writeFile(logs / "app" / "old.log", original);
  setAge(logs / "app" / "old.log", 10 * kDay);
  writeFile(logs / "app" / "today.log", "fresh");
  // This archive is there for the first method only and is not put back, so the later rounds
  // merely confirm that it stays gone.
  writeFile(logs / "app" / "ancient.log.gz", "expired archive");
  setAge(logs / "app" / "ancient.log.gz", 400 * kDay);
  // The oldest file of all: it must survive because of its extension, whatever its age.
  writeFile(logs / "keep.bin", "not a log");
  setAge(logs / "keep.bin", 900 * kDay);

  for (const char* method : {"gzip", "zstd", "lz4"}) {
    SCOPED_TRACE(method);
    // Read anew in each round, before the run: the source is gone afterwards, and putting it back
    // gives it a new time.
    const auto sourceTime = fs::last_write_time(logs / "app" / "old.log");
    const auto result = box.run({"--LogsDir=" + logs.string(), "--CompressMethod=" + std::string(method), "-V"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.find('\033'), std::string::npos) << "no codes when output is not a terminal";
    EXPECT_NE(result.out.find("Total files to process:"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("No compression/deletion errors occurred."), std::string::npos) << result.out;
    EXPECT_FALSE(fs::exists(box.pidFile()));

    const std::string suffix = std::string(method) == "gzip" ? ".gz" : std::string(method) == "zstd" ? ".zst" : ".lz4";
    const fs::path copy = logs / "app" / ("old.log" + suffix);
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(logs / "app" / "old.log"));
    EXPECT_FALSE(fs::exists(logs / "app" / "ancient.log.gz"));
    EXPECT_EQ(readFile(logs / "app" / "today.log"), "fresh");
    EXPECT_EQ(readFile(logs / "keep.bin"), "not a log");
    // The method's name is also the name of the command-line tool, so an independent decoder
    // checks the copy. The machine needs gzip, zstd and lz4 installed.
    const auto decoded = runProgram({method, "-dc", copy.string()}, RunOptions{});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(decoded.out, original);
    EXPECT_EQ(fs::last_write_time(copy), sourceTime) << "the copy keeps the source's time";

    // Put the source back for the next method.
    fs::remove(copy);
    writeFile(logs / "app" / "old.log", original);
    // Writing the file gave it the current time; without the age it would not be due for the next
    // method.
    setAge(logs / "app" / "old.log", 10 * kDay);
  }
}

TEST(RealRun, AClosedOutputPipeEndsTheRunQuietly) {
  Sandbox box;
  for (int i = 0; i < 200; ++i) {
    const fs::path file = box.logs() / ("f" + std::to_string(i) + ".log");
    writeFile(file, "line\n");
    setAge(file, 5 * kDay);
  }
  const RunOptions options = box.options({});
  // head leaves after one byte, which closes the pipe while the run may still be writing.
  // PIPESTATUS, a bash feature, gives the program's own status instead of head's; a death by
  // SIGPIPE would show as 141, that is 128 + 13.
  const std::string command = binaryPath().string() + " -V --LogsDir=" + box.logs().string() +
                              " | head -c 1 >/dev/null; echo \"status=${PIPESTATUS[0]}\"";
  const auto result = runProgram({"bash", "-c", command}, options);
  EXPECT_NE(result.out.find("status=0"), std::string::npos) << result.out << result.err;
  int copies = 0;
  // The comparison adds 1 for each .gz and 0 otherwise. The files lie directly in the logs folder,
  // so a flat walk finds them all.
  for (const auto& entry : fs::directory_iterator(box.logs())) copies += entry.path().extension() == ".gz";
  EXPECT_EQ(copies, 200) << "the work is done even when nobody reads the output";
}

}  // namespace
}  // namespace tez::testing
