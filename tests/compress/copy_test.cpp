// SPDX-License-Identifier: Apache-2.0
// How a compressed copy comes to exist: its attributes, and every way it
// can fail. A failure never leaves a copy, a temporary file or a changed
// source behind, and never replaces what already bears the output name.
#include <fmt/format.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "compress/copy.h"
#include "compress/gzip_members.h"
#include "compress/registry.h"
#include "compress/temporaries.h"
#include "compress_testing.h"
#include "fault_injecting_fs.h"
#include "support/forwarding_file_system.h"
#include "platform/system.h"
#include "support/fault_codes.h"
#include "support/temp_dir.h"

namespace tez::compress {
namespace {

namespace fs = std::filesystem;
using testing::FaultInjectingFileSystem;
using testing::TempDir;

const char* const kMethods[] = {"gzip", "zstd", "lz4"};

// The folder holds exactly these names (sorted), nothing hidden.
void expectNames(const TempDir& dir, std::vector<std::string> expected) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

#ifndef _WIN32  // modes, owners and nanosecond times are POSIX's
struct stat statOf(const fs::path& file) {
  struct stat st{};
  EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
  return st;
}

TEST(CopyAttributes, PermissionBitsAndNanosecondTimesOfTheSource) {
  for (const char* method : kMethods) {
    for (const mode_t mode : {mode_t{0640}, mode_t{0444}, mode_t{0604}}) {
      SCOPED_TRACE(fmt::format("{} {:o}", method, mode));
      TempDir dir;
      const auto source = dir / "app.log";
      testing::writeFile(source, testing::logText(1000));
      ASSERT_EQ(::chmod(source.c_str(), mode), 0);
      const timespec times[2] = {{1'600'000'000, 111'111'111}, {1'700'000'000, 987'654'321}};
      ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
      const auto output = findCompressor(method)->Compress(source.string(), 1, platform::realFileSystem());
      ASSERT_TRUE(output) << output.error().text();
      const struct stat copy = statOf(*output);
      EXPECT_EQ(copy.st_mode & 07777, mode);
      EXPECT_EQ(copy.st_uid, ::getuid());
      EXPECT_EQ(copy.st_mtim.tv_sec, 1'700'000'000);
      EXPECT_EQ(copy.st_mtim.tv_nsec, 987'654'321);
      EXPECT_EQ(copy.st_atim.tv_sec, 1'700'000'000) << "access time = modification time";
      EXPECT_EQ(copy.st_atim.tv_nsec, 987'654'321);
    }
  }
}
#endif

#ifndef _WIN32  // the sparse file is made with POSIX calls
// Counts the bytes the copy reads from its source, and can pretend the
// file system reports no holes.
class ReadCountingFileSystem final : public testing::ForwardingFileSystem {
 public:
  explicit ReadCountingFileSystem(bool holesReported) : holesReported_(holesReported) {}
  platform::SysResult<std::size_t> read(int fd, void* buffer, std::size_t size) override {
    auto got = ForwardingFileSystem::read(fd, buffer, size);
    if (got) bytesRead += *got;
    return got;
  }
  platform::SysResult<DataRun> nextData(int fd, std::uint64_t from) override {
    if (!holesReported_) return std::unexpected(EOPNOTSUPP);
    return ForwardingFileSystem::nextData(fd, from);
  }
  std::uint64_t bytesRead = 0;

 private:
  bool holesReported_;
};

// A sparse file is copied at the speed of its data: the holes are never
// read, yet the copy decodes to exactly the file's bytes, zeros included;
// where holes are not reported every byte is read, as before.
TEST(CopySparse, HolesAreNeverReadAndStillDecodeToZeros) {
  constexpr std::uint64_t kLength = 64ULL << 20;
  struct Piece {
    std::uint64_t at;
    std::string bytes;
  };
  const Piece pieces[] = {{0, testing::logText(1000)},
                          {10ULL << 20, testing::binaryBytes(300 * 1024)},
                          {(40ULL << 20) + 123, testing::logText(70'000, 3)},
                          {kLength - 5, "tail\n"}};
  for (const char* method : kMethods) {
    for (const bool holesReported : {true, false}) {
      SCOPED_TRACE(fmt::format("{}, holes {}reported", method, holesReported ? "" : "not "));
      TempDir dir;
      const auto source = dir / "sparse.log";
      testing::writeFile(source, "");
      std::string expected(kLength, '\0');
      {
        const int fd = ::open(source.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        for (const Piece& piece : pieces) {
          ASSERT_EQ(::pwrite(fd, piece.bytes.data(), piece.bytes.size(), static_cast<off_t>(piece.at)),
                    static_cast<ssize_t>(piece.bytes.size()));
          expected.replace(piece.at, piece.bytes.size(), piece.bytes);
        }
        ASSERT_EQ(::close(fd), 0);
      }
      ReadCountingFileSystem counting(holesReported);
      const auto output = findCompressor(method)->Compress(source.string(), 1, counting);
      ASSERT_TRUE(output) << output.error().text();
      const std::string decoded = testing::decompressWithTool(method, *output);
      EXPECT_EQ(decoded.size(), kLength);
      EXPECT_TRUE(decoded == expected) << "the copy decodes to the sparse file's exact bytes";
      if (holesReported) {
        EXPECT_LT(counting.bytesRead, 8ULL << 20) << "the data and at most a few blocks around it are read";
      } else {
        EXPECT_EQ(counting.bytesRead, kLength);
      }
    }
  }
}
#endif

TEST(CopyRefusal, ExistingOutputNameIsNeverReplaced) {
  const std::string existingText = "precious\n";
  struct Case {
    const char* name;
    std::function<void(const fs::path& output, const fs::path& dir)> make;
  };
  const Case cases[] = {
      {"file", [&](const fs::path& output, const fs::path&) { testing::writeFile(output, existingText); }},
      {"directory", [](const fs::path& output, const fs::path&) { fs::create_directory(output); }},
#ifndef _WIN32  // Wine makes no links
      {"link to a file",
       [&](const fs::path& output, const fs::path& dir) {
         testing::writeFile(dir / "target", existingText);
         fs::create_symlink(dir / "target", output);
       }},
      {"dangling link", [](const fs::path& output, const fs::path& dir) { fs::create_symlink(dir / "none", output); }},
#endif
  };
  for (const char* method : kMethods) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", method, c.name));
      TempDir dir;
      const auto source = dir / "app.log";
      testing::writeFile(source, "log line\n");
      const Compressor* compressor = findCompressor(method);
      const std::string output = source.string() + std::string(compressor->Extension());
      c.make(output, dir.path());
      const auto before = fs::symlink_status(output).type();
      const auto result = compressor->Compress(source.string(), compressor->DefaultLevel(), platform::realFileSystem());
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text(), "failed to create output file: " + output + ": " + platform::errorText(EEXIST));
      EXPECT_EQ(result.error().sysErrno(), EEXIST);
      EXPECT_EQ(fs::symlink_status(output).type(), before);
      if (fs::is_regular_file(output)) {
        EXPECT_EQ(testing::readFile(output), existingText);
      }
      EXPECT_EQ(testing::readFile(source), "log line\n");
      EXPECT_TRUE(testing::hiddenNames(dir.path()).empty());
    }
  }
}

#ifndef _WIN32  // links and FIFOs: Wine makes neither
TEST(CopyRefusal, SourceThatIsNotARegularFileIsLeftAlone) {
  TempDir dir;
  testing::writeFile(dir / "target.log", "target\n");
  fs::create_symlink(dir / "target.log", dir / "link.log");
  ASSERT_EQ(::mkfifo((dir / "pipe.log").c_str(), 0644), 0);
  fs::create_directory(dir / "folder.log");
  struct Case {
    const char* name;
    std::string expected;
  };
  const Case cases[] = {
      {"link.log", "failed to open source file: " + (dir / "link.log").string() +
                       ": is a symbolic link, not a regular file"},
      // Opening a FIFO for reading would wait for a writer: it must not.
      {"pipe.log", "failed to open source file: " + (dir / "pipe.log").string() + ": not a regular file"},
      {"folder.log", "failed to open source file: " + (dir / "folder.log").string() + ": not a regular file"},
      {"missing.log",
       "failed to open source file: " + (dir / "missing.log").string() + ": No such file or directory"},
  };
  for (const char* method : kMethods) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", method, c.name));
      const auto result = findCompressor(method)->Compress((dir / c.name).string(), 1, platform::realFileSystem());
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text(), c.expected);
    }
  }
  expectNames(dir, {"folder.log", "link.log", "pipe.log", "target.log"});
  EXPECT_EQ(testing::readFile(dir / "target.log"), "target\n");
  EXPECT_TRUE(fs::is_symlink(dir / "link.log"));
}
#endif

// Faults injected into the copy: each must end with the right text, no
// copy, no temporary file and the source as it was.
TEST(CopyFaults, FailedStepsLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::function<void(FaultInjectingFileSystem&)> arm;
    std::size_t sourceSize;
    std::string expectedPrefix;  // followed by the path and the cause
    bool namesSource;            // the cause names the source, else the output
    int cause;
  };
  using testing::kAccessDenied;
  using testing::kCrossDevice;
  using testing::kDiskFull;
  using testing::kIoError;
  for (const char* method : kMethods) {
    const std::size_t big = testing::writesWhileReading(method);
    const Case cases[] = {
        {"read fails mid-way",
         [](FaultInjectingFileSystem& f) { f.failRead = {.error = kIoError, .fromCall = 2}; }, big,
         "compression failed: ", true, kIoError},
        {"disk full mid-write",
         [](FaultInjectingFileSystem& f) { f.failWrite = {.error = kDiskFull, .fromCall = 2}; }, big,
         "compression failed: ", false, kDiskFull},
        // An empty source is written only when the encoder finishes.
        {"disk full on the last write",
         [](FaultInjectingFileSystem& f) { f.failWrite = {.error = kDiskFull, .fromCall = 1}; }, 0,
         "failed to finalize compression: ", false, kDiskFull},
        {"flush to disk fails", [](FaultInjectingFileSystem& f) { f.failSync = {.error = kIoError}; }, 10,
         "failed to finalize compression: ", false, kIoError},
        {"temporary file cannot be created", [](FaultInjectingFileSystem& f) { f.failCreate = {.error = kAccessDenied}; },
         10, "failed to create output file: ", false, kAccessDenied},
        {"publish refused", [](FaultInjectingFileSystem& f) { f.failPublish = {.error = kCrossDevice}; }, 10,
         "failed to publish compressed file: ", false, kCrossDevice},
    };
    const std::string content = testing::binaryBytes(big);
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", method, c.name));
      TempDir dir;
      const auto source = dir / "app.log";
      const std::string bytes = content.substr(0, c.sourceSize);
      testing::writeFile(source, bytes);
      FaultInjectingFileSystem faulty;
      c.arm(faulty);
      const Compressor* compressor = findCompressor(method);
      const auto result = compressor->Compress(source.string(), compressor->DefaultLevel(), faulty);
      ASSERT_FALSE(result);
      const std::string named = c.namesSource ? source.string() : source.string() + std::string(compressor->Extension());
      EXPECT_EQ(result.error().text(), c.expectedPrefix + named + ": " + platform::errorText(c.cause));
      expectNames(dir, {"app.log"});
      EXPECT_TRUE(testing::readFile(source) == bytes);
      EXPECT_EQ(inProgressTemporaryCount(), 0);
    }
  }
}

