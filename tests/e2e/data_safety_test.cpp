// SPDX-License-Identifier: Apache-2.0
// Data safety of whole runs of the real binary: after every scenario (a
// normal run, entries that cannot be compressed or removed, two runs at
// once, signals at every stage, a killed run and a large plan) the logs
// directory is taken stock of. A file that was not due
// is byte-identical; a due file is either untouched or replaced by a copy
// that decompresses (with the system tool) to its exact bytes; nothing else
// exists but the hidden temporary files a scenario allows.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>

#include "base/remove.h"
#include "compress/batch.h"
#include "compress/compress_testing.h"
#include "compress/registry.h"
#include "support/log_lines.h"
#include "support/run_binary.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace tez::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr auto kDay = std::chrono::hours(24);

constexpr std::string_view kCompressedLine = "  📦  Compressed: ";
constexpr std::string_view kDeletedLine = "     🗑️  Deleted: ";
constexpr std::string_view kErrorLine = " [ ✖  Error   ]  ";
constexpr std::string_view kInterruptedLine = " [✖ Interrupted]  Program terminated by signal";
constexpr std::string_view kForcedExitLine = " [✖ Force Exit ]  Graceful shutdown timed out.";
constexpr std::string_view kNoErrors = " [ ✔  Summary ]  No compression/deletion errors occurred.";

// A method's name is also the name of the system tool that reads its copies.
struct Method {
  const char* name;
  const char* suffix;
};
constexpr Method kGzip{"gzip", ".gz"};
constexpr Method kZstd{"zstd", ".zst"};
constexpr Method kLz4{"lz4", ".lz4"};

// What the default rules (compress after 2 days, delete after 365, compress
// wins) make of a file.
enum class Fate { keep, compress, remove };
enum class Kind { regular, fifo, link };

struct Original {
  Fate fate = Fate::keep;
  Kind kind = Kind::regular;
  std::string bytes;  // the content, or a link's target
};

// The tree a scenario lays out, by path relative to the logs directory.
class Tree {
 public:
  explicit Tree(fs::path logs) : logs_(std::move(logs)) {}

  void file(const std::string& rel, std::string bytes, std::chrono::nanoseconds age, Fate fate) {
    writeFile(logs_ / rel, bytes);
    setAge(logs_ / rel, age);
    originals_[rel] = {fate, Kind::regular, std::move(bytes)};
  }
  void fifo(const std::string& rel, std::chrono::nanoseconds age) {
    fs::create_directories((logs_ / rel).parent_path());
    ASSERT_EQ(::mkfifo((logs_ / rel).c_str(), 0644), 0);
    setAge(logs_ / rel, age);
    originals_[rel] = {Fate::keep, Kind::fifo, ""};
  }
  void link(const std::string& rel, const std::string& target, std::chrono::nanoseconds age, Fate fate) {
    fs::create_directories((logs_ / rel).parent_path());
    fs::create_symlink(target, logs_ / rel);
    setAge(logs_ / rel, age);
    originals_[rel] = {fate, Kind::link, target};
  }

  const fs::path& logs() const { return logs_; }
  const std::map<std::string, Original>& originals() const { return originals_; }
  int count(Fate fate) const {
    int n = 0;
    for (const auto& [rel, original] : originals_) n += original.fate == fate ? 1 : 0;
    return n;
  }

 private:
  fs::path logs_;
  std::map<std::string, Original> originals_;
};

// The state of the logs directory measured against the tree.
struct Census {
  int untouched = 0;      // due entries still in place, unchanged
  int compressed = 0;     // due for compression: only the copy is left
  int removed = 0;        // due for deletion: gone
  std::vector<std::string> copyAndSource;  // files whose copy and unchanged source both exist
  std::vector<std::string> temporaries;  // hidden temporary copies (relative)
  // Files a removal moved under its private name and did not finish
  // (relative), each holding the bytes of a file due for an action.
  std::vector<std::string> aside;
  std::vector<std::string> problems;     // every breach of data safety

  std::string report() const {
    std::string text;
    for (const auto& problem : problems) text += "\n  " + problem;
    return text;
  }
};

