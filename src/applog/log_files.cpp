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

Result<int> openAppendReal(const std::string& path, std::uint32_t mode) {
  const auto opened = platform::openForAppend(path, mode);
  if (!opened) return fail(Error::fromOpenRefusal(path, opened.error()));
  return *opened;
}

// 32 bits for a file name nobody can guess beforehand.
std::uint32_t randomBits() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<std::uint32_t>(generator());
}

platform::SysStatus writeReal(int fd, std::string_view bytes) {
  if (bytes.empty()) {
    // The zero-byte write still tells whether the handle accepts writes.
    if (::write(fd, "", 0) < 0) return std::unexpected(errno);
    return {};
  }
  return platform::realFileSystem().writeAll(fd, bytes.data(), bytes.size());
}

platform::SysResult<std::uint64_t> sizeReal(int fd) {
  const auto status = platform::realFileSystem().fstat(fd);
  if (!status) return std::unexpected(status.error());
  return status->size;
}

Result<std::vector<std::string>> listNamesReal(const std::string& dir) {
  auto opened = platform::Directory::open(dir);
  if (!opened) return fail(Error::fromErrno(dir, opened.error()));
  auto listing = opened->readNames();
  if (listing.error) return fail(Error::fromErrno(dir, *listing.error));
  return std::move(listing.names);
}

LogFileOps makeRealOps() {
  LogFileOps ops;
  ops.openAppend = openAppendReal;
  ops.write = writeReal;
  ops.size = sizeReal;
  ops.sync = [](int fd) { return platform::realFileSystem().sync(fd); };
  ops.close = closeReporting;
  ops.renameNoReplace = [](const std::string& from, const std::string& to) {
    return platform::realFileSystem().publishNoReplace(from, to);
  };
  ops.listNames = listNamesReal;
  ops.statNoFollow = [](const std::string& path) -> Result<platform::FileStatus> {
    const auto status = platform::realFileSystem().lstat(path);
    if (!status) return fail(Error::fromErrno(path, status.error()));
    return *status;
  };
  ops.remove = [](const std::string& path) { return removeFileRobust(path); };
  ops.compress = [](const std::string& path, std::string_view method, std::int64_t level) {
    return compress::CompressFileWithAlgorithm(path, method, level);
  };
  return ops;
}

}  // namespace

const LogFileOps& realLogFileOps() {
  static const LogFileOps ops = makeRealOps();
  return ops;
}

platform::SysStatus closeReporting(int fd) { return platform::closeReporting(fd); }

Status makeDirectories(const std::string& dir, std::uint32_t mode) {
  if (dir.empty()) return {};
  const auto isDirectory = [&] {
    const auto status = platform::statFollowingLinks(dir);
    return status && status->kind == platform::FileKind::directory;
  };
  if (const auto status = platform::statFollowingLinks(dir)) {
    if (status->kind == platform::FileKind::directory) return {};
    return fail(Error::fromErrno(dir, ENOTDIR));
  }
  if (const std::string_view parent = path::folderOf(dir); !parent.empty() && parent != dir) {
    if (auto made = makeDirectories(std::string(parent), mode); !made) return made;
  }
  if (const auto made = platform::makeDirectory(dir, mode); !made) {
    // Another process may have created it in the meantime.
    if (made.error() == EEXIST && isDirectory()) return {};
    return fail(Error::fromErrno(dir, made.error()));
  }
  return {};
}

Result<int> createExclusive(const std::string& path, std::uint32_t mode) {
  const auto created = platform::realFileSystem().createExclusive(path, mode);
  if (!created) return fail(Error::fromErrno(path, created.error()));
  return *created;
}

Result<CreatedFile> createUnique(const std::string& stem, std::uint32_t mode) {
  // Taken names are skipped; so many taken in a row means something else is wrong.
  constexpr int kTries = 100;
  Error last("");
  for (int attempt = 0; attempt < kTries; ++attempt) {
    std::string path = fmt::format("{}.{}.{:08x}", stem, platform::processId(), randomBits());
    Result<int> created = createExclusive(path, mode);
    if (created) return CreatedFile{*created, std::move(path)};
    if (created.error().sysErrno() != EEXIST) return fail(created.error());
    last = created.error();
  }
  return fail(last);
}

void removeIfStillOurs(const std::string& path, int fd) {
  platform::FileSystem& fs = platform::realFileSystem();
  const auto ours = fs.fstat(fd);
  const auto now = fs.lstat(path);
  if (ours && now && ours->device == now->device && ours->inode == now->inode) (void)fs.unlink(path);
}

Status replaceWithNewFile(const std::string& path, std::string_view bytes, std::uint32_t mode) {
  // Looked at only to say what is in the way: the rename below replaces a
  // link or FIFO put there meanwhile as a name, never writing through it.
  if (const auto held = platform::realFileSystem().lstat(path); held && held->kind != platform::FileKind::regular) {
    return fail(Error::fromOpenRefusal(path, held->kind == platform::FileKind::symlink ? ELOOP : EINVAL));
  }
  const std::filesystem::path target(path);
  const std::string name = target.filename().string();
  const std::string stem = (target.parent_path() / (name.starts_with('.') ? name : "." + name)).string();
  Result<CreatedFile> created = createUnique(stem, mode);
  if (!created) return fail(Error::fromErrno(path, created.error().sysErrno()));
  const auto [fd, temporary] = *created;

  platform::SysStatus done = platform::realFileSystem().writeAll(fd, bytes.data(), bytes.size());
  if (done) done = platform::realFileSystem().rename(temporary, path);
  if (!done) removeIfStillOurs(temporary, fd);
  const platform::SysStatus closed = closeReporting(fd);
  if (!done) return fail(Error::fromErrno(path, done.error()));
  if (!closed) return fail(Error::fromErrno(path, closed.error()));
  return {};
}

}  // namespace tez::applog