#ifndef _WIN32  // leases are Linux's; Windows shuts writers out at the open
// A program that opens the source for writing while it is being copied
// stops the copy: nothing is published, the source stays, and the writer,
// held back only until the copy lets go of the file, then writes into it.
TEST(CopyFaults, AWriterOpeningDuringTheCopyStopsIt) {
  // Another thread stands for the other program. The first read waits
  // until the writer's open has reached the file: the kernel then shows
  // the hold on it as being broken.
  struct WriterComes final : public testing::ForwardingFileSystem {
    fs::path source;
    std::jthread writer;
    platform::SysResult<std::size_t> read(int fd, void* buffer, std::size_t size) override {
      if (!writer.joinable()) {
        writer = std::jthread([path = source] {
          const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
          ASSERT_GE(fd, 0);
          ASSERT_EQ(::write(fd, "late line\n", 10), 10);
          ::close(fd);
        });
        while (::fcntl(fd, F_GETLEASE) == F_RDLCK) std::this_thread::yield();
      }
      return real().read(fd, buffer, size);
    }
  };
  for (const char* method : kMethods) {
    SCOPED_TRACE(method);
    TempDir dir;
    const std::string bytes = testing::logText(1'000'000);
    testing::writeFile(dir / "app.log", bytes);
    WriterComes fsWithWriter;
    fsWithWriter.source = dir / "app.log";
    const auto result = findCompressor(method)->Compress((dir / "app.log").string(), 1, fsWithWriter);
    fsWithWriter.writer.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(),
              "compression failed: " + (dir / "app.log").string() + ": open for writing by another program");
    EXPECT_EQ(testing::readFile(dir / "app.log"), bytes + "late line\n");
    expectNames(dir, {"app.log"});
  }
}
#endif

