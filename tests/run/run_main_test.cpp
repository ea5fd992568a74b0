// SPDX-License-Identifier: Apache-2.0
// Whole runs inside the test process through run::main, on the machine's
// file system with the clock's waits recorded instead of slept and the
// volume's figures chosen by the test. Each run starts the StopHandling
// watcher and the LogSystem's writer threads, and ends them.
#include "run/driver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "platform/files.h"
#include "platform/system.h"
#include "support/env_scope.h"
#include "support/forwarding_file_system.h"
#include "support/output_capture.h"
#include "support/temp_dir.h"

namespace tez::run {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EnvScope;
using testing::OutputCapture;
using testing::StdStream;
using testing::TempDir;

constexpr std::uint64_t kGiB = 1ULL << 30;

// Waits return at once and are recorded; the n-th reading of the volume's
// space (from 0) answers figures[n], the machine's own past the list.
class TestClockAndVolume final : public testing::ForwardingFileSystem {
 public:
  std::vector<platform::SysResult<platform::SpaceFigures>> figures;
  std::vector<std::chrono::milliseconds> waits;
  std::size_t spaceReadings = 0;

  void sleepFor(std::chrono::milliseconds wait) override { waits.push_back(wait); }
  platform::SysResult<platform::SpaceFigures> volumeSpace(const std::string& path) override {
    const std::size_t reading = spaceReadings++;
    return reading < figures.size() ? figures[reading] : real().volumeSpace(path);
  }
};

platform::SpaceFigures volumeWithFree(std::uint64_t freeGiB) {
  return {.totalBytes = 1000 * kGiB, .totalFreeBytes = freeGiB * kGiB, .availableBytes = freeGiB * kGiB};
}

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
  std::chrono::steady_clock::duration took{};
};

// A run with its own ProgramData and HOME, so it never touches the
// machine's log or configuration.
class RunMain : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_ / "programdata");
    fs::create_directories(temp_ / "home");
    fs::create_directories(logs());
  }
  fs::path logs() const { return temp_ / "logs"; }

  Outcome run(std::vector<std::string> args) {
    // Windows finds the home folder through USERPROFILE.
    const EnvScope env({{"HOME", (temp_ / "home").string()},
                        {"USERPROFILE", (temp_ / "home").string()},
                        {"ProgramData", (temp_ / "programdata").string()}});
    args.insert(args.begin(), "tez-log-rotation");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    Outcome outcome;
    OutputCapture out(StdStream::out);
    OutputCapture err(StdStream::err);
    const auto start = std::chrono::steady_clock::now();
    outcome.exitCode = main(static_cast<int>(args.size()), argv.data(), fs_);
    outcome.took = std::chrono::steady_clock::now() - start;
    outcome.out = out.finish();
    outcome.err = err.finish();
    return outcome;
  }

  TempDir temp_;
  TestClockAndVolume fs_;
};

TEST_F(RunMain, ThePauseAfterTheReportWaitsOnTheClockOfTheFileSystem) {
  const Outcome dry = run({"-t", "--LogsDir=" + logs().string()});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_NE(dry.out.find("Please wait"), std::string::npos) << dry.out;
  EXPECT_EQ(fs_.waits, (std::vector<std::chrono::milliseconds>{1000ms}));
  EXPECT_LT(dry.took, 1s) << "the pause was slept for real";
}

TEST_F(RunMain, TheVolumeFiguresComeThroughTheFileSystem) {
  // Read before the banner and again for the closing table.
  fs_.figures = {volumeWithFree(50), volumeWithFree(50)};
  const Outcome dry = run({"-t", "--LogsDir=" + logs().string()});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_EQ(fs_.spaceReadings, 2u);
  const std::string warning = "Disk usage on ( ";
  const auto first = dry.out.find(warning);
  ASSERT_NE(first, std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find(" ) is critically high at 95.00%! (50.00 G free of 1000.00 G)", first), std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find(warning, first + 1), std::string::npos) << "the closing table warns again";
}

// One run per test process: the Windows edition's process-wide start-up
// state does not take a second run::main in the same process.
struct FreeTargetCase {
  const char* name;
  std::vector<platform::SysResult<platform::SpaceFigures>> figures;
  std::string verdict;
};

void PrintTo(const FreeTargetCase& c, std::ostream* out) { *out << c.name; }

class MinFreePercentRun : public RunMain, public ::testing::WithParamInterface<FreeTargetCase> {};

TEST_P(MinFreePercentRun, IsDecidedOnTheVolumesFigures) {
  fs_.figures = GetParam().figures;
  const Outcome dry = run({"-t", "--MinFreePercent=50", "--LogsDir=" + logs().string()});
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_NE(dry.out.find("MinFreePercent " + GetParam().verdict +
                         " (0 file(s), 0 bytes planned for deletion to make room)"),
            std::string::npos)
      << dry.out;
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, MinFreePercentRun,
    ::testing::Values(
        FreeTargetCase{"full", {volumeWithFree(100), volumeWithFree(100)}, "(at least 50 % free): would not be reached"},
        FreeTargetCase{"roomy", {volumeWithFree(900), volumeWithFree(900)}, "(at least 50 % free): would be reached"},
        FreeTargetCase{"figuresLostAfterTheStart",
                       {volumeWithFree(900), std::unexpected(EIO), volumeWithFree(900)},
                       "(the volume's figures could not be read): would not be reached"}),
    [](const ::testing::TestParamInfo<FreeTargetCase>& info) { return std::string(info.param.name); });

TEST_F(RunMain, AVolumeThatCannotBeReadEndsTheRunWithCodeZeroWhenTheDirectoryIsThere) {
  fs_.figures = {std::unexpected(EIO)};
  const Outcome dry = run({"-t", "--LogsDir=" + logs().string()});
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_NE(dry.out.find("\n [ ✖  Error   ]  Disk usage info unavailable: failed to get disk free space for " +
                         logs().string() + ": " + platform::errorText(EIO) + "\n\n"),
            std::string::npos)
      << dry.out;
  EXPECT_EQ(dry.out.find("Please wait"), std::string::npos) << "no banner after a failed disk reading";
  EXPECT_EQ(dry.err.find("does not exist"), std::string::npos) << dry.err;
  EXPECT_TRUE(fs_.waits.empty());
}

}  // namespace
}  // namespace tez::run