// ".<name>.<pid>.<12 hex digits>.tmp"
bool isHiddenTemporary(std::string_view name) {
  constexpr std::string_view kEnd = ".tmp";
  constexpr std::size_t kRandom = 12;
  if (!name.starts_with('.') || !name.ends_with(kEnd)) return false;
  name.remove_suffix(kEnd.size());
  if (name.size() < kRandom + 1 || name[name.size() - kRandom - 1] != '.') return false;
  const std::string_view random = name.substr(name.size() - kRandom);
  if (random.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
  name.remove_suffix(kRandom + 1);
  const std::size_t dot = name.rfind('.');
  const std::string_view pid = name.substr(dot + 1);
  return dot > 0 && !pid.empty() && pid.find_first_not_of("0123456789") == std::string_view::npos;
}

// Decompresses the copies with the system tool, many per call (frames and
// members decode one after another), and names each copy whose bytes
// differ; a batch that differs is checked file by file to name the copy.
void checkCopies(const Method& method, const std::vector<std::pair<fs::path, const std::string*>>& copies,
                 std::vector<std::string>& problems) {
  constexpr std::size_t kBatch = 500;
  for (std::size_t from = 0; from < copies.size(); from += kBatch) {
    const std::size_t to = std::min(copies.size(), from + kBatch);
    std::vector<std::string> argv{"sh", "-c", std::string("cat -- \"$@\" | ") + method.name + " -dc", "sh"};
    std::string expected;
    for (std::size_t i = from; i < to; ++i) {
      argv.push_back(copies[i].first.string());
      expected += *copies[i].second;
    }
    RunOptions options;
    options.env = {{"PATH", "/usr/bin:/bin"}};
    const RunResult batch = runProgram(argv, options);
    if (batch.exitCode == 0 && batch.out == expected) continue;
    for (std::size_t i = from; i < to; ++i) {
      const RunResult one = runProgram({method.name, "-dc", copies[i].first.string()}, options);
      if (one.exitCode != 0 || one.out != *copies[i].second) {
        problems.push_back("copy does not give back its source: " + copies[i].first.string() + " " + one.err);
      }
    }
  }
}

Census takeCensus(const Tree& tree, const Method& method) {
  Census census;
  const fs::path& logs = tree.logs();
  std::set<std::string> seen;
  std::vector<std::pair<fs::path, const std::string*>> copies;
  for (auto it = fs::recursive_directory_iterator(logs); it != fs::recursive_directory_iterator(); ++it) {
    const fs::directory_entry& entry = *it;
    if (entry.is_directory() && !entry.is_symlink()) continue;
    const std::string rel = entry.path().lexically_relative(logs).string();
    const std::string name = entry.path().filename().string();
    if (const auto original = tree.originals().find(rel); original != tree.originals().end()) {
      seen.insert(rel);
      const Original& o = original->second;
      bool same = false;
      switch (o.kind) {
        case Kind::regular:
          same = entry.is_regular_file() && !entry.is_symlink() && readFile(entry.path()) == o.bytes;
          break;
        case Kind::fifo:
          same = entry.is_fifo();
          break;
        case Kind::link:
          same = entry.is_symlink() && fs::read_symlink(entry.path()).string() == o.bytes;
          break;
      }
      if (!same) census.problems.push_back("changed: " + rel);
      continue;
    }
    if (isHiddenTemporary(name)) {
      census.temporaries.push_back(rel);
      continue;
    }
    if (const auto aside = parseAsideName(name)) {
      const std::string ownRel = (fs::path(rel).parent_path() / aside->original).generic_string();
      const auto original = tree.originals().find(ownRel);
      if (original != tree.originals().end() && original->second.fate != Fate::keep &&
          original->second.kind == Kind::regular && readFile(entry.path()) == original->second.bytes) {
        census.aside.push_back(rel);
        continue;
      }
    }
    if (rel.ends_with(method.suffix)) {
      const std::string source = rel.substr(0, rel.size() - std::string_view(method.suffix).size());
      const auto original = tree.originals().find(source);
      if (original != tree.originals().end() && original->second.fate == Fate::compress &&
          original->second.kind == Kind::regular) {
        copies.emplace_back(entry.path(), &original->second.bytes);
        continue;
      }
    }
    census.problems.push_back("should not exist: " + rel);
  }
  checkCopies(method, copies, census.problems);

  std::set<std::string> copied;
  for (const auto& [copy, bytes] : copies) {
    const std::string rel = copy.lexically_relative(logs).string();
    copied.insert(rel.substr(0, rel.size() - std::string_view(method.suffix).size()));
  }
  for (const auto& [rel, original] : tree.originals()) {
    const bool present = seen.contains(rel);
    const bool hasCopy = copied.contains(rel);
    switch (original.fate) {
      case Fate::keep:
        if (!present) census.problems.push_back("not due, yet gone: " + rel);
        break;
      case Fate::compress:
        if (present && hasCopy) {
          census.copyAndSource.push_back(rel);
        } else if (present) {
          ++census.untouched;
        } else if (hasCopy) {
          ++census.compressed;
        } else {
          census.problems.push_back("lost (neither the file nor its copy exists): " + rel);
        }
        break;
      case Fate::remove:
        present ? ++census.untouched : ++census.removed;
        break;
    }
  }
  return census;
}

// After a run that finished its plan: every due entry is done, the rest is
// as it was, and no breach of data safety shows.
void expectEverythingDone(const Census& census, const Tree& tree) {
  EXPECT_TRUE(census.problems.empty()) << census.report();
  EXPECT_EQ(census.compressed, tree.count(Fate::compress));
  EXPECT_EQ(census.removed, tree.count(Fate::remove));
  EXPECT_EQ(census.untouched, 0);
  EXPECT_TRUE(census.copyAndSource.empty());
}

std::vector<std::string> linesWith(const std::string& text, std::string_view marker) {
  std::vector<std::string> lines;
  forEachLine(text, [&](std::string_view line) {
    if (line.find(marker) != std::string_view::npos) lines.emplace_back(line);
  });
  return lines;
}

int countOf(const std::string& text, std::string_view marker) {
  return static_cast<int>(linesWith(text, marker).size());
}

// The most actions a worker holds at once: the copies it has made and not
// yet published, which it makes durable together.
std::size_t heldPerWorker(std::uint64_t fileSize) {
  const compress::CompressionBatch::Limits limits;
  return std::min<std::uint64_t>(limits.files, (limits.sourceBytes + fileSize - 1) / fileSize);
}
constexpr std::size_t kRunWorkers = 2;

std::vector<std::string> runArgs(const Sandbox& box, const Method& method, std::int64_t level) {
  return {"-V", "--LogsDir=" + box.logs().string(), "--CompressMethod=" + std::string(method.name),
          "--CompressLevel=" + std::to_string(level), "--WorkerCount=" + std::to_string(kRunWorkers)};
}

// A mixed tree under the default rules: files due for compression (empty,
// small, several MiB, names with spaces and non-ASCII letters, hidden, deep),
// old archives due for deletion, and files that are not due.
void layMixedTree(Tree& tree) {
  int seed = 1;
  const auto text = [&seed](std::size_t size) { return logText(size, static_cast<unsigned>(seed++)); };
  tree.file("app/three-days.log", text(20'000), 3 * kDay, Fate::compress);
  tree.file("app/empty.log", "", 10 * kDay, Fate::compress);
  tree.file("app/big.log", text(5 * 1024 * 1024 + 17), 40 * kDay, Fate::compress);
  tree.file("app/binary.bak", binaryBytes(300'000), 9 * kDay, Fate::compress);
  tree.file("app/name with spaces.log", text(900), 6 * kDay, Fate::compress);
  tree.file("app/größe.csv", text(1200), 6 * kDay, Fate::compress);
  tree.file("app/.hidden.log", text(500), 8 * kDay, Fate::compress);
  tree.file("deep/a/b/c/d/old.out", text(3000), 400 * kDay, Fate::compress);
  tree.file("db/export.txt", text(64 * 1024), 5 * kDay, Fate::compress);
  tree.file("archive/2024-01.log.gz", binaryBytes(4000, 3), 400 * kDay, Fate::remove);
  tree.file("archive/2024-02.tar.zst", binaryBytes(4000, 4), 500 * kDay, Fate::remove);
  tree.file("archive/old.zip", binaryBytes(100, 5), 366 * kDay, Fate::remove);
  tree.file("app/today.log", text(4000), 1h, Fate::keep);
  tree.file("app/yesterday.log", text(4000), 1 * kDay, Fate::keep);
  tree.file("archive/recent.log.gz", binaryBytes(2000, 6), 30 * kDay, Fate::keep);
  tree.file("web/picture.png", binaryBytes(2000, 7), 900 * kDay, Fate::keep);
  tree.file("web/notes.md", text(300), 90 * kDay, Fate::keep);
}

// Many files of the same kind, named so that walk order is name order.
void layManyFiles(Tree& tree, const std::string& prefix, int count, std::size_t size, std::chrono::nanoseconds age) {
  for (int i = 0; i < count; ++i) {
    tree.file(fmt::format("{}{:03}.log", prefix, i), logText(size, static_cast<unsigned>(1000 + i)), age,
              Fate::compress);
  }
}

TEST(DataSafety, NormalRunOfEachMethodCompressesAndDeletesExactlyWhatIsDue) {
  for (const auto& [method, level] : {std::pair{kGzip, 6}, std::pair{kZstd, 11}, std::pair{kLz4, 1}}) {
    SCOPED_TRACE(method.name);
    Sandbox box;
    Tree tree(box.logs());
    layMixedTree(tree);
    const RunResult result = box.run(runArgs(box, method, level));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find(kNoErrors), std::string::npos) << result.out;
    const Census census = takeCensus(tree, method);
    expectEverythingDone(census, tree);
    EXPECT_TRUE(census.temporaries.empty());
    EXPECT_EQ(countOf(result.out, kCompressedLine), tree.count(Fate::compress));
    EXPECT_EQ(countOf(result.out, kDeletedLine), tree.count(Fate::remove));
  }
}

// What a run cannot safely do it leaves alone, reports, and goes on with the
// next file: an output name that is taken, a link planned for compression.
// A FIFO is no log file and is never planned. A link due for deletion is
// removed itself, never its target.
TEST(DataSafety, EntriesThatCannotBeCompressedSafelyAreReportedAndTheRunGoesOn) {
  Sandbox box;
  Tree tree(box.logs());
  tree.file("a-taken.log", logText(3000, 1), 5 * kDay, Fate::keep);
  tree.file("a-taken.log.gz", "someone else's archive\n", 1h, Fate::keep);
  tree.fifo("b-pipe.log", 5 * kDay);
  tree.file("target.txt", logText(2000, 2), 1h, Fate::keep);
  tree.link("c-link.log", (box.logs() / "target.txt").string(), 5 * kDay, Fate::keep);
  tree.link("d-old-link.gz", (box.logs() / "target.txt").string(), 400 * kDay, Fate::remove);
  layManyFiles(tree, "e-next-", 5, 10'000, 4 * kDay);

  const RunResult result = box.run(runArgs(box, kGzip, 9));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find(" [ ✖  Summary ]  2 errors occurred"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("b-pipe.log"), std::string::npos) << result.out;
  const std::string logs = box.logs().string() + "/";
  // The two workers may report in either order.
  std::vector<std::string> errors;
  for (const std::string& line : linesWith(result.out, kErrorLine)) errors.push_back(line.substr(kErrorLine.size()));
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "Error compressing " + logs + "a-taken.log - failed to create output file: " + logs +
                            "a-taken.log.gz: File exists",
                        "Error compressing " + logs + "c-link.log - failed to open source file: " + logs +
                            "c-link.log: is a symbolic link, not a regular file",
                    }));

  const Census census = takeCensus(tree, kGzip);
  EXPECT_TRUE(census.problems.empty()) << census.report();
  EXPECT_EQ(census.compressed, 5) << "the files after the failures are still compressed";
  EXPECT_EQ(census.removed, 1);
  EXPECT_TRUE(census.temporaries.empty());
}

// Marks files immutable (not even root may remove or rename them) for the
// life of the object; false when the file system has no such mark.
// Files marked with an attribute that forbids their removal (immutable or
// append-only), cleared again at the end.
class MarkedFiles {
 public:
  explicit MarkedFiles(int mark) : mark_(mark) {}
  ~MarkedFiles() {
    for (const auto& file : files_) setMark(file, false);
  }
  MarkedFiles(const MarkedFiles&) = delete;
  MarkedFiles& operator=(const MarkedFiles&) = delete;
  bool add(const fs::path& file) {
    if (!setMark(file, true)) return false;
    files_.push_back(file);
    return true;
  }

 private:
  bool setMark(const fs::path& file, bool on) const {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | mark_) : (flags & ~mark_);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }
  int mark_;
  std::vector<fs::path> files_;
};

// Files the run cannot remove: a deletion fails and the file stays; a
// compression keeps its complete copy beside the source it could not
// remove. Either is reported and the run goes on.
// The tree changes under a running run, after its scan and before its
// actions reach the changed entries (they come last in walk order, behind
// slow compressions): a planned archive replaced by a fresh one, a planned
// log written to again, and a folder swapped for a link to a folder outside
// the logs directory. None of them is acted on; each is reported; nothing
// outside the logs directory changes.
TEST(DataSafety, ChangesAfterTheScanAreNeverActedOn) {
  Sandbox box;
  TempDir outside;
  writeFile(outside / "old.gz", "outside: an archive that must stay\n");
  writeFile(outside / "app.log", "outside: a log that must stay\n");
  setAge(outside / "old.gz", 400 * kDay);
  setAge(outside / "app.log", 5 * kDay);
  const fs::path logs = box.logs();
  for (int i = 0; i < 24; ++i) {
    const fs::path slow = logs / fmt::format("a-{:03}.log", i);
    writeFile(slow, logText(2 * 1024 * 1024, static_cast<unsigned>(i)));
    setAge(slow, 5 * kDay);
  }
  writeFile(logs / "z-old.gz", "a planned archive\n");
  setAge(logs / "z-old.gz", 400 * kDay);
  writeFile(logs / "z-app.log", "first line\n");
  setAge(logs / "z-app.log", 5 * kDay);
  writeFile(logs / "zz-sub" / "old.gz", "in the swapped folder\n");
  setAge(logs / "zz-sub" / "old.gz", 400 * kDay);
  writeFile(logs / "zz-sub" / "app.log", "in the swapped folder\n");
  setAge(logs / "zz-sub" / "app.log", 5 * kDay);

  std::vector<std::string> args = runArgs(box, kGzip, 9);
  std::erase_if(args, [](const std::string& arg) { return arg.starts_with("--WorkerCount="); });
  args.push_back("--WorkerCount=1");
  RunningProcess run = box.start(args);
  ASSERT_TRUE(run.waitForText("Total files to process: 28")) << run.out() << run.err();
  fs::remove(logs / "z-old.gz");
  writeFile(logs / "z-old.gz", "a fresh archive put in its place\n");
  std::ofstream(logs / "z-app.log", std::ios::app) << "a line written after the scan\n";
  fs::rename(logs / "zz-sub", logs / "zz-moved");
  fs::create_symlink(outside.path(), logs / "zz-sub");
  const RunResult result = run.wait();
  ASSERT_EQ(result.exitCode, 0) << result.err;

  EXPECT_NE(run.out().find("Compressed: " + (logs / "a-023.log").string()), std::string::npos)
      << "the changes came before the run reached them" << result.out;
  EXPECT_EQ(readFile(logs / "z-old.gz"), "a fresh archive put in its place\n");
  EXPECT_EQ(readFile(logs / "z-app.log"), "first line\na line written after the scan\n");
  EXPECT_FALSE(fs::exists(logs / "z-app.log.gz"));
  EXPECT_EQ(readFile(logs / "zz-moved" / "old.gz"), "in the swapped folder\n");
  EXPECT_EQ(readFile(logs / "zz-moved" / "app.log"), "in the swapped folder\n");
  EXPECT_FALSE(fs::exists(logs / "zz-moved" / "app.log.gz"));
  std::set<std::string> outsideNames;
  for (const auto& entry : fs::directory_iterator(outside.path())) outsideNames.insert(entry.path().filename());
  EXPECT_EQ(outsideNames, (std::set<std::string>{"app.log", "old.gz"}));
  EXPECT_EQ(readFile(outside / "old.gz"), "outside: an archive that must stay\n");
  EXPECT_EQ(readFile(outside / "app.log"), "outside: a log that must stay\n");

  const std::string l = logs.string() + "/";
  std::vector<std::string> errors;
  for (const std::string& line : linesWith(result.out, kErrorLine)) errors.push_back(line.substr(kErrorLine.size()));
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "Error compressing " + l + "z-app.log - file changed since the scan",
                        "Error compressing " + l + "zz-sub/app.log - " + l + "zz-sub: folder changed since the scan",
                        "Error deleting " + l + "z-old.gz - file changed since the scan",
                        "Error deleting " + l + "zz-sub/old.gz - " + l + "zz-sub: folder changed since the scan",
                    }));
  EXPECT_NE(result.out.find(" [ ✖  Summary ]  4 errors occurred"), std::string::npos) << result.out;
}

