// File operations that compression and file removal need, behind one
// abstract FileSystem so tests can wrap the real one and inject faults.
// Results carry the system error number; callers turn it into an Error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace tez::platform {

// Ok, or the errno of the failed call.
template <class T>
using SysResult = std::expected<T, int>;
using SysStatus = std::expected<void, int>;

// A moment with nanosecond precision, seconds since 1970-01-01 UTC.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};

enum class FileKind { regular, directory, symlink, other };

struct FileStatus {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;
  std::uint32_t permissions = 0;  // the mode's 07777 bits
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  FileTime modified;
};

// Every call is thread-safe; descriptors belong to the caller, who closes
// them with close(). Paths are used as given (relative to the working
// directory when not absolute).
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens a file for reading without following a final link and without
  // ever blocking (a FIFO never waits for a writer); anything but a regular
  // file is refused with ELOOP (link) or EINVAL (FIFO, socket, device).
  virtual SysResult<int> openRegularForRead(const std::string& path) = 0;
  virtual SysResult<FileStatus> fstat(int fd) = 0;
  // Status of the name itself (a link is not followed).
  virtual SysResult<FileStatus> lstat(const std::string& path) = 0;
  // Up to size bytes; 0 at the end of the file.
  virtual SysResult<std::size_t> read(int fd, void* buffer, std::size_t size) = 0;
  virtual SysStatus writeAll(int fd, const void* data, std::size_t size) = 0;
  virtual SysStatus sync(int fd) = 0;
  // Starts writing the file's data to disk without waiting, so that a later
  // sync of many files at once costs about one journal commit rather than
  // one each. Best effort: a failure shows in the sync.
  virtual void startWriteback(int fd) = 0;
  virtual void close(int fd) = 0;

  // Creates a new file for writing, exclusively (EEXIST when the name is
  // taken, even by a dangling link), with the given permission bits.
  virtual SysResult<int> createExclusive(const std::string& path, std::uint32_t permissions) = 0;
  virtual SysStatus setPermissions(int fd, std::uint32_t permissions) = 0;
  virtual SysStatus setOwner(int fd, std::uint32_t owner, std::uint32_t group) = 0;
  // Access and modification time.
  virtual SysStatus setTimes(int fd, FileTime accessed, FileTime modified) = 0;

  // Gives the file `from` the name `to` only if nothing exists there
  // (EEXIST otherwise); `from` is gone afterwards.
  virtual SysStatus publishNoReplace(const std::string& from, const std::string& to) = 0;
  // Renames, replacing whatever file bears the name `to`.
  virtual SysStatus rename(const std::string& from, const std::string& to) = 0;
  virtual SysStatus unlink(const std::string& path) = 0;
  // Changes the permission bits of the named file, following links.
  virtual SysStatus chmod(const std::string& path, std::uint32_t permissions) = 0;
};

// The machine's own file system; one shared, stateless instance.
FileSystem& realFileSystem();

// Removes the name with one system call, touching no lock and no heap, so a
// thread may call it while the process is being torn down. False on failure.
bool removeFileNow(const char* path) noexcept;

}  // namespace tez::platform
