// SPDX-License-Identifier: Apache-2.0
// The writer check of a run that lacks the rights to see every writer: run
// by root with only the capabilities a service sandbox leaves it (no lease
// on another user's file, no reading another user's open descriptors), a
// file that user's program holds open for writing is neither compressed
// nor deleted; the run says it cannot tell, or names the writer where it
// can see it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/run_binary.h"
#include "support/sandbox.h"

namespace tez {
namespace {

namespace fs = std::filesystem;
using testing::RunningProcess;
using testing::RunResult;
using testing::Sandbox;

constexpr std::string_view kErrorLine = " [ ✖  Error   ]  ";
constexpr uid_t kNobody = 65534;
// What a service unit keeps of root's rights: reading, writing and owning
// any file, but no lease on another user's file and no look at another
// user's descriptors.
constexpr const char* kServiceRights = "-all,+dac_override,+dac_read_search,+fowner,+chown";

std::vector<std::string> errorLines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while ((at = out.find(kErrorLine, at)) != std::string::npos) {
    const std::size_t end = out.find('\n', at);
    lines.push_back(out.substr(at + kErrorLine.size(), end - at - kErrorLine.size()));
    at = end;
  }
  return lines;
}

void setAge(const fs::path& file, int days) {
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * days);
  fs::last_write_time(file, when);
}

bool sameInode(const fs::path& a, const fs::path& b) {
  struct stat first{};
  struct stat second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

TEST(WriterCheck, AFileAnotherUserWritesIsKeptWhenTheRunCannotSeeItsWriter) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run with a service's reduced capabilities";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv (util-linux)";
  struct Case {
    const char* name;
    std::string rights;
    // The start of what the run says of each held file; with the right to
    // read others' descriptors the table names the writer.
    bool writerNamed;
  };
  const Case cases[] = {
      {"a service's rights", kServiceRights, false},
      {"with the right to trace other users", std::string(kServiceRights) + ",+sys_ptrace", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const fs::path log = box.logs() / "app.log";
    const fs::path archive = box.logs() / "app.gz";
    const fs::path own = box.logs() / "own.log";
    testing::writeFile(log, "www lines\n");
    testing::writeFile(archive, "an old archive\n");
    testing::writeFile(own, "root's own lines\n");
    ASSERT_EQ(::chown(log.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(archive.c_str(), kNobody, kNobody), 0);
    setAge(log, 5);
    setAge(archive, 400);
    setAge(own, 5);

    // The files are opened first, then the holder becomes the other user
    // and keeps them open for writing, as a daemon that dropped its rights.
    RunningProcess holder({"bash", "-c",
                           "exec 3>>\"$1\" 4>>\"$2\"; exec setpriv --reuid=65534 --regid=65534 --clear-groups "
                           "bash -c 'echo holding; exec sleep 300'",
                           "holder", log.string(), archive.string()},
                          box.options({}));
    ASSERT_TRUE(holder.waitForText("holding\n")) << holder.err();

    std::vector<std::string> argv = {"setpriv", "--bounding-set=" + c.rights, testing::binaryPath().string(),
                                     "-V", "--LogsDir=" + box.logs().string(), "--CompressMethod=gzip",
                                     "--WorkerCount=2"};
    const RunResult result = testing::runProgram(argv, box.options({}));
    ASSERT_EQ(result.signal, 0) << result.err;
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;

    // Both held files stay under their names, the very files the writer
    // holds, and no copy of the log was made.
    const fs::path held = fs::path("/proc") / std::to_string(holder.pid()) / "fd";
    EXPECT_TRUE(sameInode(log, held / "3")) << result.out;
    EXPECT_TRUE(sameInode(archive, held / "4")) << result.out;
    EXPECT_EQ(testing::readFile(log), "www lines\n");
    EXPECT_FALSE(fs::exists(box.logs() / "app.log.gz"));
    // The run's own file was compressed: the run worked, only the held
    // files were refused.
    EXPECT_FALSE(fs::exists(own)) << result.out;
    EXPECT_TRUE(fs::exists(box.logs() / "own.log.gz")) << result.out;

    const std::string why =
        c.writerNamed ? "open for writing by another program (pid " + std::to_string(holder.pid()) + ", sleep)"
                      : std::string("cannot tell whether another program writes it: ");
    const std::vector<std::string> errors = errorLines(result.out);
    ASSERT_EQ(errors.size(), 2u) << result.out;
    for (const fs::path& file : {log, archive}) {
      bool reported = false;
      for (const std::string& line : errors) {
        reported = reported || (line.find(file.string() + ": " + why) != std::string::npos);
      }
      EXPECT_TRUE(reported) << file << " in:\n" << result.out;
    }
  }
}

}  // namespace
}  // namespace tez
