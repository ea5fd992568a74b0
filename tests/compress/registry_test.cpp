// SPDX-License-Identifier: Apache-2.0
// The method registry, the method and level checks with their exact
// warnings, and CompressFileWithAlgorithm's removal of the source.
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

class ColorOff : public ::testing::Test {
 protected:
  void SetUp() override { console::setColorEnabled(false); }
};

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
    const auto below = compressor->ValidateLevel(c.lowest - 1);
    ASSERT_FALSE(below);
    EXPECT_EQ(below.error().text(), fmt::format("{} compression level must be between {} and {}. But we got {}",
                                                c.name, c.lowest, c.highest, c.lowest - 1));
    EXPECT_FALSE(compressor->ValidateLevel(c.highest + 1));
  }
  EXPECT_EQ(getDefaultCompressLevel("ZSTD"), 11);
  EXPECT_EQ(getDefaultCompressLevel("lz4"), 1);
  EXPECT_EQ(getDefaultCompressLevel("brotli"), 9);
}

TEST_F(ColorOff, ValidateCompressorKeepsRegisteredNamesAsPassed) {
  for (const char* name : {"gzip", "GZIP", "Zstd", "LZ4"}) {
    SCOPED_TRACE(name);
    LogCapture log;
    OutputCapture err(StdStream::err);
    EXPECT_EQ(ValidateCompressor(name), name);
    EXPECT_EQ(err.finish(), "");
    EXPECT_TRUE(log.messages().empty());
  }
}

TEST_F(ColorOff, ValidateCompressorWarnsAndFallsBackToGzip) {
  for (const std::string name : {"brotli", " gzip", ""}) {
    SCOPED_TRACE(name);
    LogCapture log;
    OutputCapture err(StdStream::err);
    EXPECT_EQ(ValidateCompressor(name), "gzip");
    EXPECT_EQ(err.finish(), " [ ⚠  Warning ]  Invalid compression method ( " + name +
                                  " )\n"
                                  "                 Available methods ( gzip, zstd, lz4 )\n"
                                  "                 Using default method ( gzip ) instead\n\n");
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{" [ Warning]  Invalid compression method ( " + name +
                                       " ). Available methods ( gzip, zstd, lz4 ); So, using default method ( gzip "
                                       ") instead"});
  }
}

TEST(Validation, WarningsInColour) {
  struct Case {
    const char* name;
    std::function<void()> validate;
    std::string expected;
  };
  const Case cases[] = {
      {"method", [] { ValidateCompressor("xz"); },
       "\033[1m\033[38;5;208m [ ⚠  Warning ]  \033[0m"
       "\033[33mInvalid compression method (\033[0m\033[91m xz \033[0m\033[33m)\033[0m\n"
       "\033[1m\033[33m                 Available methods (\033[0m\033[1m\033[32m gzip, zstd, lz4 \033[0m"
       "\033[1m\033[33m)\033[0m\n"
       "\033[1m\033[32m                 Using default method (\033[0m gzip \033[1m\033[32m) instead\033[0m\n\n"},
      {"level", [] { ValidateCompressLevel("Zstd", 0); },
       "\033[1m\033[38;5;208m [ ⚠  Warning ]  \033[0m"
       "\033[33mInvalid compression level (\033[0m\033[91m 0 \033[0m\033[33m) for Zstd\033[0m\n"
       "\033[1m\033[33m                 zstd compression level must be between 1 and 22. But we got 0\033[0m\n"
       "\033[1m\033[32m                 Using Zstd default level (\033[0m 11 \033[1m\033[32m) instead\033[0m\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console::setColorEnabled(true);
    LogCapture log;
    OutputCapture err(StdStream::err);
    c.validate();
    const std::string printed = err.finish();
    console::setColorEnabled(false);
    EXPECT_EQ(printed, c.expected);
  }
}

TEST_F(ColorOff, ValidateCompressLevelAcceptsOrWarnsAndUsesTheDefault) {
  struct Case {
    const char* method;
    std::int64_t level;
    std::int64_t result;
    const char* reason;  // nullptr: accepted silently
  };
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
    EXPECT_EQ(ValidateCompressLevel(c.method, c.level), c.result);
    if (c.reason == nullptr) {
      EXPECT_EQ(err.finish(), "");
      EXPECT_TRUE(log.messages().empty());
      continue;
    }
    EXPECT_EQ(err.finish(), fmt::format(" [ ⚠  Warning ]  Invalid compression level ( {} ) for {}\n"
                                          "                 {}\n"
                                          "                 Using {} default level ( {} ) instead\n\n",
                                          c.level, c.method, c.reason, c.method, c.result));
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{fmt::format(" [ Warning]  Invalid compression level ( {} ) for {}, {} ; So, "
                                                   "using {} default level ( {} ) instead",
                                                   c.level, c.method, c.reason, c.method, c.result)});
  }
}

