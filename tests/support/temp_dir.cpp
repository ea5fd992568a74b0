// SPDX-License-Identifier: Apache-2.0
#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

namespace tez::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both fall back to /tmp. mkdtemp overwrites the X's in place, so
  // path_ is taken from the pattern only after the call.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tez-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors land in ec and are dropped, as a destructor must not throw.
  std::error_code ec;
  // Tests may leave read-only folders behind; give write access back first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so the second test keeps the change away from a link's target
    // outside this tree. Access is granted while the iterator stands on the folder, before
    // increment steps into it.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

void setFileTime(const std::filesystem::path& file, std::chrono::nanoseconds sinceEpoch) {
  const auto count = sinceEpoch.count();
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(count / 1'000'000'000);
  times[0].tv_nsec = static_cast<long>(count % 1'000'000'000);
  // Division truncates toward zero, but tv_nsec must not be negative. For -1.5 s the parts are -1
  // and -500,000,000, which become -2 s and 500,000,000 ns.
  if (times[0].tv_nsec < 0) {
    times[0].tv_nsec += 1'000'000'000;
    times[0].tv_sec -= 1;
  }
  times[1] = times[0];
  if (utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("utimensat failed for " + file.string());
  }
}

void setAge(const std::filesystem::path& file, std::chrono::nanoseconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  setFileTime(file, std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()));
}

}  // namespace tez::testing
