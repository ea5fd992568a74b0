#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tez::platform {
namespace {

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
  info.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return info;
}

DIR* asDir(void* stream) { return static_cast<DIR*>(stream); }

}  // namespace

Result<EntryInfo> statNoFollow(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(Error::fromErrno(path, errno));
  return infoFrom(st);
}

Result<Directory> Directory::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(Error::fromErrno(path, errno));
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    const int err = errno;
    ::close(fd);
    return fail(Error::fromErrno(path, err));
  }
  return Directory(stream, path);
}

Directory::Directory(Directory&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)), path_(std::move(other.path_)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    if (stream_ != nullptr) ::closedir(asDir(stream_));
    stream_ = std::exchange(other.stream_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

Directory::~Directory() {
  if (stream_ != nullptr) ::closedir(asDir(stream_));
}

Directory::Listing Directory::readNames() {
  Listing listing;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(asDir(stream_));
    if (entry == nullptr) {
      if (errno != 0) listing.error = Error::fromErrno(path_, errno);
      return listing;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    listing.names.emplace_back(name);
  }
}

Result<EntryInfo> Directory::statEntry(const std::string& name) const {
  struct stat st {};
  if (::fstatat(::dirfd(asDir(stream_)), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(Error::fromErrno(path_ + "/" + name, errno));
  }
  return infoFrom(st);
}

}  // namespace tez::platform