// However many workers are asked for and however few descriptors the run
// may open, it finishes its plan without a failure: the worker count is
// held to what the machine can run and the open copies to the limit.
TEST(DataSafety, WorkerCountAndDescriptorLimitsNeverFailARun) {
  struct Case {
    const char* name;
    rlim_t openFiles;  // 0: as it is
    const char* workers;
  };
  const Case cases[] = {
      {"16 workers within 128 descriptors", 128, "16"},
      {"a hundred thousand workers", 0, "100000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    Tree tree(box.logs());
    layManyFiles(tree, "f-", 300, 2000, 5 * kDay);
    std::vector<std::string> args = runArgs(box, kGzip, 1);
    std::erase_if(args, [](const std::string& arg) { return arg.starts_with("--WorkerCount="); });
    args.push_back(std::string("--WorkerCount=") + c.workers);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (c.openFiles != 0) {
      rlimit lowered = saved;
      lowered.rlim_cur = c.openFiles;
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);  // the child inherits it
    }
    const RunResult result = box.run(args);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.signal, 0);
    EXPECT_NE(result.out.find(kNoErrors), std::string::npos) << result.out.substr(0, 4000);
    expectEverythingDone(takeCensus(tree, kGzip), tree);
  }
}

// A machine that will not start every thread asked for: the run goes on
// with the workers it has, says so, and finishes its plan; never an abort.
// The thread limit applies to other users only, so the run is made as one.
TEST(DataSafety, ThreadsTheMachineRefusesLeaveTheRunGoing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  Sandbox box;
  Tree tree(box.logs());
  layManyFiles(tree, "f-", 60, 2000, 5 * kDay);
  // The other user must reach the sandbox, write the logs and the log, and
  // run the program: a copy inside the sandbox, since the build tree may lie
  // in a folder only root can enter.
  const fs::path program = box.logs().parent_path() / "tez-log-rotation";
  fs::copy_file(binaryPath(), program);
  fs::permissions(program, fs::perms(0755));
  for (fs::path at = box.logs(); at != at.root_path(); at = at.parent_path()) {
    fs::permissions(at, fs::perms::others_exec, fs::perm_options::add);
  }
  for (const auto& entry : fs::recursive_directory_iterator(box.logs().parent_path())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chown(box.logs().parent_path().c_str(), 65534, 65534), 0);
  // The limit counts every task of the user: room for the run's own few
  // (log writer, rotation tasks, signal watcher, a couple of workers) on top
  // of whatever that user runs already.
  int tasksOfTheUser = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string line;
    bool theUser = false;
    int threads = 0;
    while (std::getline(status, line)) {
      if (line.starts_with("Uid:")) theUser = line.find("\t65534\t") != std::string::npos;
      if (line.starts_with("Threads:")) threads = std::atoi(line.c_str() + 8);
    }
    if (theUser) tasksOfTheUser += threads;
  }
  RunOptions options = box.options({});
  std::string command = fmt::format("ulimit -u {} && exec '{}'", tasksOfTheUser + 24, program.string());
  for (const std::string& arg : runArgs(box, kGzip, 1)) {
    if (!arg.starts_with("--WorkerCount=")) command += " '" + arg + "'";
  }
  command += " --WorkerCount=16";
  const RunResult result = runProgram(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "bash", "-c", command}, options);
  ASSERT_EQ(result.signal, 0) << result.err;
  ASSERT_EQ(result.exitCode, 0) << result.out.substr(0, 3000) << result.err;
  EXPECT_NE(result.out.find(" [ ⚠  Warning ]  Could not start worker "), std::string::npos)
      << "the limit was reached: " << result.out.substr(0, 3000);
  EXPECT_NE(result.out.find(kNoErrors), std::string::npos) << result.out.substr(0, 3000);
  expectEverythingDone(takeCensus(tree, kGzip), tree);
}