// The order the configuration uses at start: an unknown method becomes
// gzip, and its level is then checked against gzip's range.
TEST_F(ColorOff, UnknownMethodThenItsLevelAgainstGzip) {
  struct Case {
    std::int64_t level;
    std::int64_t result;
    std::size_t warnings;
  };
  for (const Case& c : {Case{5, 5, 1}, Case{15, 9, 2}}) {
    SCOPED_TRACE(c.level);
    LogCapture log;
    OutputCapture err(StdStream::err);
    const std::string method = ValidateCompressor("rar");
    EXPECT_EQ(ValidateCompressLevel(method, c.level), c.result);
    EXPECT_EQ(log.messages().size(), c.warnings);
  }
}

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
    testing::writeFile(source_, "line\n");
    const CompressOutcome outcome = CompressFileWithAlgorithm(source_, method, -1);
    ASSERT_TRUE(outcome.status) << outcome.status.error().text();
    EXPECT_EQ(outcome.outputPath, source_ + std::string(findCompressor(method)->Extension()));
    EXPECT_FALSE(std::filesystem::exists(source_));
    EXPECT_EQ(testing::decompressWithTool(std::string(findCompressor(method)->Name()), outcome.outputPath), "line\n");
  }
}

TEST_F(CompressAndRemove, FailedCompressionKeepsTheSourceAndGivesNoPath) {
  testing::writeFile(source_ + ".gz", "old");
  LogCapture log;
  OutputCapture err(StdStream::err);
  const CompressOutcome outcome = CompressFileWithAlgorithm(source_, "gzip", 9);
  EXPECT_EQ(outcome.outputPath, "");
  ASSERT_FALSE(outcome.status);
  EXPECT_EQ(outcome.status.error().text(), "failed to create output file: " + source_ + ".gz: File exists");
  EXPECT_EQ(testing::readFile(source_), "line\n");
  EXPECT_TRUE(log.messages().empty()) << "the caller reports it";
}

TEST_F(CompressAndRemove, FailedRemovalKeepsTheCopyAndReportsBoth) {
  testing::FaultInjectingFileSystem faulty;
  faulty.failUnlink = {.error = EBUSY};
  faulty.failRename = {.error = tez::testing::kAccessDenied};
  LogCapture log;
  OutputCapture err(StdStream::err);
  const CompressOutcome outcome = CompressFileWithAlgorithm(source_, "zstd", 3, faulty, policy_);
  EXPECT_EQ(outcome.outputPath, source_ + ".zst");
  ASSERT_FALSE(outcome.status);
  const std::string removal =
      testing::withFaultTexts("failed to delete and rename to pending: " + source_ + ": Permission denied");
  EXPECT_EQ(outcome.status.error().text(), "Compression succeeded but source removal failed: " + removal);
  ASSERT_NE(outcome.status.error().cause(), nullptr);
  EXPECT_EQ(outcome.status.error().cause()->text(), removal);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{" [ Warning]  Compression succeeded but source removal failed: " + removal});
  EXPECT_EQ(testing::decompressWithTool("zstd", source_ + ".zst"), "line\n");
  EXPECT_EQ(testing::readFile(source_), "line\n");
  EXPECT_EQ(faulty.waits.size(), 6u);
}

TEST_F(CompressAndRemove, SourceThatCannotBeDeletedIsSetAside) {
  testing::FaultInjectingFileSystem faulty;
  faulty.failUnlink = {.error = EBUSY};
  const CompressOutcome outcome = CompressFileWithAlgorithm(source_, "lz4", 0, faulty, policy_);
  ASSERT_TRUE(outcome.status) << outcome.status.error().text();
  EXPECT_FALSE(std::filesystem::exists(source_));
  EXPECT_EQ(testing::readFile(source_ + ".pending-delete"), "line\n");
}

TEST_F(CompressAndRemove, UnregisteredMethodFails) {
  const CompressOutcome outcome = CompressFileWithAlgorithm(source_, "brotli", 5);
  EXPECT_EQ(outcome.outputPath, "");
  ASSERT_FALSE(outcome.status);
  EXPECT_EQ(outcome.status.error().text(), "unknown compression method: brotli");
  EXPECT_EQ(testing::readFile(source_), "line\n");
}

}  // namespace
}  // namespace tez::compress