// A source that changes while it is compressed is kept for a later run,
// and the copy (which lacks the change) is dropped.
TEST(CopyFaults, SourceChangedDuringCompressionIsKept) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& source)> change;
    std::vector<std::string> namesAfter;
  };
  const Case cases[] = {
      {"lines appended",
       [](const fs::path& source) { std::ofstream(source, std::ios::binary | std::ios::app) << "late line\n"; },
       {"app.log"}},
#ifndef _WIN32  // Windows refuses to replace a file another handle holds open
      {"replaced by a new file",
       [](const fs::path& source) {
         testing::writeFile(source.string() + ".new", "fresh\n");
         fs::rename(source.string() + ".new", source);
       },
       {"app.log"}},
#endif
      {"removed", [](const fs::path& source) { fs::remove(source); }, {}},
      {"rewritten to the same size",
       [](const fs::path& source) {
         std::fstream(source, std::ios::binary | std::ios::in | std::ios::out) << "X";
         testing::setFileTime(source, std::chrono::seconds(1'800'000'000) + std::chrono::nanoseconds(500));
       },
       {"app.log"}},
  };
  for (const char* method : kMethods) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", method, c.name));
      TempDir dir;
      const auto source = dir / "app.log";
      testing::writeFile(source, testing::logText(600'000));
      FaultInjectingFileSystem faulty;
      faulty.afterReadCall = 1;
      faulty.afterRead = [&] { c.change(source); };
      const auto result = findCompressor(method)->Compress(source.string(), 1, faulty);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text(), "compression failed: source changed during compression");
      expectNames(dir, c.namesAfter);
    }
  }
  TempDir dir;
  const auto source = dir / "app.log";
  testing::writeFile(source, "first\n");
  FaultInjectingFileSystem faulty;
  faulty.afterRead = [&] { testing::writeFile(source, "first\nsecond\n"); };
  ASSERT_FALSE(findCompressor("gzip")->Compress(source.string(), 9, faulty));
  EXPECT_EQ(testing::readFile(source), "first\nsecond\n") << "appended lines are never lost";
}