TEST(DataSafety, FilesThatCannotBeRemovedAreReportedAndKept) {
  struct Case {
    const char* attribute;
    int mark;
  };
  for (const Case c : {Case{"immutable", FS_IMMUTABLE_FL}, Case{"append-only", FS_APPEND_FL}}) {
    SCOPED_TRACE(c.attribute);
    Sandbox box;
    Tree tree(box.logs());
    tree.file("a-stuck.log", logText(5000, 1), 5 * kDay, Fate::compress);
    tree.file("b-stuck.log.gz", binaryBytes(500), 400 * kDay, Fate::remove);
    layManyFiles(tree, "c-next-", 4, 5000, 5 * kDay);
    MarkedFiles stuck(c.mark);
    if (!stuck.add(box.logs() / "a-stuck.log") || !stuck.add(box.logs() / "b-stuck.log.gz")) {
      GTEST_SKIP() << "the file system cannot mark files " << c.attribute;
    }
    const RunResult result = box.run(runArgs(box, kGzip, 6));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string logs = box.logs().string() + "/";
    const std::string cannot = std::string(" cannot be removed: the file is ") + c.attribute;
    std::vector<std::string> errors;
    for (const std::string& line : linesWith(result.out, kErrorLine)) errors.push_back(line.substr(kErrorLine.size()));
    std::sort(errors.begin(), errors.end());
    // No retries with waits, no rename aside: the attribute never clears.
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "Error compressing " + logs + "a-stuck.log - Compression succeeded but source removal "
                              "failed: " + logs + "a-stuck.log" + cannot,
                          "Error deleting " + logs + "b-stuck.log.gz - " + logs + "b-stuck.log.gz" + cannot,
                      }));
    const Census census = takeCensus(tree, kGzip);
    EXPECT_TRUE(census.problems.empty()) << census.report();
    EXPECT_EQ(census.copyAndSource, std::vector<std::string>{"a-stuck.log"}) << "the complete copy stays beside it";
    EXPECT_EQ(census.compressed, 4);
    EXPECT_EQ(census.untouched, 1);
    EXPECT_TRUE(census.temporaries.empty());

    // The next run finds the copy beside its source and says why the source
    // stays, without decoding the copy again or taking the copy away.
    const RunResult again = box.run(runArgs(box, kGzip, 6));
    ASSERT_EQ(again.exitCode, 0) << again.err;
    std::vector<std::string> later;
    for (const std::string& line : linesWith(again.out, kErrorLine)) later.push_back(line.substr(kErrorLine.size()));
    std::sort(later.begin(), later.end());
    ASSERT_EQ(later.size(), 2u) << again.out;
    EXPECT_EQ(later[0], "Error compressing " + logs + "a-stuck.log - " + logs + "a-stuck.log" + cannot +
                            " (its compressed copy " + logs + "a-stuck.log.gz is left as it is)");
    const std::string logged = readFile(box.appLog());
    EXPECT_EQ(logged.find("Found a complete copy"), std::string::npos) << "the copy was decoded again";
    EXPECT_EQ(takeCensus(tree, kGzip).copyAndSource, std::vector<std::string>{"a-stuck.log"});
  }
}

