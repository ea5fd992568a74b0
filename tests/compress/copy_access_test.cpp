// SPDX-License-Identifier: Apache-2.0
// Who may read a compressed copy: exactly who could read its source. The
// copy carries the source's owner, group, mode, time, access ACL and
// labels, never the ACL its folder would give a new file; a piece it
// cannot be given keeps it from being published. Real files, ACLs and
// attributes on this machine's volume; reads tried as nobody.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <grp.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "compress/registry.h"
#include "compress_testing.h"
#include "fault_injecting_fs.h"
#include "support/file_access.h"
#include "support/temp_dir.h"

namespace tez::compress {
namespace {

namespace fs = std::filesystem;
using testing::accessTestsUnsupported;
using testing::aclText;
using testing::attributesOf;
using testing::readableByNobody;
using testing::setAcl;
using testing::TempDir;

const char* const kMethods[] = {"gzip", "zstd", "lz4"};
constexpr uid_t kDaemon = 1;
constexpr gid_t kAdm = 4;

void setAttribute(const fs::path& file, const std::string& name, const std::string& value) {
  ASSERT_EQ(::setxattr(file.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << name << ": " << errno;
}

class CopyAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = accessTestsUnsupported(dir.path())) GTEST_SKIP() << *why;
    if (!testing::letOthersReach(dir.path(), dir.path())) GTEST_SKIP() << "others cannot reach " << dir.path();
  }

  // A log of root's, readable by its owner and group only, last changed
  // at a set moment.
  fs::path makeSource(const std::string& name) const {
    const fs::path file = dir / name;
    testing::writeFile(file, testing::logText(5000));
    EXPECT_EQ(::chown(file.c_str(), kDaemon, kAdm), 0);
    EXPECT_EQ(::chmod(file.c_str(), 0640), 0);
    const timespec times[2] = {{1'600'000'000, 5}, {1'650'000'000, 123'456'789}};
    EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    return file;
  }

  // The folder gives every new file an entry for nobody, as in the
  // setting where a copy took it: the copy must not.
  void grantNobodyByDefault() const {
    if (auto refused = setAcl({"-d", "-m", "u:nobody:rwx,g::rwx,o::rwx", dir.path().string()})) FAIL() << *refused;
  }

  TempDir dir;
};

// The copy's owner, group, mode, times, ACL and attributes are the
// source's; of its attributes the trusted.* ones stay behind.
void expectSameAccess(const fs::path& source, const fs::path& copy) {
  struct stat a{};
  struct stat b{};
  ASSERT_EQ(::lstat(source.c_str(), &a), 0);
  ASSERT_EQ(::lstat(copy.c_str(), &b), 0);
  EXPECT_EQ(b.st_uid, a.st_uid);
  EXPECT_EQ(b.st_gid, a.st_gid);
  EXPECT_EQ(fmt::format("{:o}", b.st_mode & 07777), fmt::format("{:o}", a.st_mode & 07777));
  EXPECT_EQ(b.st_mtim.tv_sec, a.st_mtim.tv_sec);
  EXPECT_EQ(b.st_mtim.tv_nsec, a.st_mtim.tv_nsec);
  // getfacl names the file in its output's first lines only; the rest is
  // the entries, which must match one for one.
  EXPECT_EQ(aclText(copy), aclText(source));
  auto expected = attributesOf(source);
  std::erase_if(expected, [](const auto& entry) { return entry.first.starts_with("trusted."); });
  EXPECT_EQ(attributesOf(copy), expected);
}

TEST_F(CopyAccess, TheCopyGrantsExactlyWhatItsSourceGrants) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    bool nobodyReads;
  };
  // Within what one ext4 block holds for all of a file's attributes.
  const std::string large(1000, 'v');
  const Case cases[] = {
      // The temporary takes the folder's default entries; they are taken
      // off again, and the source's group bits never open them.
      {"no ACL, in a folder whose default grants nobody", [](const fs::path&) {}, false},
      {"its own ACL granting nobody",
       [](const fs::path& file) { ASSERT_FALSE(setAcl({"-m", "u:nobody:r,g:adm:r", file.string()})); }, true},
      {"its own ACL whose mask holds nobody back",
       [](const fs::path& file) { ASSERT_FALSE(setAcl({"-m", "u:nobody:rw,m::-", file.string()})); }, false},
      {"user attributes, binary, large and more than one small listing holds",
       [&](const fs::path& file) {
         setAttribute(file, "user.binary", std::string("a\0b\xff", 4));
         setAttribute(file, "user.empty", "");
         setAttribute(file, "user.large", large);
         for (int i = 0; i < 24; ++i) setAttribute(file, fmt::format("user.name-long-enough-{:03}", i), "x");
       },
       false},
      {"a trusted attribute, which is that inode's own and stays behind",
       [](const fs::path& file) { setAttribute(file, "trusted.overlay.origin", "inode-record"); }, false},
  };
  for (const char* method : kMethods) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", method, c.name));
      const fs::path source = makeSource("auth.log");
      c.prepare(source);
      grantNobodyByDefault();
      const auto output = findCompressor(method)->Compress(source.string(), 1, platform::realFileSystem());
      ASSERT_TRUE(output) << output.error().text();
      expectSameAccess(source, *output);
      EXPECT_EQ(readableByNobody(source), c.nobodyReads) << "the case is set up as meant";
      EXPECT_EQ(readableByNobody(*output), c.nobodyReads);
      fs::remove(*output);
      fs::remove(source);
      ASSERT_FALSE(setAcl({"-k", dir.path().string()}));
    }
  }
  // A file the folder made grants nobody: the reads above are decided by
  // each file, not by a folder nobody cannot enter.
  grantNobodyByDefault();
  testing::writeFile(dir / "fresh.log", "x");
  EXPECT_TRUE(readableByNobody(dir / "fresh.log"));
}

