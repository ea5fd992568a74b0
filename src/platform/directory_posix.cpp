/*
 * Implements directory access on POSIX descriptors. Each opener passes its raw descriptor to one
 * helper, which returns either a shared handle or the errno. Children, parents, names and metadata
 * are then looked up from that handle, while the path text is only carried along as a label.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/directory.h"

namespace tez::platform {
namespace {

SysResult<Directory> fromDescriptor(int fd, std::string path) {
  // A negative descriptor means the open just failed, with errno still holding the cause;
  // otherwise the handle takes the descriptor over.
  if (fd < 0) return std::unexpected(errno);
  return Directory::fromHandle(std::make_shared<const DirectoryHandle>(fd), std::move(path));
}

}  // namespace

SysResult<Directory> Directory::open(const std::string& path) {
  // O_NOFOLLOW refuses a link in the last element only; links earlier in the path are still
  // followed.
  return fromDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), path);
}

SysResult<Directory> Directory::openFollowingLinks(const std::string& path) {
  return fromDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), path);
}

SysResult<Directory> Directory::openChild(const std::string& name, std::string childPath) const {
  return fromDescriptor(::openat(handle_->fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                        std::move(childPath));
}

SysResult<Directory> Directory::openParent(std::string parentPath) const {
  return fromDescriptor(::openat(handle_->fd(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC), std::move(parentPath));
}

Directory::Listing Directory::readNames() {
  Listing listing;
  // A stream of its own, so the shared handle keeps its offset and stays
  // usable by others.
  const int fd = ::openat(handle_->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
  DIR* stream = fd < 0 ? nullptr : ::fdopendir(fd);
  if (stream == nullptr) {
    listing.error = errno;
    if (fd >= 0) ::close(fd);
    return listing;
  }
  for (;;) {
    // readdir returns null both at the end and on an error, so only a cleared errno tells them
    // apart.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) listing.error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    listing.names.emplace_back(name);
  }
  ::closedir(stream);
  return listing;
}

SysResult<FileStatus> Directory::statEntry(const std::string& name) const {
  return realFileSystem().lstat(Place(handle_, name));
}

SysResult<FileStatus> Directory::info() const { return realFileSystem().fstat(handle_->fd()); }

}  // namespace tez::platform
