// SPDX-License-Identifier: Apache-2.0
// A run killed after publishing a copy and before removing its source
// leaves both. The next run finishes the job only when what bears the output
// name is a regular file holding a complete copy of the unchanged source;
// anything else is refused and left exactly as it is.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>

#include "base/log.h"
#include "compress/registry.h"
#include "compress_testing.h"
#include "fault_injecting_fs.h"
#include "platform/system.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tez::compress {
namespace {

namespace fs = std::filesystem;
using testing::FaultInjectingFileSystem;
using testing::TempDir;

const char* const kMethods[] = {"gzip", "zstd", "lz4"};
// Over one read buffer, so the check compares more than one chunk.
constexpr std::size_t kSourceSize = 600'000;
constexpr std::chrono::nanoseconds kSourceTime = std::chrono::seconds(1'700'000'000) + std::chrono::nanoseconds(123'456'789);

using LoggedLines = testing::LogCapture;

void setSourceTime(const fs::path& file) { testing::setFileTime(file, kSourceTime); }

// The text of the refusal to take a name that is already there.
std::string outputExists(const std::string& output) {
  return "failed to create output file: " + output + ": " + platform::errorText(EEXIST);
}

// The state an interrupted run leaves: the source (log text with a set
// time) and its complete copy, made by the compressor itself.
struct KilledRun {
  fs::path source;
  std::string output;
  std::string bytes;  // the source's content
};

KilledRun leaveCopyAndSource(const TempDir& dir, const Compressor& compressor) {
  KilledRun run{dir / "app.log", "", testing::logText(kSourceSize)};
  testing::writeFile(run.source, run.bytes);
  setSourceTime(run.source);
  const auto made = compressor.Compress(run.source.string(), compressor.DefaultLevel(), platform::realFileSystem());
  EXPECT_TRUE(made) << made.error().text();
  run.output = made ? *made : "";
  return run;
}

// What bears the output name: a link's target, or the file's bytes.
std::string contentAt(const fs::path& output) {
  return fs::is_symlink(output) ? "link to " + fs::read_symlink(output).string() : testing::readFile(output);
}

TEST(ResumeKilledRun, CompleteCopyBesideItsSourceFinishesTheJob) {
  for (const char* method : kMethods) {
    SCOPED_TRACE(method);
    TempDir dir;
    const Compressor& compressor = *findCompressor(method);
    const KilledRun run = leaveCopyAndSource(dir, compressor);
    const std::string copy = testing::readFile(run.output);
    LoggedLines logged;

    // Another level than the first run's: the content is what counts.
    const CompressOutcome outcome = CompressFileWithAlgorithm(run.source.string(), method, 1, platform::realFileSystem(), RemoveRetryPolicy{});
    ASSERT_TRUE(outcome.status) << outcome.status.error().text();
    EXPECT_EQ(outcome.outputPath, run.output);
    EXPECT_FALSE(fs::exists(run.source));
    EXPECT_TRUE(testing::readFile(run.output) == copy) << "the copy is never rewritten";
    EXPECT_TRUE(testing::decompressWithTool(method, run.output) == run.bytes);
    EXPECT_TRUE(testing::hiddenNames(dir.path()).empty());
    EXPECT_EQ(logged.messages(), std::vector<std::string>{" [ Info   ]  Found a complete copy from an earlier run: " +
                                                       run.output + "; finishing it"});
  }
}

TEST(ResumeKilledRun, AnythingButACompleteCopyOfTheSourceIsRefused) {
  struct Case {
    const char* name;
    // Changes what the killed run left; `other` is another method's copy
    // of the same source.
    std::function<void(const KilledRun&, const fs::path& dir, const fs::path& other)> change;
  };
  const auto rewriteSource = [](const KilledRun& run, std::string bytes) {
    testing::writeFile(run.source, bytes);
    setSourceTime(run.source);
  };
  const Case cases[] = {
      {"source differs by one byte (same size and time)",
       [&](const KilledRun& run, const fs::path&, const fs::path&) {
         std::string bytes = run.bytes;
         bytes[kSourceSize / 2] ^= 1;
         rewriteSource(run, bytes);
       }},
      {"source has one more byte (same time)",
       [&](const KilledRun& run, const fs::path&, const fs::path&) { rewriteSource(run, run.bytes + "\n"); }},
      {"source has one byte less (same time)",
       [&](const KilledRun& run, const fs::path&, const fs::path&) {
         rewriteSource(run, run.bytes.substr(0, kSourceSize - 1));
       }},
      {"copy cut short by one byte",
       [](const KilledRun& run, const fs::path&, const fs::path&) {
         fs::resize_file(run.output, fs::file_size(run.output) - 1);
       }},
      {"copy cut in half",
       [](const KilledRun& run, const fs::path&, const fs::path&) {
         fs::resize_file(run.output, fs::file_size(run.output) / 2);
       }},
      {"copy followed by one more byte",
       [](const KilledRun& run, const fs::path&, const fs::path&) {
         testing::writeFile(run.output, testing::readFile(run.output) + "\n");
       }},
      {"copy with a flipped byte in the middle",
       [](const KilledRun& run, const fs::path&, const fs::path&) {
         std::string bytes = testing::readFile(run.output);
         bytes[bytes.size() / 2] ^= 0x10;
         testing::writeFile(run.output, bytes);
       }},
      {"empty file", [](const KilledRun& run, const fs::path&, const fs::path&) { testing::writeFile(run.output, ""); }},
      {"unrelated file",
       [](const KilledRun& run, const fs::path&, const fs::path&) { testing::writeFile(run.output, "precious\n"); }},
      {"the source's own bytes",
       [](const KilledRun& run, const fs::path&, const fs::path&) { testing::writeFile(run.output, run.bytes); }},
      {"another method's complete copy",
       [](const KilledRun& run, const fs::path&, const fs::path& other) {
         fs::remove(run.output);
         fs::copy_file(other, run.output);
       }},
#ifndef _WIN32  // Wine makes no links; the Windows backend's refusal of them has its own test
      {"link to a complete copy",
       [](const KilledRun& run, const fs::path& dir, const fs::path&) {
         fs::rename(run.output, dir / "kept-copy");
         fs::create_symlink(dir / "kept-copy", run.output);
       }},
#endif
      {"directory",
       [](const KilledRun& run, const fs::path&, const fs::path&) {
         fs::remove(run.output);
         fs::create_directory(run.output);
       }},
  };
  for (const char* method : kMethods) {
    // A method whose copies this method must not take for its own.
    const char* otherMethod = std::string_view(method) == "gzip" ? "zstd" : "gzip";
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", method, c.name));
      TempDir dir;
      TempDir elsewhere;
      const Compressor& compressor = *findCompressor(method);
      const KilledRun run = leaveCopyAndSource(dir, compressor);
      const KilledRun other = leaveCopyAndSource(elsewhere, *findCompressor(otherMethod));
      c.change(run, dir.path(), other.output);
      const std::string sourceBefore = testing::readFile(run.source);
      const auto typeBefore = fs::symlink_status(run.output).type();
      const std::string outputBefore = fs::is_directory(run.output) ? "" : contentAt(run.output);
      LoggedLines logged;

      const CompressOutcome outcome = CompressFileWithAlgorithm(run.source.string(), method, 1, platform::realFileSystem(), RemoveRetryPolicy{});
      ASSERT_FALSE(outcome.status);
      EXPECT_EQ(outcome.status.error().text(), outputExists(run.output));
      EXPECT_EQ(outcome.outputPath, "");
      EXPECT_TRUE(testing::readFile(run.source) == sourceBefore) << "the source is kept";
      EXPECT_EQ(fs::symlink_status(run.output).type(), typeBefore);
      if (!fs::is_directory(run.output)) {
        EXPECT_TRUE(contentAt(run.output) == outputBefore) << "left untouched";
      }
      EXPECT_TRUE(testing::hiddenNames(dir.path()).empty());
      EXPECT_TRUE(logged.messages().empty());
    }
  }
}

// The source's time changing while the copy is checked (its bytes stay the
// same) means someone is writing to it: it is kept.
TEST(ResumeKilledRun, SourceTouchedDuringTheCheckIsKept) {
  for (const char* method : kMethods) {
    SCOPED_TRACE(method);
    TempDir dir;
    const Compressor& compressor = *findCompressor(method);
    const KilledRun run = leaveCopyAndSource(dir, compressor);
    const std::string copy = testing::readFile(run.output);
    FaultInjectingFileSystem faulty;
    faulty.afterReadCall = 2;
    faulty.afterRead = [&] {
      testing::setFileTime(run.source, kSourceTime + std::chrono::seconds(60));
    };
    const auto result = compressor.Compress(run.source.string(), 1, faulty);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), outputExists(run.output));
    EXPECT_GE(faulty.failRead.calls, 2) << "the check read the copy and the source";
    EXPECT_TRUE(testing::readFile(run.source) == run.bytes);
    EXPECT_TRUE(testing::readFile(run.output) == copy);
  }
}