// A network client answers fstat and lstat from its cache of attributes,
// which misses a line appended on the server; only the fresh status sees it.
class CachedAttributes final : public FaultInjectingFileSystem {
 public:
  platform::SysResult<platform::FileStatus> fstat(int fd) override {
    auto now = real().fstat(fd);
    if (!now || now->kind != platform::FileKind::regular) return now;
    return remembered(*now);
  }
  platform::SysResult<platform::FileStatus> lstat(const platform::Place& at) override {
    auto now = real().lstat(at);
    if (!now || now->kind != platform::FileKind::regular) return now;
    return remembered(*now);
  }
  platform::SysResult<platform::FileStatus> freshStatus(int fd) override { return real().fstat(fd); }

 private:
  platform::FileStatus remembered(const platform::FileStatus& now) {
    const std::lock_guard lock(mutex_);
    return cache_.try_emplace(now.inode, now).first->second;
  }
  std::mutex mutex_;
  std::map<std::uint64_t, platform::FileStatus> cache_;
};

TEST(CopyFaults, AnAppendTheClientsCacheMissesStillKeepsTheSource) {
  for (const char* method : kMethods) {
    SCOPED_TRACE(method);
    TempDir dir;
    const auto source = dir / "app.log";
    // Read whole by the first read; the append follows it.
    const std::string text = testing::logText(100'000);
    testing::writeFile(source, text);
    CachedAttributes faulty;
    faulty.afterRead = [&] { std::ofstream(source, std::ios::binary | std::ios::app) << "appended on the server\n"; };
    const auto result = findCompressor(method)->Compress(source.string(), 1, faulty);
    ASSERT_FALSE(result);
#ifndef _WIN32  // where holes are reported the copy stops at the judged size, and the last check finds the rest
    EXPECT_EQ(result.error().text(), "compression failed: source changed during compression");
#endif
    expectNames(dir, {"app.log"});
    EXPECT_EQ(testing::readFile(source), text + "appended on the server\n");
  }
}

#ifndef _WIN32  // appends through a second handle, which Windows refuses while the copy reads
// A gzip source of exactly one piece that grows once that piece is read:
// the lines appended would make a second member, and the change is caught
// as in the middle of a piece.
TEST(CopyFaults, GzipSourceGrowingAtAPieceEdgeIsKept) {
  TempDir dir;
  const auto source = dir / "app.log";
  const std::string text = testing::logText(kGzipPieceSize, 9);
  testing::writeFile(source, text);
  FaultInjectingFileSystem faulty;
  faulty.afterReadCall = static_cast<int>(kGzipPieceSize / kCopyBufferSize);
  faulty.afterRead = [&] {
    const int fd = ::open(source.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "late line\n", 10), 10);
    ::close(fd);
  };
  const auto result = findCompressor("gzip")->Compress(source.string(), 1, faulty);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "compression failed: source changed during compression");
  expectNames(dir, {"app.log"});
  EXPECT_TRUE(testing::readFile(source) == text + "late line\n");
}
#endif

