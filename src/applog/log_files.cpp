#include "applog/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/remove.h"

namespace tez::applog {
namespace {

platform::SysResult<int> openAppendReal(const std::string& path, std::uint32_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) return fd;
    if (errno != EINTR) return std::unexpected(errno);
  }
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

Status writeWholeFile(const std::string& path, std::string_view bytes, std::uint32_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(Error::fromErrno(path, errno));
  const platform::SysStatus written = platform::realFileSystem().writeAll(fd, bytes.data(), bytes.size());
  const platform::SysStatus closed = closeReporting(fd);
  if (!written) return fail(Error::fromErrno(path, written.error()));
  if (!closed) return fail(Error::fromErrno(path, closed.error()));
  return {};
}

}  // namespace tez::applog
