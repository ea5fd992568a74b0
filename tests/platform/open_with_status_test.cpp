// SPDX-License-Identifier: Apache-2.0
// A file opened together with its status: the same refusals as a plain
// open (a link, a FIFO that must never block, a folder, a missing name),
// the status of the very file opened, and a descriptor that reads with
// blocking reads only when asked for reading. The machine's own way and
// the two-call default of any other file system agree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "support/forwarding_file_system.h"
#include "support/temp_dir.h"

namespace tez::platform {
namespace {

using testing::TempDir;

TEST(OpenRegularWithStatus, RefusesWhatPlainOpenRefusesAndTellsTheFileOpened) {
  TempDir dir;
  testing::writeFile(dir / "app.log", "line one\nline two\n");
  std::filesystem::create_symlink("app.log", dir / "link.log");
  ASSERT_EQ(::mkfifo((dir / "pipe.log").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.log");
  struct Case {
    const char* name;
    int refusal;  // 0: opened
  };
  const Case cases[] = {
      {"app.log", 0}, {"link.log", ELOOP}, {"pipe.log", EINVAL}, {"folder.log", EINVAL}, {"gone.log", ENOENT},
  };
  testing::ForwardingFileSystem twoCalls;
  for (FileSystem* fs : {&realFileSystem(), static_cast<FileSystem*>(&twoCalls)}) {
    const auto folder = fs->openDirectoryFollowingLinks(dir.path().string());
    ASSERT_TRUE(folder);
    for (const Case& c : cases) {
      for (const bool forReading : {true, false}) {
        SCOPED_TRACE(std::string(fs == &twoCalls ? "default, " : "machine's, ") + c.name +
                     (forReading ? ", for reading" : ", for a check"));
        const Place at(*folder, c.name);
        const auto opened = fs->openRegularWithStatus(at, forReading);
        if (c.refusal != 0) {
          ASSERT_FALSE(opened);
          EXPECT_EQ(opened.error(), c.refusal);
          continue;
        }
        ASSERT_TRUE(opened);
        ASSERT_TRUE(opened->status);
        const auto named = fs->lstat(at);
        ASSERT_TRUE(named);
        EXPECT_TRUE(sameFile(*named, *opened->status));
        EXPECT_EQ(opened->status->kind, FileKind::regular);
        const int flags = ::fcntl(opened->fd, F_GETFL);
        // The default keeps the plain open's blocking reads either way.
        if (forReading || fs == &twoCalls) {
          EXPECT_EQ(flags & O_NONBLOCK, 0);
        }
        char text[64] = {};
        EXPECT_EQ(::read(opened->fd, text, sizeof text), 18);
        EXPECT_EQ(std::string(text), "line one\nline two\n");
        EXPECT_TRUE(fs->close(opened->fd));
      }
    }
  }
}

}  // namespace
}  // namespace tez::platform
