// The Windows edition end to end: the real program, started with
// CreateProcessW on real files, compresses and deletes, and leaves alone
// what it must: a file another program is writing, and a compressed copy
// already there. Arguments reach it as UTF-16 and are read as UTF-8.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tez::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kDays = 24h;

std::string slashes(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

struct WindowsRun {
  TempDir dir;
  std::filesystem::path logs = dir / "logs";
  WindowsRun() { std::filesystem::create_directories(logs); }

  RunResult run(std::vector<std::string> extra) const {
    RunOptions options;
    options.args = {"--logsdir=" + slashes(logs), "--logfilepath=" + slashes(dir / "app" / "app.log"), "--no-color"};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    options.workingDir = dir.path();
    options.env = {{"ProgramData", slashes(dir / "programdata")}, {"USERPROFILE", slashes(dir.path())}};
    return runBinary(options);
  }
};

TEST(WindowsRun, CompressesOldFilesAndKeepsTheirTime) {
  WindowsRun w;
  writeFile(w.logs / "old.log", std::string(5000, 'x'));
  writeFile(w.logs / "new.log", "fresh");
  setAge(w.logs / "old.log", 10 * kDays);
  const auto before = std::filesystem::last_write_time(w.logs / "old.log");

  const RunResult result = w.run({"--compressafterdays=5", "--deleteafterdays=100"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_FALSE(std::filesystem::exists(w.logs / "old.log"));
  ASSERT_TRUE(std::filesystem::exists(w.logs / "old.log.gz")) << result.out;
  EXPECT_EQ(std::filesystem::last_write_time(w.logs / "old.log.gz"), before);
  EXPECT_EQ(readFile(w.logs / "new.log"), "fresh");
  EXPECT_NE(result.out.find("No compression/deletion errors occurred"), std::string::npos) << result.out;
}

TEST(WindowsRun, AFileAnotherProgramWritesIsLeftAloneWithItsName) {
  // One file to compress and one to delete, both held open for writing.
  WindowsRun w;
  writeFile(w.logs / "busy.log", "line\n");
  writeFile(w.logs / "busy.gz", "old copy");
  setAge(w.logs / "busy.log", 10 * kDays);
  setAge(w.logs / "busy.gz", 400 * kDays);
  HANDLE writers[2];
  int i = 0;
  for (const char* name : {"busy.log", "busy.gz"}) {
    writers[i++] = ::CreateFileW((w.logs / name).c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
  }
  ASSERT_NE(writers[0], INVALID_HANDLE_VALUE);
  ASSERT_NE(writers[1], INVALID_HANDLE_VALUE);

  const RunResult result = w.run({"--compressafterdays=5", "--deleteafterdays=300"});
  for (HANDLE writer : writers) ::CloseHandle(writer);

  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(readFile(w.logs / "busy.log"), "line\n");
  EXPECT_EQ(readFile(w.logs / "busy.gz"), "old copy");
  EXPECT_FALSE(std::filesystem::exists(w.logs / "busy.log.gz"));
  EXPECT_NE(result.out.find("busy.log"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("busy.gz"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("2 errors occurred"), std::string::npos) << result.out;
}

TEST(WindowsRun, AnExistingCompressedCopyIsNeverReplaced) {
  WindowsRun w;
  writeFile(w.logs / "a.log", "source");
  writeFile(w.logs / "a.log.gz", "someone else's");
  setAge(w.logs / "a.log", 10 * kDays);

  const RunResult result = w.run({"--compressafterdays=5", "--deleteafterdays=100"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(readFile(w.logs / "a.log.gz"), "someone else's");
  EXPECT_EQ(readFile(w.logs / "a.log"), "source");
  EXPECT_NE(result.out.find("failed to create output file"), std::string::npos) << result.out;
}

TEST(WindowsRun, NonAsciiArgumentsArriveAsUtf8) {
  WindowsRun w;
  w.logs = w.dir.path() / std::filesystem::path(u8"журнал-日志");  // UTF-8 whatever the C runtime's code page
  std::filesystem::create_directories(w.logs);
  writeFile(w.logs / "old.log", "x");
  setAge(w.logs / "old.log", 10 * kDays);

  const RunResult result = w.run({"--compressafterdays=5", "--deleteafterdays=100"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_TRUE(std::filesystem::exists(w.logs / "old.log.gz")) << result.out;
  EXPECT_NE(result.out.find("журнал-日志"), std::string::npos);
}

// The configuration file under a folder whose name is in any script: made
// where ProgramData says, then found and shown from there.
TEST(WindowsRun, ConfigFileUnderANonAsciiFolder) {
  TempDir dir;
  const std::filesystem::path programData = dir.path() / std::filesystem::path(u8"données-数据");
  RunOptions options;
  options.workingDir = dir.path();
  options.env = {{"ProgramData", slashes(programData)}, {"USERPROFILE", slashes(dir.path())}};
  options.args = {"--create-config", "--no-color"};
  const RunResult created = runBinary(options);
  ASSERT_EQ(created.exitCode, 0) << created.out << created.err;
  EXPECT_TRUE(std::filesystem::exists(programData / "tez-log-rotation" / "tez-log-rotation.json")) << created.out;

  options.args = {"--show-config", "--no-color"};
  const RunResult shown = runBinary(options);
  EXPECT_EQ(shown.exitCode, 0) << shown.out << shown.err;
  EXPECT_NE(shown.out.find("\"CompressAfterDays\""), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("Failed to read config file"), std::string::npos) << shown.out;
}

}  // namespace
}  // namespace tez::testing
