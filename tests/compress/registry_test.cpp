// SPDX-License-Identifier: Apache-2.0
// The method registry, the method and level checks, and
// CompressFileWithAlgorithm's removal of the source.
#include "compress/registry.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "base/log.h"
#include "compress_testing.h"
#include "console/color.h"
#include "fault_injecting_fs.h"
#include "support/fault_codes.h"
#include "support/log_capture.h"
#include "support/output_capture.h"
#include "support/temp_dir.h"

namespace tez::compress {
namespace {

using testing::LogCapture;
using testing::OutputCapture;
using tez::testing::StdStream;
using testing::TempDir;

// Pins how names and levels are resolved, then what happens to a source once its copy is made. The
// registry tests look methods up and compare each one with its expected level range, default and
// extension. The validation tests feed names and levels, good and bad, to the two checks and
// compare the value to use with the verdict beside it. The fixture tests run the whole operation
// on a real file, with injected faults where deletion has to fail, and look at the status, the
// returned path and what is left on disk.
TEST(Registry, FindsTheThreeMethodsWhateverTheCaseButNotTrimmed) {
  struct Case {
    const char* asked;
    const char* found;  // nullptr: not registered
  };
  const Case cases[] = {{"gzip", "gzip"}, {"GZIP", "gzip"}, {"Zstd", "zstd"}, {"LZ4", "lz4"}, {"lz4", "lz4"},
                        {" gzip", nullptr}, {"gzip ", nullptr}, {"", nullptr}, {"brotli", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    const Compressor* compressor = findCompressor(c.asked);
    if (c.found == nullptr) {
      EXPECT_EQ(compressor, nullptr);
    } else {
      ASSERT_NE(compressor, nullptr);
      EXPECT_EQ(compressor->Name(), c.found);
    }
  }
  // The list is compared as one string, so the registration order is pinned along with the names.
  EXPECT_EQ(registeredNames(), "gzip, zstd, lz4");
}

TEST(Registry, MethodTable) {
  struct Case {
    const char* name;
    std::int64_t defaultLevel;
    const char* extension;
    std::int64_t lowest, highest;
  };
  const Case cases[] = {{"gzip", 9, ".gz", -1, 9}, {"zstd", 11, ".zst", 1, 22}, {"lz4", 1, ".lz4", 0, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Compressor* compressor = findCompressor(c.name);
    EXPECT_EQ(compressor->DefaultLevel(), c.defaultLevel);
    EXPECT_EQ(compressor->Extension(), c.extension);
    EXPECT_TRUE(compressor->ValidateLevel(c.lowest));
    EXPECT_TRUE(compressor->ValidateLevel(c.highest));
    // One step outside the range at each end must fail: for gzip, -1 and 9 pass while -2 and 10 do
    // not.
    const auto below = compressor->ValidateLevel(c.lowest - 1);
    ASSERT_FALSE(below);
    EXPECT_EQ(below.error().text(), fmt::format("{} compression level must be between {} and {}. But we got {}",
                                                c.name, c.lowest, c.highest, c.lowest - 1));
    EXPECT_FALSE(compressor->ValidateLevel(c.highest + 1));
  }
  EXPECT_EQ(getDefaultCompressLevel("ZSTD"), 11);
  EXPECT_EQ(getDefaultCompressLevel("lz4"), 1);
  // An unregistered name still gets a level, 9, the same as gzip's default.
  EXPECT_EQ(getDefaultCompressLevel("brotli"), 9);
}

// The checks only decide; the configuration prints their warnings.
TEST(Validation, MethodKeptAsPassedOrRefusedForGzip) {
  struct Case {
    const char* given;
    const char* method;
    bool refused;
  };
  // An accepted name keeps its own case ("Zstd" stays "Zstd"), which works because lookup ignores
  // case. A refused one becomes "gzip", and " gzip" is refused because its space is not trimmed.
  const Case cases[] = {{"gzip", "gzip", false}, {"GZIP", "GZIP", false}, {"Zstd", "Zstd", false},
                        {"LZ4", "LZ4", false},   {"brotli", "gzip", true}, {" gzip", "gzip", true},
                        {"", "gzip", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    LogCapture log;
    OutputCapture err(StdStream::err);
    const MethodCheck checked = ValidateCompressor(c.given);
    EXPECT_EQ(checked.method, c.method);
    EXPECT_EQ(checked.refused, c.refused);
    EXPECT_EQ(err.finish(), "");
    EXPECT_TRUE(log.messages().empty());
  }
}

TEST(Validation, LevelAcceptedOrRefusedForTheDefaultWithItsReason) {
  struct Case {
    const char* method;
    std::int64_t level;
    std::int64_t result;
    const char* reason;  // nullptr: accepted
  };
  // A refused level becomes the method's default, not the nearest bound: lz4 with 10 gives 1, not
  // 9. The reason names the registered method, so "GZIP" is reported as "gzip". An unregistered
  // method has no range to break, so any level passed with it gives 9 and no reason.
  const Case cases[] = {
      {"gzip", -1, -1, nullptr},
      {"gzip", 9, 9, nullptr},
      {"gzip", -2, 9, "gzip compression level must be between -1 and 9. But we got -2"},
      {"GZIP", 10, 9, "gzip compression level must be between -1 and 9. But we got 10"},
      {"zstd", 22, 22, nullptr},
      {"zstd", 0, 11, "zstd compression level must be between 1 and 22. But we got 0"},
      {"lz4", 0, 0, nullptr},
      {"lz4", 10, 1, "lz4 compression level must be between 0 and 9. But we got 10"},
      {"brotli", 500, 9, nullptr},
      {"brotli", -7, 9, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.method, c.level));
    LogCapture log;
    OutputCapture err(StdStream::err);
    const LevelCheck checked = ValidateCompressLevel(c.method, c.level);
    EXPECT_EQ(checked.level, c.result);
    EXPECT_EQ(checked.refusal, c.reason == nullptr ? std::nullopt : std::optional<std::string>(c.reason));
    EXPECT_EQ(err.finish(), "");
    EXPECT_TRUE(log.messages().empty());
  }
}

// GoogleTest builds a new fixture for each test, so every test starts with its own directory and
// an intact source.
class CompressAndRemove : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = (dir_ / "app.log").string();
    testing::writeFile(source_, "line\n");
  }
  TempDir dir_;
  std::string source_;
  RemoveRetryPolicy policy_;
};

TEST_F(CompressAndRemove, SuccessReplacesTheSourceByItsCopy) {
  for (const char* method : {"GZIP", "zstd", "Lz4"}) {
    SCOPED_TRACE(method);
    // Each successful round removes the source, so it has to be written again for the next method.
    testing::writeFile(source_, "line\n");
    // Level -1 lies inside gzip's range only, yet the call is expected to succeed for zstd and lz4
    // too.
    const CompressOutcome outcome = CompressFileWithAlgorithm(source_, method, -1, platform::realFileSystem(), RemoveRetryPolicy{});
    ASSERT_TRUE(outcome.status) << outcome.status.error().text();
    EXPECT_EQ(outcome.outputPath, source_ + std::string(findCompressor(method)->Extension()));
    EXPECT_FALSE(std::filesystem::exists(source_));
    EXPECT_EQ(testing::decompressWithTool(std::string(findCompressor(method)->Name()), outcome.outputPath), "line\n");
  }
}

TEST_F(CompressAndRemove, FailedCompressionKeepsTheSourceAndGivesNoPath) {
  // The output name is taken by bytes that are not a copy of the source, so compression must fail
  // before removal is considered.
  testing::writeFile(source_ + ".gz", "old");
  LogCapture log;
  OutputCapture err(StdStream::err);
  const CompressOutcome outcome = CompressFileWithAlgorithm(source_, "gzip", 9, platform::realFileSystem(), RemoveRetryPolicy{});
  // An empty path tells the caller that no copy was made; when only the removal fails, the path is
  // still set.
  EXPECT_EQ(outcome.outputPath, "");
  ASSERT_FALSE(outcome.status);
  EXPECT_EQ(outcome.status.error().text(), "failed to create output file: " + source_ + ".gz: File exists");
  EXPECT_EQ(testing::readFile(source_), "line\n");
  EXPECT_TRUE(log.messages().empty()) << "the caller reports it";
}

TEST_F(CompressAndRemove, FailedRemovalKeepsTheCopyAndReportsBoth) {
  testing::FaultInjectingFileSystem faulty;
  // Deletion and the fallback rename must both fail for removal to fail. The same file system also
  // serves the compression, which is still expected to produce its copy.
  faulty.failUnlink = {.error = EBUSY};
  faulty.failRename = {.error = tez::testing::kAccessDenied};
  LogCapture log;
  OutputCapture err(StdStream::err);
  const CompressOutcome outcome = CompressFileWithAlgorithm(source_, "zstd", 3, faulty, policy_);
  EXPECT_EQ(outcome.outputPath, source_ + ".zst");
  ASSERT_FALSE(outcome.status);
  // The message carries the rename's error, the last step tried, rather than the EBUSY from the
  // deletion.
  const std::string removal =
      testing::withFaultTexts("failed to delete and rename to pending: " + source_ + ": Permission denied");
  EXPECT_EQ(outcome.status.error().text(), "Compression succeeded but source removal failed: " + removal);
  ASSERT_NE(outcome.status.error().cause(), nullptr);
  EXPECT_EQ(outcome.status.error().cause()->text(), removal);
  // Comparing the whole list also proves that the warning is logged just once.
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{" [ Warning]  Compression succeeded but source removal failed: " + removal});
  EXPECT_EQ(testing::decompressWithTool("zstd", source_ + ".zst"), "line\n");
  EXPECT_EQ(testing::readFile(source_), "line\n");
  // This count depends on the default retry policy held by the fixture, so changing those defaults
  // can change it.
  EXPECT_EQ(faulty.waits.size(), 6u);
}

TEST_F(CompressAndRemove, SourceThatCannotBeDeletedIsSetAside) {
  testing::FaultInjectingFileSystem faulty;
  // Only deletion fails here, so the rename goes through and the call counts as a success, with
  // the source's bytes kept under the pending name.
  faulty.failUnlink = {.error = EBUSY};
  const CompressOutcome outcome = CompressFileWithAlgorithm(source_, "lz4", 0, faulty, policy_);
  ASSERT_TRUE(outcome.status) << outcome.status.error().text();
  EXPECT_FALSE(std::filesystem::exists(source_));
  EXPECT_EQ(testing::readFile(source_ + ".pending-delete"), "line\n");
}

TEST_F(CompressAndRemove, UnregisteredMethodFails) {
  const CompressOutcome outcome = CompressFileWithAlgorithm(source_, "brotli", 5, platform::realFileSystem(), RemoveRetryPolicy{});
  EXPECT_EQ(outcome.outputPath, "");
  ASSERT_FALSE(outcome.status);
  // There is no fallback to gzip here, unlike in ValidateCompressor, so a caller wanting one must
  // check the name first.
  EXPECT_EQ(outcome.status.error().text(), "unknown compression method: brotli");
  EXPECT_EQ(testing::readFile(source_), "line\n");
}

}  // namespace
}  // namespace tez::compress
