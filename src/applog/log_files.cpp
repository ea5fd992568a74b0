#include "applog/log_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>

#include "base/remove.h"
#include "base/text.h"

namespace tez::applog {
namespace {

// "<path>: <why>", in the form of Error::fromErrno, for a name that holds
// something other than a regular file.
Error notRegularFile(const std::string& path, bool isLink) {
  return Error(fmt::format("{}: {}", escapeControl(path),
                           isLink ? "is a symbolic link, not a regular file" : "not a regular file"),
               isLink ? ELOOP : EINVAL);
}

// The refusal for what the name holds now, when that is there and is not a
// regular file.
std::optional<Error> refusalFor(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  return notRegularFile(path, S_ISLNK(st.st_mode));
}

Result<int> openAppendReal(const std::string& path, std::uint32_t mode) {
  // Refused by name first, so a device or FIFO is not even opened.
  if (auto refused = refusalFor(path)) return fail(*refused);
  // For a name swapped since that check: no link is followed, a FIFO never
  // waits for a reader, and a terminal never becomes the controlling one.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = -1;
  while ((fd = ::open(path.c_str(), kFlags, static_cast<mode_t>(mode))) < 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (auto refused = refusalFor(path)) return fail(*refused);
    return fail(Error::fromErrno(path, err));
  }
  // The open file has the last word.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(Error::fromErrno(path, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(notRegularFile(path, false));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(Error::fromErrno(path, err));
  }
  return fd;
}

// 32 bits for a file name nobody can guess beforehand.
std::uint32_t randomBits() {
  std::uint32_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) return bits;
  // Without the kernel's source: the clock and a counter still differ per try.
  static std::atomic<std::uint32_t> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return static_cast<std::uint32_t>(now) ^ (counter.fetch_add(1) * 0x9e3779b9U);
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
  if (!opened) return fail(opened.error());
  auto listing = opened->readNames();
  if (listing.error) return fail(*listing.error);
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
  ops.statNoFollow = [](const std::string& path) { return platform::statNoFollow(path); };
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

platform::SysStatus closeReporting(int fd) {
  // Linux releases the descriptor even when close reports EINTR: no retry.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(errno);
  return {};
}

Status makeDirectories(const std::string& dir, std::uint32_t mode) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(Error::fromErrno(dir, ENOTDIR));
  }
  const std::size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = makeDirectories(dir.substr(0, slash), mode); !parent) return parent;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0) {
    const int err = errno;
    // Another process may have created it in the meantime.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(Error::fromErrno(dir, err));
  }
  return {};
}

Result<int> createExclusive(const std::string& path, std::uint32_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd >= 0) return fd;
    if (errno != EINTR) return fail(Error::fromErrno(path, errno));
  }
}

Result<CreatedFile> createUnique(const std::string& stem, std::uint32_t mode) {
  // Taken names are skipped; so many taken in a row means something else is wrong.
  constexpr int kTries = 100;
  Error last("");
  for (int attempt = 0; attempt < kTries; ++attempt) {
    std::string path = fmt::format("{}.{}.{:08x}", stem, ::getpid(), randomBits());
    Result<int> created = createExclusive(path, mode);
    if (created) return CreatedFile{*created, std::move(path)};
    if (created.error().sysErrno() != EEXIST) return fail(created.error());
    last = created.error();
  }
  return fail(last);
}

void removeIfStillOurs(const std::string& path, int fd) {
  struct stat ours {};
  struct stat now {};
  if (::fstat(fd, &ours) != 0 || ::lstat(path.c_str(), &now) != 0) return;
  if (ours.st_dev == now.st_dev && ours.st_ino == now.st_ino) (void)::unlink(path.c_str());
}

Status replaceWithNewFile(const std::string& path, std::string_view bytes, std::uint32_t mode) {
  // Looked at only to say what is in the way: the rename below replaces a
  // link or FIFO put there meanwhile as a name, never writing through it.
  if (auto refused = refusalFor(path)) return fail(*refused);
  const std::filesystem::path target(path);
  const std::string name = target.filename().string();
  const std::string stem = (target.parent_path() / (name.starts_with('.') ? name : "." + name)).string();
  Result<CreatedFile> created = createUnique(stem, mode);
  if (!created) return fail(Error::fromErrno(path, created.error().sysErrno()));
  const auto [fd, temporary] = *created;

  platform::SysStatus done = platform::realFileSystem().writeAll(fd, bytes.data(), bytes.size());
  if (done && ::rename(temporary.c_str(), path.c_str()) != 0) done = std::unexpected(errno);
  if (!done) removeIfStillOurs(temporary, fd);
  const platform::SysStatus closed = closeReporting(fd);
  if (!done) return fail(Error::fromErrno(path, done.error()));
  if (!closed) return fail(Error::fromErrno(path, closed.error()));
  return {};
}

}  // namespace tez::applog