TEST_F(CopyAccess, APieceThatCannotBeGivenLeavesNoCopyAndTheSourceAsItWas) {
  struct Case {
    const char* name;
    std::function<void(testing::FaultInjectingFileSystem&)> arm;
    std::string expected;
  };
  const Case cases[] = {
      {"an attribute refused",
       [](testing::FaultInjectingFileSystem& faults) { faults.failAccessPiece = "user.b"; },
       "failed to finalize compression: {}: cannot give the copy the source's attribute user.b: "
       "Operation not permitted"},
      {"the ACL refused",
       [](testing::FaultInjectingFileSystem& faults) {
         faults.failAccessPiece = "system.posix_acl_access";
         faults.failAccessError = ENOSPC;
       },
       "failed to finalize compression: {}: cannot give the copy the source's attribute system.posix_acl_access: "
       "No space left on device"},
      {"the source's attributes unreadable",
       [](testing::FaultInjectingFileSystem& faults) { faults.failReadAccess.error = EIO; },
       "failed to finalize compression: {}: cannot read the source's attributes: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = makeSource("app.log");
    setAttribute(source, "user.a", "1");
    setAttribute(source, "user.b", "2");
    ASSERT_FALSE(setAcl({"-m", "u:nobody:r", source.string()}));
    const std::string content = testing::readFile(source);
    const auto attributes = attributesOf(source);
    testing::FaultInjectingFileSystem faults;
    c.arm(faults);
    const auto output = findCompressor("gzip")->Compress(source.string(), 1, faults);
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().text(), fmt::format(fmt::runtime(c.expected), source.string() + ".gz"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"app.log"}) << "no copy and no temporary";
    EXPECT_EQ(testing::readFile(source), content);
    EXPECT_EQ(attributesOf(source), attributes);
    fs::remove(source);
  }
}

// A folder that gives every new file its own group (set-group-id) makes
// the copy another group's than a file of the user running: what decides
// the change of owner is the copy as it was created, not who runs.
TEST_F(CopyAccess, ACopyInAFolderThatGivesItsGroupTakesTheSourcesGroup) {
  const fs::path source = makeSource("app.log");
  ASSERT_EQ(::chown(source.c_str(), ::geteuid(), ::getegid()), 0);
  ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
  ASSERT_NE(::getegid(), kAdm) << "the folder's group must differ from the run's";
  ASSERT_EQ(::chown(dir.path().c_str(), ::geteuid(), kAdm), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 02755), 0);
  testing::writeFile(dir / "fresh.log", "x");
  struct stat fresh {};
  ASSERT_EQ(::lstat((dir / "fresh.log").c_str(), &fresh), 0);
  ASSERT_EQ(fresh.st_gid, kAdm) << "the folder gives new files its group";
  fs::remove(dir / "fresh.log");
  for (const char* method : kMethods) {
    SCOPED_TRACE(method);
    const auto output = findCompressor(method)->Compress(source.string(), 1, platform::realFileSystem());
    ASSERT_TRUE(output) << output.error().text();
    expectSameAccess(source, *output);
    fs::remove(*output);
  }
}

// A run by a user who may not give the copy the source's group: the group
// the copy has instead gets none of the access meant for the source's.
TEST_F(CopyAccess, ACopyThatCannotTakeTheSourcesGroupGivesItsGroupNothing) {
  // Its own file, so the lease that vouches for no writer is granted; a
  // group it is no member of.
  const fs::path source = makeSource("app.log");
  ASSERT_EQ(::chown(source.c_str(), testing::kNobody, 0), 0);
  ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
  ASSERT_FALSE(setAcl({"-m", "u:daemon:r", source.string()}));
  setAttribute(source, "user.origin", "app");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool dropped =
        ::setgroups(0, nullptr) == 0 && ::setgid(testing::kNobody) == 0 && ::setuid(testing::kNobody) == 0;
    const auto output = dropped ? findCompressor("gzip")->Compress(source.string(), 1, platform::realFileSystem())
                                : Result<std::string>(std::unexpected(Error("could not become nobody")));
    ::_exit(output ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const fs::path copy = source.string() + ".gz";
  struct stat st{};
  ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, testing::kNobody);
  EXPECT_EQ(st.st_gid, testing::kNobody);
  EXPECT_EQ(fmt::format("{:o}", st.st_mode & 07777), "604");
  // The ACL's named entries come along, held back by an empty mask.
  EXPECT_EQ(aclText(copy), "user::rw-\nuser:daemon:r--\ngroup::r--\nmask::---\nother::r--\n\n");
  EXPECT_EQ(attributesOf(copy).count("user.origin"), 1u);
}

}  // namespace
}  // namespace tez::compress
