// SPDX-License-Identifier: Apache-2.0
// The Windows edition end to end: the real program, started with
// CreateProcessW on real files, compresses and deletes, and leaves alone
// what it must: a file another program is writing, and a compressed copy
// already there. Arguments reach it as UTF-16 and are read as UTF-8.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tez::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kDays = 24h;

// Gives the path with "/" and in UTF-8. The copy byte by byte is needed because a std::u8string
// does not convert to the std::string that the run options take.
std::string slashes(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

// The sandbox most tests here start from. `dir` must stay declared before `logs`, which is
// initialised from it, and the constructor makes the logs folder so that a test can run the
// program at once.
struct WindowsRun {
  TempDir dir;
  std::filesystem::path logs = dir / "logs";
  WindowsRun() { std::filesystem::create_directories(logs); }

  // Puts a test's own arguments after the common ones. `logs` is read at the call, so a test may
  // point it at another folder first. ProgramData and USERPROFILE lead into the sandbox, which
  // keeps a configuration file on the real machine from changing the outcome.
  RunResult run(std::vector<std::string> extra) const {
    RunOptions options;
    options.args = {"--logsdir=" + slashes(logs), "--logfilepath=" + slashes(dir / "app" / "app.log"), "--no-color"};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    options.workingDir = dir.path();
    options.env = {{"ProgramData", slashes(dir / "programdata")}, {"USERPROFILE", slashes(dir.path())}};
    return runBinary(options);
  }
};

// With limits of 5 and 100 days, the 10-day-old file is due for compression but not deletion, and
// the new one for neither.
TEST(WindowsRun, CompressesOldFilesAndKeepsTheirTime) {
  WindowsRun w;
  writeFile(w.logs / "old.log", std::string(5000, 'x'));
  writeFile(w.logs / "new.log", "fresh");
  setAge(w.logs / "old.log", 10 * kDays);
  // Read back from the file rather than worked out from the age, so that the copy's time can be
  // compared for exact equality with what the file system stored.
  const auto before = std::filesystem::last_write_time(w.logs / "old.log");

  const RunResult result = w.run({"--compressafterdays=5", "--deleteafterdays=100"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_FALSE(std::filesystem::exists(w.logs / "old.log"));
  ASSERT_TRUE(std::filesystem::exists(w.logs / "old.log.gz")) << result.out;
  EXPECT_EQ(std::filesystem::last_write_time(w.logs / "old.log.gz"), before);
  EXPECT_EQ(readFile(w.logs / "new.log"), "fresh");
  EXPECT_NE(result.out.find("No compression/deletion errors occurred"), std::string::npos) << result.out;
}

// The folders are given with "/" (WindowsRun passes them so); every path
// the run prints uses "\\" alone.
TEST(WindowsRun, PrintedPathsUseOneSeparator) {
  WindowsRun w;
  writeFile(w.logs / "sub" / "old.log", "x");
  setAge(w.logs / "sub" / "old.log", 10 * kDays);
  const RunResult result = w.run({"--compressafterdays=5", "--deleteafterdays=100", "--verbose"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  const std::string logs = std::filesystem::path(w.logs).make_preferred().string();
  EXPECT_NE(result.out.find(logs + "\\sub\\old.log"), std::string::npos) << result.out;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    // Lines that mention neither the file nor the folder may hold a "/" for other reasons. Looking
    // for the file name as well catches a path whose separators are wrong and which would
    // therefore not match `logs`.
    if (line.find("old.log") != std::string::npos || line.find(logs) != std::string::npos) {
      EXPECT_EQ(line.find('/'), std::string::npos) << line;
    }
  }
}

TEST(WindowsRun, AFileAnotherProgramWritesIsLeftAloneWithItsName) {
  // One file to compress and one to delete, both held open for writing.
  WindowsRun w;
  writeFile(w.logs / "busy.log", "line\n");
  // At 400 days this file is past the 300-day limit for deletion, while busy.log, at 10 days, is
  // past the 5-day limit for compression.
  writeFile(w.logs / "busy.gz", "old copy");
  setAge(w.logs / "busy.log", 10 * kDays);
  setAge(w.logs / "busy.gz", 400 * kDays);
  HANDLE writers[2];
  int i = 0;
  for (const char* name : {"busy.log", "busy.gz"}) {
    // The writers share reading, writing and deleting, so their handles alone would not make
    // Windows refuse a delete or a rename. The program has to notice the writer itself.
    writers[i++] = ::CreateFileW((w.logs / name).c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
  }
  ASSERT_NE(writers[0], INVALID_HANDLE_VALUE);
  ASSERT_NE(writers[1], INVALID_HANDLE_VALUE);

  const RunResult result = w.run({"--compressafterdays=5", "--deleteafterdays=300"});
  // The handles stay open for the whole run, which is the point of the test, and are closed before
  // the files are read back and the sandbox is removed.
  for (HANDLE writer : writers) ::CloseHandle(writer);

  // Failures on single files leave the exit code at 0 with these arguments and show in the printed
  // summary instead, one error for each busy file. The scheduled job, with its own arguments and
  // configuration, ends with 1.
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(readFile(w.logs / "busy.log"), "line\n");
  EXPECT_EQ(readFile(w.logs / "busy.gz"), "old copy");
  EXPECT_FALSE(std::filesystem::exists(w.logs / "busy.log.gz"));
  EXPECT_NE(result.out.find("busy.log"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("busy.gz"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("2 errors occurred"), std::string::npos) << result.out;
}

// The source must survive too: with the output name taken, no new copy was made, and deleting
// a.log would lose its contents.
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
  // The folder name must also come back in the output as the same bytes as this literal.
  EXPECT_NE(result.out.find("журнал-日志"), std::string::npos);
}

// The PID file beside a log whose folder name is in several scripts and
// has a space: written at the start and removed at the end of a whole run
// and of an informational mode alike.
TEST(WindowsRun, ThePidFileGoesAwayUnderANonAsciiLogFolder) {
  // WindowsRun is not used here because it fixes the log file's path, and this test needs that
  // path under the non-ASCII folder.
  TempDir dir;
  const std::filesystem::path logFolder = dir.path() / std::filesystem::path(u8"Jörg ñ 日本") / "state";
  const std::filesystem::path logs = dir.path() / "logs";
  std::filesystem::create_directories(logs);
  RunOptions options;
  options.workingDir = dir.path();
  options.env = {{"ProgramData", slashes(dir / "programdata")}, {"USERPROFILE", slashes(dir.path())}};
  const std::vector<std::vector<std::string>> modes = {{"--compressafterdays=5", "--deleteafterdays=100"},
                                                       {"--version"}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.front());
    // The arguments are built afresh for each mode, so those of the first do not carry over into
    // the second.
    options.args = {"--logsdir=" + slashes(logs), "--logfilepath=" + slashes(logFolder / "app.log"), "--no-color"};
    options.args.insert(options.args.end(), mode.begin(), mode.end());
    const RunResult result = runBinary(options);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_TRUE(std::filesystem::exists(logFolder / "app.log")) << result.out;
    // By now the program has ended and the PID file should be gone, so the log message is the
    // evidence that it was written.
    EXPECT_NE(readFile(logFolder / "app.log").find("PID file written"), std::string::npos) << "it was there";
    EXPECT_FALSE(std::filesystem::exists(logFolder / ".app.pid")) << result.out;
  }
}

// A tree 30 folders of 40 characters deep (1,200 characters and more),
// made and checked through extended-length paths, which no length limit
// stops: files at the bottom are compressed and deleted like any other.
class LongTree {
 public:
  // The `\\?\` prefix makes Windows take the path as it stands, without turning "/" into "\", so
  // make_preferred has to come first. The path given must be absolute.
  explicit LongTree(const std::filesystem::path& top) : top_(L"\\\\?\\" + std::filesystem::path(top).make_preferred().wstring()) {
    std::wstring path = top_;
    // CreateDirectoryW makes one folder at a time, so each level is created before the next. A
    // name such as "d1-" is padded with 37 x's to 40 characters. With the separators, 30 levels
    // add 30 * 41 = 1,230 characters to the top folder's path.
    for (int depth = 1; depth <= 30; ++depth) {
      std::wstring name = L"d" + std::to_wstring(depth) + L"-";
      name.resize(40, L'x');
      path += L"\\" + name;
      ::CreateDirectoryW(path.c_str(), nullptr);
    }
    bottom_ = path;
  }
  std::wstring at(const wchar_t* name) const { return bottom_ + L"\\" + name; }
  // Leaves out the four characters of the prefix, which are not part of the path as the program is
  // given it.
  std::size_t length() const { return bottom_.size() - 4; }
  bool exists(const wchar_t* name) const { return ::GetFileAttributesW(at(name).c_str()) != INVALID_FILE_ATTRIBUTES; }
  // Returns void because the ASSERT_ macros need it. CREATE_NEW makes a name that is already taken
  // a failure instead of overwriting the file.
  void writeAged(const wchar_t* name, std::string_view bytes, std::chrono::hours age) const {
    HANDLE file = ::CreateFileW(at(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    // A FILETIME is a 64-bit count of 100-nanosecond steps split in two halves. Joining them lets
    // the subtraction borrow from the high half. An age of 240 hours takes off 240 * 3600 *
    // 10,000,000 = 8,640,000,000,000 steps.
    ULARGE_INTEGER time{.LowPart = now.dwLowDateTime, .HighPart = now.dwHighDateTime};
    time.QuadPart -= static_cast<ULONGLONG>(age.count()) * 3600ULL * 10'000'000ULL;
    const FILETIME then{.dwLowDateTime = time.LowPart, .dwHighDateTime = time.HighPart};
    // Set after the write, which would otherwise bring the time up to now again. The access and
    // write times change; the null leaves the creation time alone.
    ASSERT_TRUE(::SetFileTime(file, nullptr, &then, &then));
    ::CloseHandle(file);
  }

 private:
  std::wstring top_;
  std::wstring bottom_;
};

TEST(WindowsRun, APathOfTwelveHundredCharactersIsWalkedCompressedAndDeleted) {
  WindowsRun w;
  const LongTree tree(w.logs);
  // Guards the test itself: with a shorter tree, the checks below could pass without proving
  // anything about long paths.
  ASSERT_GT(tree.length(), 1200U);
  tree.writeAged(L"old.log", std::string(4000, 'x'), 10 * kDays);
  tree.writeAged(L"ancient.log.gz", "gone", 400 * kDays);
  ASSERT_TRUE(tree.exists(L"old.log"));

  const RunResult result = w.run({"--compressafterdays=5", "--deleteafterdays=300"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.out.find("Error accessing"), std::string::npos) << result.out;
  EXPECT_TRUE(tree.exists(L"old.log.gz")) << result.out;
  EXPECT_FALSE(tree.exists(L"old.log"));
  EXPECT_FALSE(tree.exists(L"ancient.log.gz"));
  EXPECT_NE(result.out.find("No compression/deletion errors occurred"), std::string::npos) << result.out;
}

// The configuration file under a folder whose name is in any script: made
// where ProgramData says, then found and shown from there.
TEST(WindowsRun, ConfigFileUnderANonAsciiFolder) {
  // The ProgramData folder is not made here, so the first run has to create it along with the
  // file. The second run depends on what the first one left.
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
  // Checked apart from the exit code, so that a read failure which is merely printed still fails
  // the test.
  EXPECT_EQ(shown.out.find("Failed to read config file"), std::string::npos) << shown.out;
}

}  // namespace
}  // namespace tez::testing