// Two runs started together on one directory race for the same files. Each
// file goes to exactly one of them; the other reports it as an error of a
// known kind (the copy exists already, the source changed or is gone). A run
// that finds the other's complete copy published but the source not yet
// removed finishes the job itself, so the other's removal then finds the
// source gone.
TEST(DataSafety, TwoRunsAtOnceLoseNothingAndLeaveNoBrokenArchive) {
  Sandbox box;
  Tree tree(box.logs());
  layManyFiles(tree, "shared-", 40, 200'000, 5 * kDay);
  for (int i = 0; i < 10; ++i) {
    tree.file(fmt::format("old-{:02}.log.gz", i), binaryBytes(1000, static_cast<unsigned>(i)), 400 * kDay,
              Fate::remove);
  }
  RunningProcess first = box.start(runArgs(box, kGzip, 9));
  RunningProcess second = box.start(runArgs(box, kGzip, 9));
  const RunResult a = first.wait();
  const RunResult b = second.wait();
  ASSERT_EQ(a.exitCode, 0) << a.err;
  ASSERT_EQ(b.exitCode, 0) << b.err;

  // The ways a run loses the race for a file to the other run, with every
  // path of the logs directory written as <file>.
  const std::set<std::string> raceErrors = {
      "Error compressing <file> - failed to create output file: <file>: File exists",
      "Error compressing <file> - compression failed: source changed during compression",
      "Error compressing <file> - failed to open source file: <file>: No such file or directory",
      "Error compressing <file> - Compression succeeded but source removal failed: failed to delete and rename "
      "to pending: <file>: No such file or directory",
      "Error compressing <file> - Compression succeeded but source removal failed: <file>: No such file or directory",
      "Error deleting <file> - <file>: No such file or directory",
      "Error getting info for (<file>): <file>: No such file or directory",
  };
  const auto withoutPaths = [prefix = box.logs().string() + "/"](std::string line) {
    for (std::size_t at; (at = line.find(prefix)) != std::string::npos;) {
      line.replace(at, line.find_first_of(" :)", at) - at, "<file>");
    }
    return line;
  };
  std::set<std::string> kinds;
  for (const RunResult* run : {&a, &b}) {
    for (const std::string& line : linesWith(run->out, kErrorLine)) {
      const std::string kind = withoutPaths(line.substr(line.find(kErrorLine) + kErrorLine.size()));
      EXPECT_TRUE(raceErrors.contains(kind)) << "unexpected error: " << line;
      kinds.insert(kind);
    }
  }
  const int done = countOf(a.out, kCompressedLine) + countOf(b.out, kCompressedLine);
  const int deleted = countOf(a.out, kDeletedLine) + countOf(b.out, kDeletedLine);
  EXPECT_EQ(done, tree.count(Fate::compress)) << "each file is compressed by exactly one run";
  EXPECT_EQ(deleted, tree.count(Fate::remove)) << "each file is deleted by exactly one run";
  const Census census = takeCensus(tree, kGzip);
  expectEverythingDone(census, tree);
  EXPECT_TRUE(census.temporaries.empty());
  std::string seen;
  for (const auto& kind : kinds) seen += "\n  " + kind;
  RecordProperty("second_run_errors", seen);
  std::cout << "[   INFO   ] errors reported by the two runs: " << linesWith(a.out, kErrorLine).size() << " + "
            << linesWith(b.out, kErrorLine).size() << seen << "\n";
}

// The interrupt and termination signals during execution: the actions under
// way finish, no new one starts, the summary follows and the exit code is 0;
// or, if an action outlasts the five-second grace, the run is forced out
// with exit code 1 and its partial copy is removed first. Nothing is lost
// either way.
struct SignalCase {
  const char* name;
  int signal;
  bool slowFirstFile;  // a file whose compression outlasts the grace
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class SignalDuringExecution : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalDuringExecution, StopsWithoutLosingData) {
  const SignalCase& c = GetParam();
  Sandbox box;
  Tree tree(box.logs());
  // Walk order is name order, so the slow file is taken first and the other
  // worker prints the first "Compressed" line meanwhile. Random binary
  // digits are deflate's worst case: two MiB take many seconds at level 9.
  if (c.slowFirstFile) {
    std::mt19937 random(99);
    std::string digits(2 * 1024 * 1024, '0');
    for (char& digit : digits) digit = static_cast<char>('0' + (random() & 1));
    tree.file("a-slow.log", digits, 5 * kDay, Fate::compress);
  }
  // More files than the workers can hold in their batches, so the stop
  // finds some never taken.
  constexpr std::uint64_t kFileSize = 512 * 1024;
  layManyFiles(tree, "b-", static_cast<int>(2 * kRunWorkers * (heldPerWorker(kFileSize) + 1)), kFileSize, 5 * kDay);
  RunningProcess run = box.start(runArgs(box, kGzip, 9));
  ASSERT_TRUE(run.waitForText(kCompressedLine)) << run.out() << run.err();
  run.sendSignal(c.signal);
  const RunResult result = run.wait();

  ASSERT_EQ(result.signal, 0) << "the run must end by itself, not by the signal";
  ASSERT_NE(result.out.find(kInterruptedLine), std::string::npos) << result.out;
  const std::string afterStop = result.out.substr(result.out.find(kInterruptedLine));
  // Each worker may finish the actions it holds; the line of the stop goes
  // out just before the request itself, so at most one more each.
  EXPECT_LE(countOf(afterStop, kCompressedLine), kRunWorkers * (heldPerWorker(kFileSize) + 1))
      << "no action starts after the stop";
  const Census census = takeCensus(tree, kGzip);
  EXPECT_TRUE(census.problems.empty()) << census.report();
  EXPECT_TRUE(census.temporaries.empty()) << census.temporaries.front();
  EXPECT_TRUE(census.copyAndSource.empty());
  EXPECT_EQ(census.compressed, countOf(result.out, kCompressedLine));

  // Which end the run took depends on whether the actions under way finished
  // within the grace; each end must look as designed.
  if (result.exitCode == 1) {
    EXPECT_NE(result.err.find(kForcedExitLine), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find(" [ ✔  Summary ]"), std::string::npos);
    EXPECT_TRUE(fs::exists(box.pidFile())) << "a forced exit runs no clean-up";
  } else {
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find(kNoErrors), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find(kForcedExitLine), std::string::npos);
    EXPECT_FALSE(fs::exists(box.pidFile()));
    // The summary says the run was stopped and how much of the plan it left.
    const int planned = tree.count(Fate::compress);
    const std::string stoppedLine =
        fmt::format(" [ ⚠  Stopped ]  The run was stopped: {} of {} planned actions were not taken",
                    planned - census.compressed, planned);
    EXPECT_NE(result.out.find(stoppedLine), std::string::npos) << result.out;
    EXPECT_NE(readFile(box.appLog()).find(stoppedLine.substr(stoppedLine.find("The run"))), std::string::npos);
    // Only a slow file that was done within the grace lets the run end so.
    if (c.slowFirstFile) {
      EXPECT_TRUE(fs::exists(box.logs() / "a-slow.log.gz"));
    }
  }
  std::cout << "[   INFO   ] " << c.name << ": exit code " << result.exitCode << ", " << census.compressed
            << " of " << tree.count(Fate::compress) << " files compressed\n";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringExecution,
                         ::testing::Values(SignalCase{"interrupt", SIGINT, false},
                                           SignalCase{"termination", SIGTERM, false},
                                           SignalCase{"hangup", SIGHUP, false},
                                           SignalCase{"interrupt_forced_out", SIGINT, true},
                                           SignalCase{"termination_forced_out", SIGTERM, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A signal during the one-second pause after the configuration report: the
// scan still runs, nothing is dispatched, the run ends normally.
//
// The program is held still (SIGSTOP) as soon as its report shows. While
// its log has no banner it has not left the pause, so the signal queued
// then is one the pause receives; the program is let go after it. A run
// that got past the pause before it was held says nothing of the pause
// and is started again, so the test never depends on the machine's pace.
TEST(DataSafety, SignalDuringThePauseCarriesOutNoAction) {
  // Each attempt has a sandbox of its own: a run killed past its pause
  // may have changed its tree.
  std::unique_ptr<Sandbox> box;
  std::unique_ptr<Tree> tree;
  std::optional<RunResult> caught;
  for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
    box = std::make_unique<Sandbox>();
    tree = std::make_unique<Tree>(box->logs());
    layMixedTree(*tree);
    RunningProcess run = box->start(runArgs(*box, kGzip, 6));
    ASSERT_TRUE(run.waitForText("Merge rule: ")) << run.out();
    run.sendSignal(SIGSTOP);
    int status = 0;
    ASSERT_EQ(::waitpid(run.pid(), &status, WUNTRACED), run.pid());
    ASSERT_TRUE(WIFSTOPPED(status));
    const bool inThePause = !fs::exists(box->appLog()) ||
                            readFile(box->appLog()).find("Starting Tez log rotation utility") == std::string::npos;
    run.sendSignal(inThePause ? SIGINT : SIGKILL);
    run.sendSignal(SIGCONT);
    RunResult result = run.wait();
    if (inThePause) caught = std::move(result);
  }
  ASSERT_TRUE(caught.has_value()) << "no run was held inside its pause";
  const RunResult& result = *caught;
  const std::string log = readFile(box->appLog());
  ASSERT_NE(log.find("[Interrupted]  Program terminated by user/signal"), std::string::npos) << log;
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find(kInterruptedLine), std::string::npos);
  EXPECT_NE(result.out.find(fmt::format("Total files to process: {}", tree->count(Fate::compress) +
                                                                     tree->count(Fate::remove))),
            std::string::npos)
      << "the scan still runs" << result.out;
  EXPECT_NE(result.out.find(kNoErrors), std::string::npos) << result.out;
  EXPECT_EQ(countOf(result.out, kCompressedLine) + countOf(result.out, kDeletedLine), 0);
  const Census census = takeCensus(*tree, kGzip);
  EXPECT_TRUE(census.problems.empty()) << census.report();
  EXPECT_EQ(census.untouched, tree->count(Fate::compress) + tree->count(Fate::remove));
  EXPECT_TRUE(census.temporaries.empty());
  EXPECT_FALSE(fs::exists(box->pidFile()));
}

// A run killed outright leaves at most the hidden temporary files of the
// copies each worker holds; the next run finishes the job around them. A
// kill that lands after a batch's copies were published and before their
// sources were removed leaves both, for at most the copies of one batch a
// worker: the next run recognises each complete copy, keeps it and removes
// the source.
TEST(DataSafety, KilledRunIsFinishedByTheNextRun) {
  Sandbox box;
  Tree tree(box.logs());
  // More files than one batch of each worker, so the kill lands while a
  // batch is being written.
  constexpr std::uint64_t kFileSize = 256 * 1024;
  layManyFiles(tree, "k-", static_cast<int>(kRunWorkers * heldPerWorker(kFileSize) + 8), kFileSize, 5 * kDay);
  tree.file("old.log.zst", binaryBytes(1000), 400 * kDay, Fate::remove);
  tree.file("young.log", logText(1000), 1h, Fate::keep);
  RunningProcess killed = box.start(runArgs(box, kZstd, 12));
  ASSERT_TRUE(killed.waitForText(kCompressedLine)) << killed.out() << killed.err();
  killed.sendSignal(SIGKILL);
  const RunResult dead = killed.wait();
  ASSERT_EQ(dead.signal, SIGKILL);

  const Census afterKill = takeCensus(tree, kZstd);
  EXPECT_TRUE(afterKill.problems.empty()) << afterKill.report();
  EXPECT_LE(afterKill.temporaries.size(), kRunWorkers * heldPerWorker(kFileSize));
  EXPECT_LE(afterKill.copyAndSource.size() + afterKill.aside.size(), kRunWorkers * heldPerWorker(kFileSize));
  std::cout << "[   INFO   ] the killed run left " << afterKill.compressed << " files compressed, "
            << afterKill.copyAndSource.size() << " copies beside their source, " << afterKill.aside.size()
            << " sources under the name of their unfinished removal and " << afterKill.temporaries.size()
            << " temporary files\n";
  const std::string killedPid = "." + std::to_string(killed.pid()) + ".";
  for (const auto& name : afterKill.temporaries) EXPECT_NE(name.find(killedPid), std::string::npos) << name;
  // The kill rarely lands between a publish and its removal; one such file
  // is also laid out by hand: a compressed file's source is put back with
  // its bytes and time (the copy carries the source's time).
  std::vector<std::string> besideSource = afterKill.copyAndSource;
  std::set<std::string> putAside;  // sources under the name of their unfinished removal
  for (const auto& rel : afterKill.aside) {
    putAside.insert((fs::path(rel).parent_path() / parseAsideName(fs::path(rel).filename().string())->original).generic_string());
  }
  for (const auto& [rel, original] : tree.originals()) {
    const fs::path source = box.logs() / rel;
    const fs::path copy = box.logs() / (rel + kZstd.suffix);
    if (original.fate != Fate::compress || fs::exists(source) || !fs::exists(copy) || putAside.contains(rel)) continue;
    writeFile(source, original.bytes);
    struct stat copyStat{};
    ASSERT_EQ(::stat(copy.c_str(), &copyStat), 0);
    const timespec times[2] = {copyStat.st_mtim, copyStat.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    besideSource.push_back(rel);
    break;
  }
  ASSERT_GT(besideSource.size(), afterKill.copyAndSource.size()) << "the killed run compressed a file";
  std::map<std::string, std::string> leftCopies;  // the copies beside their source, as they were left
  for (const auto& rel : besideSource) leftCopies[rel] = readFile(box.logs() / (rel + kZstd.suffix));

  // Another level: a copy left by the killed run is recognised by content.
  const RunResult next = box.run(runArgs(box, kZstd, 3));
  ASSERT_EQ(next.exitCode, 0) << next.err;
  EXPECT_NE(next.out.find(kNoErrors), std::string::npos) << next.out;
  EXPECT_TRUE(linesWith(next.out, kErrorLine).empty()) << next.out;
  const Census census = takeCensus(tree, kZstd);
  expectEverythingDone(census, tree);
  const std::string log = readFile(box.appLog());
  for (const auto& [rel, copy] : leftCopies) {
    const fs::path output = box.logs() / (rel + kZstd.suffix);
    EXPECT_TRUE(readFile(output) == copy) << "the copy left by the kill is kept as it was: " << rel;
    EXPECT_NE(log.find("Found a complete copy from an earlier run: " + output.string() + "; finishing it"),
              std::string::npos)
        << log;
  }
  // The killed run's temporaries are its own leftovers: the next run
  // removes them and says so. A source whose removal it did not finish is
  // put back under its name and finished like one beside its copy.
  EXPECT_TRUE(census.temporaries.empty()) << census.report();
  EXPECT_TRUE(census.aside.empty()) << census.report();
  for (const auto& rel : afterKill.aside) {
    const std::string own = (box.logs() / fs::path(rel).parent_path() / parseAsideName(fs::path(rel).filename().string())->original).string();
    EXPECT_NE(log.find("Put back a file an earlier run was removing: " + own), std::string::npos) << log;
  }
  for (const auto& name : afterKill.temporaries) {
    EXPECT_NE(next.out.find("Removed stale temporary file: "), std::string::npos) << next.out;
    EXPECT_NE(log.find(name), std::string::npos) << name;
  }
}

// A program that keeps its log open for writing (a daemon that logs
// rarely) must never find its file compressed or deleted under it: its next
// lines would go into a removed file. The run leaves such files alone and
// names each; a file open only for reading (a `tail -f`) is handled as any.
TEST(DataSafety, FilesHeldOpenForWritingAreNeitherCompressedNorDeleted) {
  Sandbox box;
  Tree tree(box.logs());
  tree.file("daemon.log", logText(3000, 1), 10 * kDay, Fate::keep);
  tree.file("archive/daemon.log.gz", binaryBytes(500, 2), 400 * kDay, Fate::keep);
  tree.file("followed.log", logText(2000, 3), 10 * kDay, Fate::compress);
  tree.file("quiet.log", logText(2000, 4), 10 * kDay, Fate::compress);
  tree.file("archive/old.gz", binaryBytes(500, 5), 400 * kDay, Fate::remove);
  const int daemon = ::open((box.logs() / "daemon.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const int archiver = ::open((box.logs() / "archive/daemon.log.gz").c_str(), O_RDWR | O_CLOEXEC);
  const int reader = ::open((box.logs() / "followed.log").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(daemon, 0);
  ASSERT_GE(archiver, 0);
  ASSERT_GE(reader, 0);
  const fs::path json = box.work() / "run.json";
  std::vector<std::string> args = runArgs(box, kGzip, 6);
  args.push_back("--ReportJson=" + json.string());
  const RunResult result = box.run(args);
  ::close(archiver);
  ::close(reader);

  EXPECT_EQ(result.exitCode, 0) << result.err;
  const Census census = takeCensus(tree, kGzip);
  EXPECT_TRUE(census.problems.empty()) << census.report();
  EXPECT_EQ(census.compressed, 2);
  EXPECT_EQ(census.removed, 1);
  for (const char* held : {"daemon.log", "archive/daemon.log.gz"}) {
    const std::string named = (box.logs() / held).string() + ": open for writing by another program";
    EXPECT_EQ(countOf(result.out, named), 1) << result.out;
  }
  EXPECT_NE(result.out.find(" [ ✖  Summary ]  2 errors occurred"), std::string::npos) << result.out;
  const auto report = nlohmann::json::parse(readFile(json));
  EXPECT_EQ(report["counts"]["failed"]["files"], 2);
  ASSERT_EQ(report["failures"].size(), 2u);
  for (const auto& failure : report["failures"]) {
    EXPECT_NE(failure["cause"].get<std::string>().find("open for writing by another program"), std::string::npos);
  }
  // The daemon's next line lands in its file, as it always did.
  ASSERT_EQ(::write(daemon, "after the run\n", 14), 14);
  ::close(daemon);
  EXPECT_EQ(readFile(box.logs() / "daemon.log"), logText(3000, 1) + "after the run\n");
}

// A writer that opens the file while its copy is being made: the copy is
// dropped, the source stays with every byte, and the writer, held back for
// a moment at most, goes on writing into it.
TEST(DataSafety, AWriterOpeningDuringTheCopyKeepsItsSourceAndGetsNoCopy) {
  Sandbox box;
  Tree tree(box.logs());
  // Big enough that the copy (gzip at its slowest) is still being made when
  // the writer comes.
  const std::string bytes = binaryBytes(64 * 1024 * 1024, 9);
  tree.file("busy.log", bytes, 10 * kDay, Fate::keep);
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, box.logs().c_str(), IN_CREATE), 0);
  std::vector<std::string> args = runArgs(box, kGzip, 9);
  args.back() = "--WorkerCount=1";
  RunningProcess run = box.start(args);
  // The hidden temporary file appears when the copy begins.
  bool copying = false;
  while (!copying) {
    alignas(inotify_event) char events[4096];
    const ssize_t n = ::read(watch, events, sizeof events);
    ASSERT_GT(n, 0);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      copying = copying || (event->len > 0 && isHiddenTemporary(event->name));
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  // Opened, and written to only once the run has ended: its line must
  // land in the file it opened, still there under its name.
  const int writer = ::open((box.logs() / "busy.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const RunResult result = run.wait();
  ASSERT_EQ(::write(writer, "written after the run\n", 22), 22);
  ::close(writer);

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readFile(box.logs() / "busy.log"), bytes + "written after the run\n");
  EXPECT_FALSE(fs::exists(box.logs() / "busy.log.gz"));
  const std::string shown = (box.logs() / "busy.log").string();
  EXPECT_NE(result.out.find("Error compressing " + shown + " - compression failed: " + shown +
                            ": open for writing by another program"),
            std::string::npos)
      << result.out;
  for (const auto& entry : fs::directory_iterator(box.logs())) {
    EXPECT_FALSE(isHiddenTemporary(entry.path().filename().string())) << entry.path();
  }
}

// Temporaries of a run that died (a power cut after the copy was written,
// before it was published): a complete copy whose source is gone is the
// only copy of those bytes and is published under its name; a cut one, or
// one whose name is taken, stays and is reported; an excluded one is never
// touched; one whose source is still there is removed.
TEST(DataSafety, OrphanedCopiesAreRecoveredOrKeptNeverRemoved) {
  Sandbox box;
  const std::string bytes = logText(300'000, 11);
  std::string copy;
  {
    writeFile(box.work() / "made.log", bytes);
    ASSERT_TRUE(compress::findCompressor("gzip")->Compress((box.work() / "made.log").string(), 6, platform::realFileSystem()));
    copy = readFile(box.work() / "made.log.gz");
  }
  const auto temporary = [](const std::string& output) { return "." + output + ".4999999.0123456789ab.tmp"; };
  const fs::path logs = box.logs();
  writeFile(logs / temporary("orphan.log.gz"), copy);
  writeFile(logs / temporary("cut.log.gz"), copy.substr(0, copy.size() - 8));
  writeFile(logs / temporary("taken.log.gz"), copy);
  writeFile(logs / "taken.log.gz", "another archive");
  writeFile(logs / "hold" / temporary("held.log.gz"), copy.substr(0, 100));
  writeFile(logs / temporary("redundant.log.gz"), copy.substr(0, 100));
  writeFile(logs / "redundant.log", "its source, still young");

  std::vector<std::string> args = runArgs(box, kGzip, 6);
  args.push_back("--ExcludePatterns=hold/**");
  const RunResult result = box.run(args);
  ASSERT_EQ(result.exitCode, 0) << result.err;

  EXPECT_EQ(readFile(logs / "orphan.log.gz"), copy);
  EXPECT_FALSE(fs::exists(logs / temporary("orphan.log.gz")));
  EXPECT_NE(result.out.find("Recovered compressed copy: " + (logs / "orphan.log.gz").string()), std::string::npos)
      << result.out;
  EXPECT_NE(readFile(box.appLog()).find("Recovered compressed copy: " + (logs / "orphan.log.gz").string()),
            std::string::npos);
  EXPECT_EQ(readFile(logs / temporary("cut.log.gz")), copy.substr(0, copy.size() - 8));
  EXPECT_FALSE(fs::exists(logs / "cut.log.gz"));
  EXPECT_NE(result.out.find((logs / temporary("cut.log.gz")).string() + " left in place - not a complete copy"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(readFile(logs / temporary("taken.log.gz")), copy);
  EXPECT_EQ(readFile(logs / "taken.log.gz"), "another archive");
  EXPECT_NE(result.out.find((logs / temporary("taken.log.gz")).string() + " left in place - a complete copy, but " +
                            (logs / "taken.log.gz").string() + " is taken"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(readFile(logs / "hold" / temporary("held.log.gz")), copy.substr(0, 100));
  EXPECT_EQ(result.out.find("held.log.gz"), std::string::npos) << result.out;
  EXPECT_FALSE(fs::exists(logs / temporary("redundant.log.gz")));
  EXPECT_EQ(readFile(logs / "redundant.log"), "its source, still young");

  // The recovered copy counts as the archive it is; the rest waits.
  const RunResult again = box.run(args);
  EXPECT_EQ(again.out.find("Recovered compressed copy"), std::string::npos) << again.out;
  EXPECT_TRUE(fs::exists(logs / temporary("cut.log.gz")));
}

// Files a killed run was removing, hidden under its private names: a dry
// run renames none; a run puts back only those whose own name is free and
// that no pattern excludes (the pattern of every hidden name leaves them
// all, a folder's pattern those in it), and names each one it leaves.
TEST(DataSafety, FilesAKilledRunWasRemovingGoBackOnlyWhereNothingForbidsIt) {
  const auto hidden = [](const std::string& name) { return "." + name + ".4999999.0123456789abcdef.deleting"; };
  struct Case {
    const char* pattern;
    std::vector<std::string> back;  // put back; the rest stay hidden
  };
  const Case cases[] = {
      {"legal-hold/**", {"a.log"}},
      {"**/.*", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Sandbox box;
    const fs::path logs = box.logs();
    writeFile(logs / hidden("a.log"), "a, being removed");
    writeFile(logs / "legal-hold" / hidden("case-17.gz"), "evidence");
    writeFile(logs / hidden("taken.log"), "older bytes");
    writeFile(logs / "taken.log", "a new file under the name");
    std::vector<std::string> args = runArgs(box, kGzip, 6);
    args.push_back("--ExcludePatterns=" + std::string(c.pattern));

    std::vector<std::string> dry = args;
    dry.insert(dry.begin(), "-t");
    const RunResult listed = box.run(dry);
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    for (const std::string name : {"a.log", "legal-hold/case-17.gz", "taken.log"}) {
      const fs::path file = logs / name;
      EXPECT_TRUE(fs::exists(file.parent_path() / hidden(file.filename().string()))) << "a dry run renames nothing";
    }
    EXPECT_FALSE(fs::exists(logs / "a.log"));
    EXPECT_EQ(linesHolding(listed.out, "Would put back a file an earlier run was removing: " + (logs / "a.log").string())
                  .size(),
              c.back.empty() ? 0u : 1u)
        << listed.out;
    fs::remove(box.appLog());  // the run's own lines, below

    const RunResult result = box.run(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string log = readFile(box.appLog());
    for (const std::string name : {"a.log", "legal-hold/case-17.gz"}) {
      SCOPED_TRACE(name);
      const fs::path file = logs / name;
      const fs::path aside = file.parent_path() / hidden(file.filename().string());
      const bool back = std::ranges::find(c.back, name) != c.back.end();
      EXPECT_EQ(fs::exists(file), back);
      EXPECT_EQ(fs::exists(aside), !back);
      const std::string told = back ? "Put back a file an earlier run was removing: " + file.string()
                                    : "A file an earlier run was removing is kept as " + aside.string() +
                                          ": it matches " + c.pattern;
      EXPECT_EQ(linesHolding(log, told).size(), 1u) << log;
    }
    EXPECT_EQ(readFile(logs / "taken.log"), "a new file under the name");
    EXPECT_EQ(readFile(logs / hidden("taken.log")), "older bytes");
    if (std::string_view(c.pattern) != "**/.*") {
      EXPECT_EQ(linesHolding(result.out, "A file an earlier run was removing is kept as " +
                                             (logs / hidden("taken.log")).string() + ": its name is taken")
                    .size(),
                1u)
          << result.out;
    }
  }
}

// A thousand files put back at once: every line reaches the log file, none
// falls back to standard error.
TEST(DataSafety, EveryPutBackIsInTheLog) {
  constexpr int kFiles = 1000;
  Sandbox box;
  for (int i = 0; i < kFiles; ++i) {
    writeFile(box.logs() / fmt::format(".f{:04}.log.4999999.0123456789abcdef.deleting", i), "x");
  }
  const RunResult result = box.run({"--LogsDir=" + box.logs().string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err.find("Fallback"), std::string::npos) << result.err.substr(0, 2000);
  const std::string log = readFile(box.appLog());
  EXPECT_EQ(linesHolding(log, "Put back a file an earlier run was removing: ").size(), std::size_t{kFiles});
  for (int i = 0; i < kFiles; ++i) EXPECT_TRUE(fs::exists(box.logs() / fmt::format("f{:04}.log", i))) << i;
}

// The number of actions of the large-plan test: TEZ_LARGE_PLAN_FILES, else
// 10,000 (about 40 s here, most of it creating and removing files; the full
// figure of 50,000 takes about 200 s).
int largePlanFiles() {
  const char* value = std::getenv("TEZ_LARGE_PLAN_FILES");
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : 10'000;
}

// A longer test: a plan of many actions over tiny files, four in five
// compressed and one in five deleted, with two workers and gzip level 1.
TEST(DataSafetyLonger, LargePlanOverTinyFiles) {
  const int files = largePlanFiles();
  Sandbox box;
  Tree tree(box.logs());
  for (int i = 0; i < files; ++i) {
    const std::string dir = fmt::format("d{:03}/", i / 1000);
    if (i % 5 == 4) {
      tree.file(fmt::format("{}archive-{:05}.log.gz", dir, i), fmt::format("archive {}\n", i), 400 * kDay,
                Fate::remove);
    } else {
      tree.file(fmt::format("{}file-{:05}.log", dir, i), fmt::format("line of file {}\n", i), 3 * kDay,
                Fate::compress);
    }
  }
  std::vector<std::string> args = runArgs(box, kGzip, 1);
  args.erase(args.begin());  // not verbose: 50,000 lines of console output help nobody
  const RunResult result = box.run(args);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find(fmt::format("Total files to process: {},", files)), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(kNoErrors), std::string::npos) << result.out;
  const Census census = takeCensus(tree, kGzip);
  expectEverythingDone(census, tree);
  EXPECT_TRUE(census.temporaries.empty());
  std::cout << "[   INFO   ] plan of " << files << " actions\n";
}

}  // namespace
}  // namespace tez::testing
