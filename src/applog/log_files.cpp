// SPDX-License-Identifier: Apache-2.0
#include "applog/log_files.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>

#include "base/remove.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/system.h"

namespace tez::applog {
namespace {

// 32 bits for a file name nobody can guess beforehand.
std::uint32_t randomBits() {
  // Each thread seeds its own generator once, on its first call, so concurrent callers share no
  // state and need no lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<std::uint32_t>(generator());
}

}  // namespace

// Recurses towards the root until a folder exists, then creates on the way back down. With only /a
// present, /a/b/c first makes /a/b and then /a/b/c.
Status makeDirectories(const std::string& dir, std::uint32_t mode, platform::FileSystem& fs) {
  if (dir.empty()) return {};
  const auto isDirectory = [&] {
    const auto status = fs.statFollowingLinks(dir);
    return status && status->kind == platform::FileKind::directory;
  };
  // Links are followed, so a link to a folder counts as an existing folder. A failed stat is not
  // reported here; the creation below fails with the real cause if there is one.
  if (const auto status = fs.statFollowingLinks(dir)) {
    if (status->kind == platform::FileKind::directory) return {};
    return fail(Error::fromErrno(dir, ENOTDIR));
  }
  // The comparison with dir ends the recursion at a root that is its own parent.
  if (const std::string_view parent = path::folderOf(dir); !parent.empty() && parent != dir) {
    if (auto made = makeDirectories(std::string(parent), mode, fs); !made) return made;
  }
  if (const auto made = fs.makeDirectory(dir, mode); !made) {
    // Another process may have created it in the meantime.
    if (made.error() == EEXIST && isDirectory()) return {};
    return fail(Error::fromErrno(dir, made.error()));
  }
  return {};
}

Result<int> createExclusive(const std::string& path, std::uint32_t mode, platform::FileSystem& fs) {
  const auto created = fs.createExclusive(path, mode);
  if (!created) return fail(Error::fromErrno(path, created.error()));
  return *created;
}

Result<CreatedFile> createUnique(const std::string& stem, std::uint32_t mode, platform::FileSystem& fs) {
  // Taken names are skipped; so many taken in a row means something else is wrong.
  constexpr int kTries = 100;
  // Keeps the latest "name taken" error, so giving up after the last try still returns a real
  // cause.
  Error last("");
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // Stem ".app.pid", process 42 and random value 0xbeef give ".app.pid.42.0000beef".
    std::string path = fmt::format("{}.{}.{:08x}", stem, platform::processId(), randomBits());
    Result<int> created = createExclusive(path, mode, fs);
    if (created) return CreatedFile{*created, std::move(path)};
    // Only a taken name is worth another random part; a missing folder or a denied write would
    // fail the same way under each name.
    if (created.error().sysErrno() != EEXIST) return fail(created.error());
    last = created.error();
  }
  return fail(last);
}

void removeIfStillOurs(const std::string& path, int fd, platform::FileSystem& fs) {
  // Callers must still hold fd open: an open file keeps its inode number from being reused, so an
  // equal device and inode pair means the same file.
  const auto ours = fs.fstat(fd);
  const auto now = fs.lstat(path);
  if (ours && now && ours->device == now->device && ours->inode == now->inode) (void)fs.unlink(path);
}

Status replaceWithNewFile(const std::string& path, std::string_view bytes, std::uint32_t mode,
                          platform::FileSystem& fs) {
  // Looked at only to say what is in the way: the rename below replaces a
  // link or FIFO put there meanwhile as a name, never writing through it.
  if (const auto held = fs.lstat(path); held && held->kind != platform::FileKind::regular) {
    return fail(Error::fromOpenRefusal(path, held->kind == platform::FileKind::symlink ? ELOOP : EINVAL));
  }
  const std::string name(path::baseName(path));
  // ".app.pid" stays as it is, while "app.pid" becomes ".app.pid", so the temporary file is hidden
  // without doubling the dot.
  const std::string hidden = name.starts_with('.') ? name : "." + name;
  const std::string_view folder = path::folderOf(path);
  const std::string stem = folder.empty() ? hidden : path::join(folder, hidden);
  Result<CreatedFile> created = createUnique(stem, mode, fs);
  // The error is rebuilt with the requested path, as the random temporary name would mean nothing
  // to the caller.
  if (!created) return fail(Error::fromErrno(path, created.error().sysErrno()));
  const auto [fd, temporary] = *created;

  platform::SysStatus done = fs.writeAll(fd, bytes.data(), bytes.size());
  // The temporary file sits in the target's own folder, so the rename stays on one file system. It
  // runs only after a complete write, so a short file never takes the name.
  if (done) done = fs.rename(temporary, path);
  // Must come before the close, because the identity check needs the open descriptor.
  if (!done) removeIfStillOurs(temporary, fd, fs);
  const platform::SysStatus closed = fs.close(fd);
  if (!done) return fail(Error::fromErrno(path, done.error()));
  if (!closed) return fail(Error::fromErrno(path, closed.error()));
  return {};
}

}  // namespace tez::applog
