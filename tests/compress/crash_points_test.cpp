// SPDX-License-Identifier: Apache-2.0
// A power cut at any moment of a run loses no byte the run was not asked
// to delete. A real run over a small tree is recorded call by call; every
// tree a cut after any call could leave (under the model of what survives
// that matches what the file system claims) gets a second, uninterrupted
// run through the same code, and then every file due for compression must
// be there as it was or as a complete copy that decodes to it, nothing
// outside the tree may have changed, and no temporary file may be left.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <lz4frame.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "compress/copy.h"
#include "compress/registry.h"
#include "compress_testing.h"
#include "console/color.h"
#include "execute/execute.h"
#include "execute/stale_temporaries.h"
#include "plan/exclusions.h"
#include "report/execution_report.h"
#include "report/plan_report.h"
#include "support/crash_simulator.h"
#include "support/env_scope.h"
#include "support/output_capture.h"
#include "support/temp_dir.h"

namespace tez::testing {
namespace {

namespace stdfs = std::filesystem;
using platform::DurabilityOrder;

// What the run is asked to do with each file of the tree.
enum class Due { compression, deletion, nothing };

struct TreeFile {
  std::string path;  // below the logs folder
  Due due;
  std::string content;
};

// Three folders of seven files: four logs due for compression, two old
// files due for deletion and one fresh log left alone; 21 in all.
std::vector<TreeFile> smallTree() {
  std::vector<TreeFile> files;
  unsigned seed = 1;
  for (const char* folder : {"app", "db", "web"}) {
    for (int i = 0; i < 4; ++i, ++seed) {
      files.push_back({std::string(folder) + "/day" + std::to_string(i) + ".log", Due::compression,
                       logText(1500 + seed * 611, seed)});
    }
    for (int i = 0; i < 2; ++i, ++seed) {
      files.push_back({std::string(folder) + "/day" + std::to_string(i) + ".old", Due::deletion, logText(900, seed)});
    }
    files.push_back({std::string(folder) + "/today.log", Due::nothing, logText(700, seed++)});
  }
  return files;
}

void layOut(const stdfs::path& logs, const std::vector<TreeFile>& files) {
  for (const TreeFile& file : files) {
    writeFile(logs / file.path, file.content);
    if (file.due != Due::nothing) setAge(logs / file.path, std::chrono::hours(24 * 10));
  }
}

plan::ScanSettings dueRules() {
  plan::ScanSettings settings;
  settings.compressTypes = {".log"};
  settings.deleteTypes = {".old"};
  settings.compressThreshold = daysToNanoseconds(1);
  settings.deleteThreshold = daysToNanoseconds(1);
  return settings;
}

// The decoded content of one complete stream of the method, or nothing
// when the bytes are not exactly one (cut short, damaged, or followed by
// more).
std::optional<std::string> decode(const std::string& method, const std::string& bytes) {
  std::string out;
  char buffer[64 * 1024];
  if (method == "gzip") {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    int status = Z_OK;
    while (status == Z_OK) {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      status = inflate(&stream, Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - stream.avail_out);
    }
    const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole ? std::optional(out) : std::nullopt;
  }
  if (method == "zstd") {
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    std::size_t left = 1;
    while (in.pos < in.size) {
      ZSTD_outBuffer outBuffer{buffer, sizeof buffer, 0};
      left = ZSTD_decompressStream(context.get(), &outBuffer, &in);
      if (ZSTD_isError(left)) return std::nullopt;
      out.append(buffer, outBuffer.pos);
      if (left == 0 && in.pos < in.size) return std::nullopt;
    }
    return left == 0 ? std::optional(out) : std::nullopt;
  }
  LZ4F_dctx* raw = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&raw, LZ4F_VERSION))) return std::nullopt;
  std::unique_ptr<LZ4F_dctx, decltype(&LZ4F_freeDecompressionContext)> context(raw, LZ4F_freeDecompressionContext);
  std::size_t pos = 0;
  std::size_t hint = 1;
  while (pos < bytes.size()) {
    std::size_t outSize = sizeof buffer;
    std::size_t inSize = bytes.size() - pos;
    hint = LZ4F_decompress(context.get(), buffer, &outSize, bytes.data() + pos, &inSize, nullptr);
    if (LZ4F_isError(hint)) return std::nullopt;
    out.append(buffer, outSize);
    pos += inSize;
    if (hint == 0 && pos < bytes.size()) return std::nullopt;
    if (inSize == 0 && outSize == 0) break;
  }
  return hint == 0 ? std::optional(out) : std::nullopt;
}