// Another writer creating the output name while the copy is written wins:
// the publish step refuses to replace it.
TEST(CopyFaults, OutputCreatedDuringCompressionIsNotReplaced) {
  for (const char* method : kMethods) {
    SCOPED_TRACE(method);
    TempDir dir;
    const auto source = dir / "app.log";
    testing::writeFile(source, testing::logText(1000));
    const std::string output = source.string() + std::string(findCompressor(method)->Extension());
    FaultInjectingFileSystem faulty;
    faulty.afterRead = [&] { testing::writeFile(output, "theirs"); };
    const auto result = findCompressor(method)->Compress(source.string(), 1, faulty);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "failed to create output file: " + output + ": " + platform::errorText(EEXIST));
    EXPECT_EQ(testing::readFile(output), "theirs");
    expectNames(dir, {"app.log", fs::path(output).filename().string()});
  }
}

// The forced exit's sweep removes a temporary file that is being written;
// the interrupted compression then fails instead of publishing.
#ifndef _WIN32  // Wine still renames a file whose deletion is pending, which Windows refuses
TEST(InProgressTemporaries, SweepRemovesTheCopyBeingWritten) {
  TempDir dir;
  const auto source = dir / "app.log";
  testing::writeFile(source, testing::logText(3 * 256 * 1024));
  FaultInjectingFileSystem faulty;
  std::vector<std::string> hiddenDuringCopy;
  int listedDuringCopy = 0;
  faulty.afterRead = [&] {
    hiddenDuringCopy = testing::hiddenNames(dir.path());
    listedDuringCopy = inProgressTemporaryCount();
    removeAllInProgressTemporaries();
  };
  const auto result = findCompressor("zstd")->Compress(source.string(), 3, faulty);
  ASSERT_EQ(hiddenDuringCopy.size(), 1u);
  EXPECT_TRUE(hiddenDuringCopy[0].starts_with(".app.log.zst."));
  EXPECT_TRUE(hiddenDuringCopy[0].ends_with(".tmp"));
  EXPECT_EQ(listedDuringCopy, 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "failed to finalize compression: " + source.string() + ".zst: " + platform::errorText(ENOENT));
  expectNames(dir, {"app.log"});
  EXPECT_EQ(inProgressTemporaryCount(), 0);
}
#endif

TEST(InProgressTemporaries, ListedOnlyWhileWritten) {
  TempDir dir;
  const auto source = dir / "app.log";
  testing::writeFile(source, "x\n");
  ASSERT_TRUE(findCompressor("lz4")->Compress(source.string(), 0, platform::realFileSystem()));
  EXPECT_EQ(inProgressTemporaryCount(), 0);
  expectNames(dir, {"app.log", "app.log.lz4"});
}

TEST(InProgressTemporaries, LongNamesStillGetAValidTemporaryName) {
  TempDir dir;
  const std::string name(250, 'n');  // with ".gz" the output name is 253 bytes
  testing::writeFile(dir / name, "x\n");
  const auto result = findCompressor("gzip")->Compress((dir / name).string(), 9, platform::realFileSystem());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(testing::decompressWithTool("gzip", *result), "x\n");
}

