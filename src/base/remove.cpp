#include "base/remove.h"

#include <cerrno>
#include <thread>

namespace tez {
namespace {

constexpr std::uint32_t kOwnerWrite = 0200;

}  // namespace

platform::SysStatus removeOnce(const platform::Place& at, platform::FileSystem& fs) {
  platform::SysStatus removed = fs.unlink(at);
  if (removed) return removed;
  const auto status = fs.lstat(at);
  if (!status || status->kind != platform::FileKind::regular || (status->permissions & kOwnerWrite) != 0) {
    return removed;
  }
  if (!fs.chmod(at, status->permissions | kOwnerWrite)) return removed;
  removed = fs.unlink(at);
  // A file that stays keeps its read-only mark.
  if (!removed) (void)fs.chmod(at, status->permissions);
  return removed;
}

Status removeFileRobust(const std::string& path) {
  return removeFileRobust(path, platform::realFileSystem(), RemoveRetryPolicy{});
}

Status removeFileRobust(const std::string& path, platform::FileSystem& fs, const RemoveRetryPolicy& policy) {
  return removeFileRobust(platform::Place(path), path, fs, policy, nullptr);
}

Status removeFileRobust(const platform::Place& at, std::string_view shown, platform::FileSystem& fs,
                        const RemoveRetryPolicy& policy, const platform::FileStatus* expected) {
  // Checked before every try, so a file put in its place meanwhile is kept.
  const auto stillExpected = [&]() -> Status {
    if (expected == nullptr) return {};
    const auto now = fs.lstat(at);
    if (!now && now.error() == ENOENT) return fail(Error::fromErrno(shown, ENOENT));
    if (!now || !platform::sameFile(*expected, *now)) return fail(std::string(kChangedSinceScan));
    return {};
  };
  std::chrono::milliseconds wait = policy.firstWait;
  for (int attempt = 0; attempt < policy.tries; ++attempt) {
    if (Status same = stillExpected(); !same) return same;
    if (removeOnce(at, fs)) return {};
    fs.sleepFor(wait);
    if (wait < policy.doubleWhileBelow) wait *= 2;
  }
  if (Status same = stillExpected(); !same) return same;
  const platform::SysStatus renamed = fs.rename(at, at.sibling(at.name + ".pending-delete"));
  if (renamed) return {};
  return fail(Error::wrap("failed to delete and rename to pending: ", Error::fromErrno(shown, renamed.error())));
}

std::vector<Status> removeTogether(std::span<const platform::Place> places,
                                   std::span<const platform::FileStatus> expected, platform::FileSystem& fs,
                                   const std::function<Status(std::size_t)>& alone) {
  const std::vector<platform::SysStatus> removed = fs.unlinkAll(places, [&](std::size_t i) {
    const auto now = fs.lstat(places[i]);
    return now && platform::sameFile(expected[i], *now);
  });
  std::vector<Status> results;
  results.reserve(places.size());
  for (std::size_t i = 0; i < places.size(); ++i) results.push_back(removed[i] ? Status{} : alone(i));
  return results;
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