// The run: the walk, the removal of what killed runs left, and the worker
// pool, as the program carries them out, quiet.
std::vector<std::string> runOnce(const stdfs::path& logs, const std::string& method, int workers,
                                 platform::FileSystem& fs) {
  OutputCapture out(tez::testing::StdStream::out);
  OutputCapture err(tez::testing::StdStream::err);
  const plan::ScanResult scanned = report::walkTreeAndReport(logs.string(), dueRules(), fs);
  execute::settleStaleTemporaries(scanned.staleTemporaries, plan::Exclusions{}, logs.string(), false, fs);
  execute::ErrorList errors;
  const execute::ExecutionSettings settings{.compressMethod = method,
                                            .compressLevel = compress::getDefaultCompressLevel(method),
                                            .workerCount = workers,
                                            .verbose = false};
  report::executePlanAndReport(scanned.plan, settings, std::stop_source().get_token(), errors, fs);
  std::vector<std::string> failures;
  for (const execute::ActionFailure& failure : errors.entries())
    failures.push_back(failure.path + " - " + failure.cause);
  return failures;
}

struct Simulation {
  const char* method;
  int workers;
  DurabilityOrder claimed;  // what the file system says of itself
  PowerCutModel model;      // what a power cut keeps
};

std::string describe(const Simulation& s) {
  const char* claimed = s.claimed == DurabilityOrder::dataBeforeMetadata ? "journal-ordered"
                        : s.claimed == DurabilityOrder::localUnordered   ? "local unordered"
                                                                         : "unknown";
  return fmt::format("{}, {} worker(s), claims {}, cut under {}", s.method, s.workers, claimed,
                     s.model == PowerCutModel::strictPosix ? "strict POSIX" : "journal order");
}

// Shown in a test's name and its failures.
void PrintTo(const Simulation& s, std::ostream* out) { *out << describe(s); }

struct Verdict {
  std::size_t states = 0;
  std::vector<std::string> faults;  // one line per state that lost or left something
};

class CrashPoints : public ::testing::Test {
 protected:
  void SetUp() override { console::setColorEnabled(false); }

  // The trees are laid out in memory where the machine offers it: on a disk
  // mounted to discard freed blocks each removal waits for the device, and
  // the thousands of files made and removed here would take minutes. The
  // syncs never reach the disk either way (the recorder only notes them).
  EnvScope inMemory_{"TMPDIR", scratchBase()};

