#include "base/remove.h"

#include <thread>

namespace tez {
namespace {

constexpr std::uint32_t kOwnerWrite = 0200;

// One try: a plain removal, and when that fails on a file whose owner write
// bit is clear, the bit is added and the removal tried once more.
platform::SysStatus removeOnce(const std::string& path, platform::FileSystem& fs) {
  platform::SysStatus removed = fs.unlink(path);
  if (removed) return removed;
  const auto status = fs.lstat(path);
  if (!status || status->kind != platform::FileKind::regular || (status->permissions & kOwnerWrite) != 0) {
    return removed;
  }
  if (!fs.chmod(path, status->permissions | kOwnerWrite)) return removed;
  return fs.unlink(path);
}

}  // namespace

Status removeFileRobust(const std::string& path) {
  return removeFileRobust(path, platform::realFileSystem(), RemoveRetryPolicy{});
}

Status removeFileRobust(const std::string& path, platform::FileSystem& fs, const RemoveRetryPolicy& policy) {
  std::chrono::milliseconds wait = policy.firstWait;
  for (int attempt = 0; attempt < policy.tries; ++attempt) {
    if (removeOnce(path, fs)) return {};
    if (policy.sleep) {
      policy.sleep(wait);
    } else {
      std::this_thread::sleep_for(wait);
    }
    if (wait < policy.doubleWhileBelow) wait *= 2;
  }
  const std::string pending = path + ".pending-delete";
  const platform::SysStatus renamed = fs.rename(path, pending);
  if (renamed) return {};
  return fail(Error::wrap("failed to delete and rename to pending: ", Error::fromErrno(path, renamed.error())));
}

Status setHidden(const std::string& path) {
  const auto status = platform::realFileSystem().lstat(path);
  if (!status) return fail(Error::fromErrno(path, status.error()));
  return {};
}

Status removeReadOnly(const std::string& path) { return removeReadOnly(path, platform::realFileSystem()); }

Status removeReadOnly(const std::string& path, platform::FileSystem& fs) {
  const auto status = fs.lstat(path);
  if (!status || status->kind == platform::FileKind::symlink) return {};
  if ((status->permissions & kOwnerWrite) != 0) return {};
  const platform::SysStatus changed = fs.chmod(path, status->permissions | kOwnerWrite);
  if (!changed) return fail(Error::fromErrno(path, changed.error()));
  return {};
}

}  // namespace tez