// A complete copy that appears under the output name while ours is being
// written (another run finishing the same file) also ends the job: ours is
// dropped and theirs stays as it is.
TEST(ResumeKilledRun, CompleteCopyPublishedMeanwhileIsTakenAtPublish) {
  for (const char* method : kMethods) {
    SCOPED_TRACE(method);
    TempDir dir;
    TempDir elsewhere;
    const Compressor& compressor = *findCompressor(method);
    const KilledRun theirs = leaveCopyAndSource(elsewhere, compressor);
    const auto source = dir / "app.log";
    testing::writeFile(source, theirs.bytes);
    setSourceTime(source);
    const std::string output = source.string() + std::string(compressor.Extension());
    FaultInjectingFileSystem faulty;
    faulty.afterRead = [&] { fs::copy_file(theirs.output, output); };
    LoggedLines logged;

    const auto result = compressor.Compress(source.string(), 1, faulty);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(*result, output);
    EXPECT_TRUE(testing::readFile(output) == testing::readFile(theirs.output));
    EXPECT_TRUE(testing::hiddenNames(dir.path()).empty()) << "our temporary copy is dropped";
    EXPECT_TRUE(testing::readFile(source) == theirs.bytes) << "Compress itself never removes the source";
    EXPECT_EQ(logged.messages().size(), 1u);
  }
}

}  // namespace
}  // namespace tez::compress