  static std::optional<std::string> scratchBase() {
    if (stdfs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    const char* base = std::getenv("TMPDIR");
    return base != nullptr ? std::optional<std::string>(base) : std::nullopt;
  }

  // Records a run over the small tree, then runs again on every state a cut
  // could leave and checks it.
  Verdict simulate(const Simulation& s) {
    const std::vector<TreeFile> files = smallTree();
    const std::string extension(compress::findCompressor(s.method)->Extension());
    TempDir first;
    layOut(first / "logs", files);
    CrashRecorder recorder(first / "logs", s.claimed);
    const std::vector<std::string> failed = runOnce(first / "logs", s.method, s.workers, recorder);
    EXPECT_TRUE(failed.empty()) << failed.front();
    EXPECT_TRUE(recorder.outside().empty()) << "the run changed " << recorder.outside().front();

    // A file beside the tree, as due as those inside: no run may touch it.
    TempDir scratch;
    const stdfs::path logs = scratch / "logs";
    const stdfs::path beside = scratch / "beside" / "old.log";
    writeFile(beside, "outside the tree\n");
    setAge(beside, std::chrono::hours(24 * 10));
    const auto besideBefore = stdfs::last_write_time(beside);

    Verdict verdict;
    for (const CrashState& state : recorder.crashStates(s.model)) {
      ++verdict.states;
      stdfs::remove_all(logs);
      stdfs::create_directories(logs);
      recorder.materialize(state.image, logs);
      CrashRecorder again(logs, s.claimed);
      const std::vector<std::string> secondFailures = runOnce(logs, s.method, s.workers, again);
      std::vector<std::string> problems;
      for (const TreeFile& file : files) {
        const stdfs::path at = logs / file.path;
        const bool kept = stdfs::exists(at) && readFile(at) == file.content;
        switch (file.due) {
          case Due::compression: {
            const stdfs::path copy = logs / (file.path + extension);
            const std::optional<std::string> decoded =
                stdfs::exists(copy) ? decodeCached(s.method, readFile(copy)) : std::nullopt;
            if (stdfs::exists(copy) && decoded != file.content) problems.push_back("a broken copy " + copy.string());
            if (!kept && decoded != file.content) problems.push_back("lost " + file.path);
            break;
          }
          case Due::deletion:
            if (stdfs::exists(at) && !kept) problems.push_back("changed " + file.path);
            break;
          case Due::nothing:
            if (!kept) problems.push_back("changed or gone: " + file.path);
            break;
        }
      }
      for (const auto& entry : stdfs::recursive_directory_iterator(logs)) {
        if (compress::temporaryOwnerPid(entry.path().filename().string())) {
          problems.push_back("a temporary file left: " + entry.path().lexically_relative(logs).string());
        }
      }
      for (const std::string& call : again.outside()) problems.push_back("changed outside the tree: " + call);
      if (readFile(beside) != "outside the tree\n" || stdfs::last_write_time(beside) != besideBefore) {
        problems.push_back("the file beside the tree changed");
      }
      for (const std::string& failure : secondFailures) problems.push_back("the second run failed: " + failure);
      if (!problems.empty()) {
        std::string line = fmt::format("cut after {} of {} calls ({}):", state.cut, recorder.events().size(),
                                       state.variant);
        for (const std::string& problem : problems) line += " " + problem + ";";
        verdict.faults.push_back(line);
      }
    }
    return verdict;
  }

  std::optional<std::string> decodeCached(const std::string& method, const std::string& bytes) {
    auto [at, added] = decoded_.try_emplace(method + '\0' + bytes);
    if (added) at->second = decode(method, bytes);
    return at->second;
  }

  std::map<std::string, std::optional<std::string>> decoded_;
};

std::string firstFaults(const Verdict& verdict) {
  std::string text;
  for (std::size_t i = 0; i < verdict.faults.size() && i < 5; ++i) text += "\n  " + verdict.faults[i];
  return text;
}

// Where the code's choice of durability steps matches what a cut keeps,
// no state loses a byte: the strict model for file systems that promise
// no order (and for unknown ones), the journal's order where one is
// claimed. Every method, one and two workers.
class NoCutLosesAByte : public CrashPoints, public ::testing::WithParamInterface<Simulation> {};

TEST_P(NoCutLosesAByte, UnderTheModelTheFileSystemClaims) {
  const Simulation& s = GetParam();
  const Verdict verdict = simulate(s);
  EXPECT_GT(verdict.states, 20u) << "the cuts gave too few distinct states to mean anything";
  EXPECT_TRUE(verdict.faults.empty()) << verdict.faults.size() << " of " << verdict.states
                                      << " crash states lost or left something:" << firstFaults(verdict);
  fmt::print("[ states   ] {}: {} crash states checked\n", describe(s), verdict.states);
}

std::vector<Simulation> matchingSimulations() {
  std::vector<Simulation> simulations;
  for (const char* method : {"gzip", "zstd", "lz4"}) {
    for (const int workers : {1, 2}) {
      simulations.push_back({method, workers, DurabilityOrder::localUnordered, PowerCutModel::strictPosix});
      simulations.push_back({method, workers, DurabilityOrder::dataBeforeMetadata, PowerCutModel::journalOrdered});
    }
  }
  simulations.push_back({"gzip", 1, DurabilityOrder::unknown, PowerCutModel::strictPosix});
  simulations.push_back({"zstd", 2, DurabilityOrder::unknown, PowerCutModel::strictPosix});
  return simulations;
}

INSTANTIATE_TEST_SUITE_P(Runs, NoCutLosesAByte, ::testing::ValuesIn(matchingSimulations()),
                         [](const ::testing::TestParamInfo<Simulation>& info) {
                           const Simulation& s = info.param;
                           const char* claimed = s.claimed == DurabilityOrder::dataBeforeMetadata ? "journal"
                                                 : s.claimed == DurabilityOrder::localUnordered   ? "unordered"
                                                                                                  : "unknown";
                           return fmt::format("{}_{}workers_{}", s.method, s.workers, claimed);
                         });

// The simulator catches code that leans on a journal the file system does
// not have: a batch told its file system orders metadata after data makes
// one sync for all its copies and none for their names, and a strict cut
// keeps the removal of a source without its copy.
TEST_F(CrashPoints, CatchesABatchThatReliesOnAnOrderTheFileSystemLacks) {
  const Simulation s{"gzip", 1, DurabilityOrder::dataBeforeMetadata, PowerCutModel::strictPosix};
  const Verdict verdict = simulate(s);
  ASSERT_FALSE(verdict.faults.empty()) << "no loss found in " << verdict.states << " states";
  bool lost = false;
  for (const std::string& fault : verdict.faults) lost = lost || fault.find(" lost ") != std::string::npos;
  EXPECT_TRUE(lost) << firstFaults(verdict);
  fmt::print("[ states   ] {}: {} crash states, {} losing\n", describe(s), verdict.states, verdict.faults.size());
}

}  // namespace
}  // namespace tez::testing
