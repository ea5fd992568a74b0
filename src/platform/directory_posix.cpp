#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "platform/directory.h"

namespace tez::platform {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

// Seconds and nanoseconds as one count of nanoseconds, held at the limits.
std::int64_t toNanoseconds(const timespec& time) {
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(time.tv_sec), kNanosecondsPerSecond, &ns) ||
      __builtin_add_overflow(ns, static_cast<std::int64_t>(time.tv_nsec), &ns)) {
    return time.tv_sec < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return ns;
}

EntryInfo infoFrom(const struct stat& st) {
  EntryInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = EntryKind::regular;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = EntryKind::directory;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = EntryKind::symlink;
  } else {
    info.kind = EntryKind::other;
  }
  info.size = static_cast<std::int64_t>(st.st_size);
  info.modifiedNs = toNanoseconds(st.st_mtim);
  info.modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  info.device = st.st_dev;
  info.inode = st.st_ino;
  return info;
}

Result<Directory> fromDescriptor(int fd, const std::string& path, auto make) {
  if (fd < 0) return fail(Error::fromErrno(path, errno));
  return make(std::make_shared<const DirectoryHandle>(fd));
}

}  // namespace

Result<EntryInfo> statNoFollow(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(Error::fromErrno(path, errno));
  return infoFrom(st);
}

Result<EntryInfo> statFollowingLinks(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(Error::fromErrno(path, errno));
  return infoFrom(st);
}

Result<Directory> Directory::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fromDescriptor(fd, path, [&](SharedDirectory handle) { return Directory(std::move(handle), path); });
}

Result<Directory> Directory::openFollowingLinks(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fromDescriptor(fd, path, [&](SharedDirectory handle) { return Directory(std::move(handle), path); });
}

Result<Directory> Directory::openChild(const std::string& name, std::string childPath) const {
  const int fd = ::openat(handle_->fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fromDescriptor(fd, childPath,
                        [&](SharedDirectory handle) { return Directory(std::move(handle), std::move(childPath)); });
}

Result<Directory> Directory::openParent(std::string parentPath) const {
  const int fd = ::openat(handle_->fd(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fromDescriptor(fd, parentPath,
                        [&](SharedDirectory handle) { return Directory(std::move(handle), std::move(parentPath)); });
}

Directory::Listing Directory::readNames() {
  Listing listing;
  // A stream of its own, so the shared handle keeps its offset and stays
  // usable by others.
  const int fd = ::openat(handle_->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* stream = fd < 0 ? nullptr : ::fdopendir(fd);
  if (stream == nullptr) {
    listing.error = Error::fromErrno(path_, errno);
    if (fd >= 0) ::close(fd);
    return listing;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) listing.error = Error::fromErrno(path_, errno);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    listing.names.emplace_back(name);
  }
  ::closedir(stream);
  return listing;
}

Result<EntryInfo> Directory::statEntry(const std::string& name) const {
  struct stat st {};
  if (::fstatat(handle_->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(Error::fromErrno(path_ + "/" + name, errno));
  }
  return infoFrom(st);
}

Result<EntryInfo> Directory::info() const {
  struct stat st {};
  if (::fstat(handle_->fd(), &st) != 0) return fail(Error::fromErrno(path_, errno));
  return infoFrom(st);
}

}  // namespace tez::platform
