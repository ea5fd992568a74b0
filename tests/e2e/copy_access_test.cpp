// SPDX-License-Identifier: Apache-2.0
// A whole run as root over a logs folder whose default ACL grants nobody
// everything: each compressed copy that replaces a log grants exactly what
// that log granted, its own ACL and attributes included, and nothing the
// folder would give a new file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/file_access.h"
#include "support/run_binary.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace tez::testing {
namespace {

namespace fs = std::filesystem;
constexpr auto kDay = std::chrono::hours(24);

TEST(CopyAccess, ARunsCopiesGrantWhatTheirLogsGrantedAndNoMore) {
  Sandbox box;
  if (auto why = accessTestsUnsupported(box.logs())) GTEST_SKIP() << *why;
  if (!letOthersReach(box.logs(), box.logs().parent_path())) GTEST_SKIP() << "others cannot reach the logs folder";
  const fs::path secret = box.logs() / "auth.log";
  const fs::path shared = box.logs() / "audit.log";
  for (const fs::path& file : {secret, shared}) {
    writeAged(file, 20000, 10 * kDay);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  }
  ASSERT_FALSE(setAcl({"-m", "u:nobody:r", shared.string()}));
  ASSERT_EQ(::setxattr(shared.c_str(), "user.retention", "legal", 5, 0), 0);
  ASSERT_FALSE(setAcl({"-d", "-m", "u:nobody:rwx", box.logs().string()}));
  const std::string sharedAcl = aclText(shared);
  const std::string secretAcl = aclText(secret);
  ASSERT_FALSE(readableByNobody(secret));
  ASSERT_TRUE(readableByNobody(shared));

  const RunResult run = box.run({"--LogsDir=" + box.logs().string(), "--CompressAfterDays=1", "--DeleteAfterDays=30"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

  const fs::path secretCopy = box.logs() / "auth.log.gz";
  const fs::path sharedCopy = box.logs() / "audit.log.gz";
  ASSERT_TRUE(fs::exists(secretCopy)) << run.out;
  ASSERT_TRUE(fs::exists(sharedCopy)) << run.out;
  EXPECT_FALSE(fs::exists(secret));
  EXPECT_FALSE(fs::exists(shared));
  EXPECT_FALSE(readableByNobody(secretCopy)) << aclText(secretCopy);
  EXPECT_EQ(attributesOf(secretCopy).count("system.posix_acl_access"), 0u);
  EXPECT_EQ(aclText(secretCopy), secretAcl);
  EXPECT_TRUE(readableByNobody(sharedCopy));
  EXPECT_EQ(aclText(sharedCopy), sharedAcl);
  EXPECT_EQ(attributesOf(sharedCopy).at("user.retention"), "legal");
  struct stat st{};
  ASSERT_EQ(::lstat(secretCopy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace tez::testing