TEST(InProgressTemporaries, OwnNamesAreRecognisedWithTheirProcess) {
  const std::string made = temporaryNameBeside("/logs/app.log.gz");
  const std::string base = made.substr(made.find_last_of("/\\") + 1);
  EXPECT_EQ(temporaryOwnerPid(base), platform::processId());
  struct Case {
    const char* name;
    std::optional<std::int64_t> pid;
  };
  const Case cases[] = {
      {".app.log.gz.4242.0123456789ab.tmp", 4242},
      {".a.1.0123456789ab.tmp", 1},
      {"app.log.gz.4242.0123456789ab.tmp", std::nullopt},   // not hidden
      {".app.log.gz.4242.0123456789AB.tmp", std::nullopt},  // not our digits
      {".app.log.gz.4242.0123456789a.tmp", std::nullopt},   // too few digits
      {".app.log.gz.pid.0123456789ab.tmp", std::nullopt},
      {"..4242.0123456789ab.tmp", std::nullopt},            // no base name
      {".app.log.gz.4242.0123456789ab.tmp.keep", std::nullopt},
      {".editor-swap.tmp", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(temporaryOwnerPid(c.name), c.pid);
  }
}

#ifndef _WIN32  // append-only folders and owners are POSIX's
// A publish refused by the folder (an append-only folder refuses renames
// and removals alike) names the publishing step and the temporary file it
// could not remove, which is cut to nothing instead.
TEST(CopyFaults, AFailedCopyNamesTheStepAndTheTemporaryLeft) {
  struct Case {
    const char* step;
    FaultInjectingFileSystem::Fault FaultInjectingFileSystem::*fault;
    int error;
    std::string cause;  // after the source's path
  };
  const Case cases[] = {
      {"publish", &FaultInjectingFileSystem::failPublish, EPERM,
       ".gz: Operation not permitted"},
      {"write", &FaultInjectingFileSystem::failWrite, ENOSPC, ".gz: No space left on device"},
      {"sync", &FaultInjectingFileSystem::failSync, EIO, ".gz: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    TempDir dir;
    const auto source = dir / "f.log";
    testing::writeFile(source, testing::logText(100'000));
    FaultInjectingFileSystem faulty;
    faulty.*c.fault = {.error = c.error};
    faulty.failUnlink = {.error = EPERM};
    const auto result = findCompressor("gzip")->Compress(source.string(), 6, faulty);
    ASSERT_FALSE(result);
    const std::string text = result.error().text();
    EXPECT_NE(text.find(source.string() + c.cause + " (its temporary file " +
                        (dir / ".f.log.gz.").string()),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with(".tmp could not be removed: Operation not permitted)"))
        << text;
    const auto hidden = testing::hiddenNames(dir.path());
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_NE(text.find(hidden[0]), std::string::npos) << "the name shown is the one left";
    EXPECT_EQ(fs::file_size(dir / hidden[0]), 0u);
    EXPECT_EQ(inProgressTemporaryCount(), 0);
  }
}

// A complete copy found at the output name is taken over only when its
// source's owner could have made it: another user's copy, or one that
// group or others may write, could be rewritten once the source is gone.
TEST(CopyRefusal, AFoundCopyIsTrustedOnlyWhenItIsTheOwners) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& copy)> alter;
    bool takenOver;
  };
  const Case cases[] = {
      {"the owner's, 0644", [](const fs::path& copy) { fs::permissions(copy, fs::perms(0644)); }, true},
      {"writable by all, 0666", [](const fs::path& copy) { fs::permissions(copy, fs::perms(0666)); }, false},
      {"writable by the group, 0620", [](const fs::path& copy) { fs::permissions(copy, fs::perms(0620)); }, false},
      {"another user's", [](const fs::path& copy) { ASSERT_EQ(::chown(copy.c_str(), 12345, 12345), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto source = dir / "audit.log";
    testing::writeFile(source, testing::logText(10'000));
    ASSERT_TRUE(findCompressor("gzip")->Compress(source.string(), 6, platform::realFileSystem()));  // the source stays
    const auto copy = dir / "audit.log.gz";
    c.alter(copy);
    const std::string copyBytes = testing::readFile(copy);
    const auto again = findCompressor("gzip")->Compress(source.string(), 6, platform::realFileSystem());
    EXPECT_EQ(again.has_value(), c.takenOver) << (again ? *again : again.error().text());
    if (!c.takenOver) {
      EXPECT_EQ(again.error().text(), "failed to create output file: " + copy.string() + ": " + platform::errorText(EEXIST));
    }
    EXPECT_TRUE(fs::exists(source));
    EXPECT_EQ(testing::readFile(copy), copyBytes);
  }
}
#endif

}  // namespace
}  // namespace tez::compress
