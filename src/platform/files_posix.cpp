// SPDX-License-Identifier: Apache-2.0
#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/disk.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/unlink_ring.h"

namespace tez::platform {
namespace {

FileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISLNK(mode)) return FileKind::symlink;
  return FileKind::other;
}

FileStatus toStatus(const struct stat& st) {
  FileStatus status;
  status.kind = kindOf(st.st_mode);
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.permissions = static_cast<std::uint16_t>(st.st_mode & 07777);
  status.links = static_cast<std::uint32_t>(st.st_nlink);
  status.owner = st.st_uid;
  status.group = st.st_gid;
  status.device = st.st_dev;
  status.inode = st.st_ino;
  status.modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  status.allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;  // st_blocks counts 512-byte units
  return status;
}

// Takes the descriptor out of non-blocking mode once it is known to be a
// regular file; closes it on failure.
SysResult<int> regularOrClose(int fd) {
  struct stat st{};
  int err = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
  if (err == 0) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) err = errno;
  }
  if (err != 0) {
    ::close(fd);
    return std::unexpected(err);
  }
  return fd;
}


// Whether the ext file system on the device keeps a journal: the kernel
// lists a journal as /proc/fs/jbd2/<device>-<inode>, the device named as
// under /sys/dev/block. Anything unreadable counts as no journal.
bool hasJournal(dev_t device) {
  std::error_code error;
  const std::string numbers = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  const std::filesystem::path block = std::filesystem::read_symlink("/sys/dev/block/" + numbers, error);
  if (error || block.filename().empty()) return false;
  const std::string prefix = block.filename().string() + "-";
  for (std::filesystem::directory_iterator it("/proc/fs/jbd2", error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(prefix)) return true;
  }
  return false;
}

// The access mode of one open descriptor of another process, from the
// "flags:" line of /proc/<pid>/fdinfo/<fd> (octal); the error number when
// it cannot be read (ENOENT: the descriptor was closed meanwhile).
SysResult<int> accessModeOf(int fdinfoFolder, const char* fdName) {
  const int fd = ::openat(fdinfoFolder, fdName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  char text[256];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  const int err = errno;
  ::close(fd);
  if (n < 0) return std::unexpected(err);
  if (n == 0) return std::unexpected(ENOENT);
  text[n] = '\0';
  const char* flags = std::strstr(text, "flags:");
  if (flags == nullptr) return std::unexpected(EIO);
  return static_cast<int>(std::strtol(flags + 6, nullptr, 8) & O_ACCMODE);
}

// The program a process runs, from /proc/<pid>/comm; empty when unreadable.
std::string programOf(const std::string& base) {
  const int fd = ::open((base + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char text[64];
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  if (n <= 0) return {};
  std::string program(text, static_cast<std::size_t>(n));
  while (!program.empty() && program.back() == '\n') program.pop_back();
  return program;
}

// A process that ended while it was read holds nothing: those errors are
// no gap in the table.
bool processGone(int err) { return err == ENOENT || err == ESRCH; }

// Every regular file one process holds open for writing, added to the
// table; a process (or one of its descriptors) that cannot be read makes
// the table incomplete.
void writersOfProcess(const std::string& pid, WriterTable& table) {
  const auto unreadable = [&](int err) {
    if (processGone(err) || !table.complete) return;
    table.complete = false;
    table.unreadablePid = std::strtoll(pid.c_str(), nullptr, 10);
    table.unreadableError = err;
  };
  const std::string base = "/proc/" + pid;
  const int fdinfo = ::open((base + "/fdinfo").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdinfo < 0) {
    unreadable(errno);
    return;
  }
  DIR* stream = ::fdopendir(fdinfo);
  if (stream == nullptr) {
    unreadable(errno);
    ::close(fdinfo);
    return;
  }
  std::string program;
  bool named = false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) unreadable(errno);
      break;
    }
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const auto mode = accessModeOf(::dirfd(stream), entry->d_name);
    if (!mode) {
      unreadable(mode.error());
      continue;
    }
    if (*mode == O_RDONLY) continue;
    // The descriptor's link leads to the open file itself, wherever it is
    // named now; anything but a regular file is of no interest.
    struct stat st{};
    const std::string link = base + "/fd/" + entry->d_name;
    if (::stat(link.c_str(), &st) != 0) {
      unreadable(errno);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    if (!named) {
      program = programOf(base);
      named = true;
    }
    table.writers.push_back({{st.st_dev, st.st_ino}, std::strtoll(pid.c_str(), nullptr, 10), program});
  }
  ::closedir(stream);
}

// The access ACL, as the kernel names it among a file's attributes.
constexpr const char* kAccessAcl = "system.posix_acl_access";

// The attributes a copy takes: those that grant access or label the file.
// Capabilities are not (a compressed copy runs nothing), nor trusted.*
// (what overlay, gluster and the like record of that inode, naming it),
// nor security.ima/evm (hashes the kernel keeps of that file's content).
bool copiedAttribute(std::string_view name) {
  return name.starts_with("user.") || name == kAccessAcl || name == "security.selinux" ||
         name == "security.SMACK64";
}

bool noAttributesHere(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

// The names of the file's attributes, NUL-separated as the kernel lists
// them; empty for none, and on a volume that keeps none.
SysResult<std::string> attributeNames(int fd) {
  // Most files have none: one call with a small buffer answers.
  char small[512];
  ssize_t n = ::flistxattr(fd, small, sizeof small);
  if (n >= 0) return std::string(small, static_cast<std::size_t>(n));
  std::string names;
  while (errno == ERANGE) {
    n = ::flistxattr(fd, nullptr, 0);
    if (n < 0) break;
    names.resize(static_cast<std::size_t>(n));
    n = ::flistxattr(fd, names.data(), names.size());
    if (n >= 0) {
      names.resize(static_cast<std::size_t>(n));
      return names;
    }
  }
  if (noAttributesHere(errno)) return std::string();
  return std::unexpected(errno);
}

// One attribute's value; ENODATA when it went since it was listed.
SysResult<std::string> attributeValue(int fd, const char* name) {
  std::string value;
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return std::unexpected(errno);
    value.resize(static_cast<std::size_t>(size));
    const ssize_t n = ::fgetxattr(fd, name, value.data(), value.size());
    if (n >= 0) {
      value.resize(static_cast<std::size_t>(n));
      return value;
    }
    if (errno != ERANGE) return std::unexpected(errno);  // ERANGE: it grew meanwhile
  }
}

FileStatus toStatus(const struct statx& sx) {
  FileStatus status;
  status.kind = kindOf(sx.stx_mode);
  status.size = sx.stx_size;
  status.permissions = static_cast<std::uint16_t>(sx.stx_mode & 07777);
  status.links = sx.stx_nlink;
  status.owner = sx.stx_uid;
  status.group = sx.stx_gid;
  status.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  status.inode = sx.stx_ino;
  status.modified = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  status.allocated = sx.stx_blocks * 512;
  return status;
}

// What f_type tells of a volume's reach; FUSE needs its subtype, from the
// mount table.
std::optional<VolumeReach> reachOfMagic(unsigned long magic) {
  constexpr unsigned long kCifsMagic = 0xFF534D42;
  constexpr unsigned long kSmb2Magic = 0xFE534D42;
  constexpr unsigned long kCephMagic = 0x00C36400;
  constexpr unsigned long kAfsFsMagic = 0x6B414653;
  constexpr unsigned long kGfs2Magic = 0x01161970;
  constexpr unsigned long kOcfs2Magic = 0x7461636F;
  constexpr unsigned long kLustreMagic = 0x0BD00BD0;
  constexpr unsigned long kFuseMagic = 0x65735546;
  switch (magic) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case kCifsMagic:
    case kSmb2Magic:
    case kCephMagic:
    case V9FS_MAGIC:
    case AFS_SUPER_MAGIC:
    case kAfsFsMagic:
    case CODA_SUPER_MAGIC:
    case NCP_SUPER_MAGIC:
    case kGfs2Magic:
    case kOcfs2Magic:
    case kLustreMagic:
      return VolumeReach::network;
    case kFuseMagic:
      return std::nullopt;
    default:
      return VolumeReach::local;
  }
}

// The volume's reach from f_type and, for FUSE, the type the mount table
// gives the device. Nothing when the volume cannot be asked now.
std::optional<VolumeReach> askVolumeReach(int fd, dev_t device) {
  struct statfs info{};
  if (::fstatfs(fd, &info) != 0) return std::nullopt;
  if (const auto byMagic = reachOfMagic(static_cast<unsigned long>(info.f_type))) return byMagic;
  const auto table = readMountTable(std::string(kMountInfoPath));
  if (!table) return std::nullopt;
  const auto type = mountTypeOfDevice(*table, major(device), minor(device));
  // A FUSE volume the table does not list cannot be vouched for.
  return type ? reachOfMountType(*type) : VolumeReach::network;
}

// The status of a regular file on a network volume as the server holds it.
// Both the kernel and a FUSE client (sshfs keeps a cache of its own) may
// answer from cached attributes, which miss an append made on the server.
// A fresh open of the same file makes the client ask the server (NFS
// revalidates at open, sshfs refreshes its cache), and statx with
// AT_STATX_FORCE_SYNC makes the kernel ask the client. A read at the end
// found then tells of bytes a status still missed.
SysResult<FileStatus> serverStatus(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int again = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  const int probe = again >= 0 ? again : fd;
  const auto done = [again](SysResult<FileStatus> result) {
    if (again >= 0) ::close(again);
    return result;
  };
  struct statx sx{};
  if (::statx(probe, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &sx) != 0) {
    return done(std::unexpected(errno));
  }
  FileStatus status = toStatus(sx);
  char past = 0;
  ssize_t got = -1;
  while ((got = ::pread(probe, &past, 1, static_cast<off_t>(status.size))) < 0 && errno == EINTR) {
  }
  // A descriptor open only for writing (a copy being made) cannot be read:
  // its own writes are what its status shows.
  if (got < 0 && errno != EBADF) return done(std::unexpected(errno));
  got = std::max<ssize_t>(got, 0);
  // Longer than its status says: it grew meanwhile, so it is not the file judged.
  status.size += static_cast<std::uint64_t>(got);
  return done(status);
}

timespec toTimespec(FileTime time) {
  timespec spec{};
  spec.tv_sec = static_cast<time_t>(time.seconds);
  spec.tv_nsec = static_cast<long>(time.nanoseconds);
  return spec;
}

// Gives `add` each name of the directory but "." and ".."; the error that
// stopped the reading, EOVERFLOW when `add` refused a name.
template <typename Add>
std::optional<int> readNames(const SharedDirectory& directory, Add add) {
  // A stream of its own, so the shared handle keeps its offset and stays
  // usable by others.
  const int fd = ::openat(directory->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* stream = fd < 0 ? nullptr : ::fdopendir(fd);
  if (stream == nullptr) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    return error;
  }
  std::optional<int> error;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!add(name)) {
      error = EOVERFLOW;
      break;
    }
  }
  ::closedir(stream);
  return error;
}

// Opens a name that is a regular file for reading, refused by its name
// first (a link ELOOP, anything else EINVAL), so a device is never even
// opened; without blocking, as a FIFO swapped in would block.
SysResult<int> openNamedRegular(const Place& at) {
  const int folder = at.folderFd();
  struct stat st {};
  if (::fstatat(folder, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  if (S_ISLNK(st.st_mode)) return std::unexpected(ELOOP);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  const int fd = ::openat(folder, at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return fd;
}

class PosixFileSystem final : public FileSystem {
 public:
  SysResult<int> openRegularForRead(const Place& at) override {
    auto fd = openNamedRegular(at);
    if (!fd) return std::unexpected(fd.error());
    // The name may have been swapped since the check: the open file decides.
    return regularOrClose(*fd);
  }

  SysResult<OpenedRegular> openRegularWithStatus(const Place& at, bool forReading) override {
    auto opened = openNamedRegular(at);
    if (!opened) return std::unexpected(opened.error());
    const int fd = *opened;
    struct stat st {};
    // The name may have been swapped since the check: the open file decides.
    const auto refuse = [fd](int err) -> SysResult<OpenedRegular> {
      ::close(fd);
      return std::unexpected(err);
    };
    if (::fstat(fd, &st) != 0) return refuse(errno);
    if (!S_ISREG(st.st_mode)) return refuse(EINVAL);
    // The open set no other status flag, so clearing them all clears only
    // O_NONBLOCK.
    if (forReading && ::fcntl(fd, F_SETFL, 0) != 0) return refuse(errno);
    if (reachOf(fd, st.st_dev) != VolumeReach::network) return OpenedRegular{.fd = fd, .status = toStatus(st)};
    return OpenedRegular{.fd = fd, .status = serverStatus(fd)};
  }

  SysResult<SharedDirectory> openDirectory(const Place& at) override {
    const int fd = ::openat(at.folderFd(), at.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    return std::make_shared<const DirectoryHandle>(fd);
  }

  SysResult<FileStatus> fstat(int fd) override {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno);
    // Folders are read as they are: the walk lists them through their
    // handles, and no removal of a file's bytes is decided on their status.
    if (!S_ISREG(st.st_mode) || reachOf(fd, st.st_dev) != VolumeReach::network) return toStatus(st);
    return serverStatus(fd);
  }

  SysResult<FileStatus> freshStatus(int fd) override { return fstat(fd); }

  VolumeReach volumeReach(int fd) override {
    struct stat st{};
    // A volume that cannot even be asked is vouched for by nothing.
    if (::fstat(fd, &st) != 0) return VolumeReach::network;
    return reachOf(fd, st.st_dev);
  }

  SysResult<DataRun> nextData(int fd, std::uint64_t from) override {
    const off_t start = ::lseek(fd, static_cast<off_t>(from), SEEK_DATA);
    if (start < 0) {
      if (errno == ENXIO) return DataRun{.start = from, .end = from, .none = true};
      return std::unexpected(errno);
    }
    const off_t end = ::lseek(fd, start, SEEK_HOLE);
    const int holeError = errno;
    if (::lseek(fd, start, SEEK_SET) < 0) return std::unexpected(errno);
    if (end < 0) return std::unexpected(holeError);
    return DataRun{.start = static_cast<std::uint64_t>(start), .end = static_cast<std::uint64_t>(end)};
  }

  SysResult<FileStatus> lstat(const Place& at) override {
    struct stat st{};
    if (::fstatat(at.folderFd(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    return toStatus(st);
  }

  SysResult<std::string> readLink(const Place& at) override {
    // A link's text is at most PATH_MAX bytes; the buffer grows until the
    // text fits with room to spare, which tells it was not cut.
    std::string text(256, '\0');
    for (;;) {
      const ssize_t got = ::readlinkat(at.folderFd(), at.name.c_str(), text.data(), text.size());
      if (got < 0) return std::unexpected(errno);
      if (static_cast<std::size_t>(got) < text.size()) {
        text.resize(static_cast<std::size_t>(got));
        return text;
      }
      if (text.size() > PATH_MAX) return std::unexpected(ENAMETOOLONG);
      text.resize(text.size() * 2);
    }
  }

  SysResult<std::size_t> read(int fd, void* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(errno);
    }
  }

  SysStatus writeAll(int fd, const void* data, std::size_t size) override {
    const char* bytes = static_cast<const char*>(data);
    if (size == 0 && ::write(fd, "", 0) < 0) return std::unexpected(errno);
    while (size > 0) {
      const ssize_t n = ::write(fd, bytes, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno);
      }
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    return {};
  }

  PiecesWritten writePieces(int fd, std::span<const std::string_view> pieces) override {
    // At most IOV_MAX pieces a call; a short write resumes inside its piece.
    constexpr std::size_t kMaxPieces = 1024;  // IOV_MAX on Linux
    PiecesWritten done;
    std::size_t into = 0;  // bytes of pieces[done.whole] already written
    while (done.whole < pieces.size()) {
      std::array<iovec, kMaxPieces> vectors{};
      std::size_t count = 0;
      for (std::size_t i = done.whole; i < pieces.size() && count < kMaxPieces; ++i, ++count) {
        const std::size_t skip = i == done.whole ? into : 0;
        vectors[count] = {const_cast<char*>(pieces[i].data() + skip), pieces[i].size() - skip};  // NOLINT: writev only reads
      }
      const ssize_t n = ::writev(fd, vectors.data(), static_cast<int>(count));
      if (n < 0) {
        if (errno == EINTR) continue;
        done.error = errno;
        return done;
      }
      if (n == 0 && pieces[done.whole].size() > into) {
        done.error = EIO;  // no progress: never spin on a file that takes nothing
        return done;
      }
      auto left = static_cast<std::size_t>(n);
      while (done.whole < pieces.size() && left >= pieces[done.whole].size() - into) {
        left -= pieces[done.whole].size() - into;
        into = 0;
        ++done.whole;
      }
      into += left;
    }
    return done;
  }

  SysStatus sync(int fd) override {
    if (::fsync(fd) != 0) return std::unexpected(errno);
    return {};
  }

  void startWriteback(int fd) override { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

  SysStatus waitForWriteback(int fd) override {
    constexpr unsigned kWriteAndWait =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    if (::sync_file_range(fd, 0, 0, kWriteAndWait) != 0) return std::unexpected(errno);
    return {};
  }

  SysStatus syncFileSystem(int fd) override {
    if (::syncfs(fd) != 0) return std::unexpected(errno);
    return {};
  }

  SysStatus syncDirectory(const DirectoryHandle& folder) override { return sync(folder.fd()); }

  DurabilityOrder durabilityOrder(int fd) override {
    struct statfs info{};
    struct stat st{};
    if (::fstatfs(fd, &info) != 0 || ::fstat(fd, &st) != 0) return DurabilityOrder::unknown;
    constexpr unsigned long kXfsMagic = 0x58465342;
    constexpr unsigned long kF2fsMagic = 0xF2F52010;
    constexpr unsigned long kExfatMagic = 0x2011BAB0;
    switch (static_cast<unsigned long>(info.f_type)) {
      case kXfsMagic:
        return DurabilityOrder::dataBeforeMetadata;
      // ext2, ext3 and ext4 share one magic number; only a journal orders.
      case EXT4_SUPER_MAGIC:
        return hasJournal(st.st_dev) ? DurabilityOrder::dataBeforeMetadata : DurabilityOrder::localUnordered;
      case BTRFS_SUPER_MAGIC:
      case kF2fsMagic:
      case MSDOS_SUPER_MAGIC:
      case kExfatMagic:
      case TMPFS_MAGIC:
        return DurabilityOrder::localUnordered;
      default:
        return DurabilityOrder::unknown;
    }
  }

  WriterCheck holdAgainstWriters(int fd) override {
    // A lease broken later signals its holder, SIGIO by default, which would
    // end the process: the descriptor names a signal that is ignored unless
    // handled, and the break is read with F_GETLEASE instead.
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return WriterCheck::unknown;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return WriterCheck::none;
    // EAGAIN: a descriptor is open for writing. EACCES (another user's file
    // without CAP_LEASE), EINVAL (no leases on this file system, or leases
    // turned off) and the rest leave the question open.
    return errno == EAGAIN ? WriterCheck::writing : WriterCheck::unknown;
  }

  bool writerArrived(int fd) override {
    // A lease being broken reads as the type it is broken to (none).
    return ::fcntl(fd, F_GETLEASE) != F_RDLCK;
  }

  WriterTable filesOpenForWriting() override {
    WriterTable table;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
      table.complete = false;
      table.unreadableError = errno;
      return table;
    }
    const std::string self = std::to_string(processId());
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(proc);
      if (entry == nullptr) {
        if (errno != 0 && table.complete) {
          table.complete = false;
          table.unreadableError = errno;
        }
        break;
      }
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || self == entry->d_name) continue;
      writersOfProcess(entry->d_name, table);
    }
    ::closedir(proc);
    return table;
  }

  SysStatus close(int fd) override {
    // Linux releases the descriptor even when close reports EINTR: no retry.
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(errno);
    return {};
  }

  SysResult<int> createExclusive(const Place& at, std::uint32_t permissions) override {
    const int fd = ::openat(at.folderFd(), at.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(permissions));
    if (fd < 0) return std::unexpected(errno);
    return fd;
  }

  SysStatus setPermissions(int fd, std::uint32_t permissions) override {
    if (::fchmod(fd, static_cast<mode_t>(permissions)) != 0) return std::unexpected(errno);
    return {};
  }

  SysStatus setOwner(int fd, std::uint32_t owner, std::uint32_t group) override {
    if (::fchown(fd, owner, group) != 0) return std::unexpected(errno);
    return {};
  }

  SysStatus setTimes(int fd, FileTime accessed, FileTime modified) override {
    const timespec times[2] = {toTimespec(accessed), toTimespec(modified)};
    if (::futimens(fd, times) != 0) return std::unexpected(errno);
    return {};
  }

  SysStatus truncate(int fd) override {
    if (::ftruncate(fd, 0) != 0) return std::unexpected(errno);
    return {};
  }

  SysStatus publishNoReplace(const Place& from, const Place& to) override {
    const int fromDir = from.folderFd();
    const int toDir = to.folderFd();
    const char* fromName = from.name.c_str();
    const char* toName = to.name.c_str();
    if (::renameat2(fromDir, fromName, toDir, toName, RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return std::unexpected(errno);
    // The file system lacks the flag. The target here may be a name others
    // can guess (a copy's output name, a file's own name when put back), so
    // a plain rename could replace what took it in the window: a new link
    // never replaces, and where it would be another inode (FUSE) that is
    // harmless for a name that is only published, not judged afterwards.
    // Files that are judged after their move go by moveToPrivateName.
    if (::linkat(fromDir, fromName, toDir, toName, 0) == 0) {
      ::unlinkat(fromDir, fromName, 0);
      return {};
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return std::unexpected(errno);
    // Neither is supported: rename after making sure the name is free.
    struct stat st{};
    if (::fstatat(toDir, toName, &st, AT_SYMLINK_NOFOLLOW) == 0) return std::unexpected(EEXIST);
    if (errno != ENOENT) return std::unexpected(errno);
    if (::renameat(fromDir, fromName, toDir, toName) != 0) return std::unexpected(errno);
    return {};
  }

  SysStatus moveToPrivateName(const Place& from, const Place& to) override {
    const int fromDir = from.folderFd();
    const int toDir = to.folderFd();
    if (::renameat2(fromDir, from.name.c_str(), toDir, to.name.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return std::unexpected(errno);
    // The volume lacks the flag (FUSE, some network volumes). A link and an
    // unlink would give FUSE a second inode, on which a lease is granted
    // while the writer holds the first. The name is fresh and unguessable,
    // so once seen free nobody else will take it before the plain rename,
    // which keeps the inode.
    struct stat st{};
    if (::fstatat(toDir, to.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return std::unexpected(EEXIST);
    if (errno != ENOENT) return std::unexpected(errno);
    if (::renameat(fromDir, from.name.c_str(), toDir, to.name.c_str()) != 0) return std::unexpected(errno);
    return {};
  }

  SysResult<RemovalProtection> removalProtection(int fd) override {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
      // A volume without these attributes has none to keep a file.
      if (errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) return RemovalProtection::none;
      return std::unexpected(errno);
    }
    if ((flags & FS_IMMUTABLE_FL) != 0) return RemovalProtection::immutable;
    if ((flags & FS_APPEND_FL) != 0) return RemovalProtection::appendOnly;
    return RemovalProtection::none;
  }

  SysStatus rename(const Place& from, const Place& to) override {
    if (::renameat(from.folderFd(), from.name.c_str(), to.folderFd(), to.name.c_str()) != 0) {
      return std::unexpected(errno);
    }
    return {};
  }

  SysStatus unlink(const Place& at) override {
    if (::unlinkat(at.folderFd(), at.name.c_str(), 0) != 0) return std::unexpected(errno);
    return {};
  }

  std::vector<SysStatus> unlinkAll(std::span<const Place> places, const RemovalCheck& mayRemove) override {
    // A queue costs about as much to set up as a few removals.
    constexpr std::size_t kWorthAQueue = 4;
    if (places.size() >= kWorthAQueue) {
      if (auto results = unlinkThroughRing(places, mayRemove)) return std::move(*results);
    }
    return FileSystem::unlinkAll(places, mayRemove);
  }

  SysStatus chmod(const Place& at, std::uint32_t permissions) override {
    // The mode is changed through a descriptor of the file itself, so a
    // link is never followed to a file elsewhere.
    const int folder = at.folderFd();
    struct stat st{};
    if (::fstatat(folder, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    if (S_ISLNK(st.st_mode)) return std::unexpected(ELOOP);
    const int fd = ::openat(folder, at.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    const int result = ::chmod(procPath.c_str(), static_cast<mode_t>(permissions));
    const int err = errno;
    ::close(fd);
    if (result != 0) return std::unexpected(err);
    return {};
  }

  SysResult<int> openRegularFollowingLinks(const std::string& path) override {
    return platform::openRegularFollowingLinks(path);
  }
  SysResult<FileStatus> statFollowingLinks(const std::string& path) override {
    return platform::statFollowingLinks(path);
  }
  SysResult<SharedDirectory> openDirectoryFollowingLinks(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    return std::make_shared<const DirectoryHandle>(fd);
  }

  NameListing listNames(const SharedDirectory& directory) override {
    NameListing listing;
    listing.error = readNames(directory, [&](std::string_view name) {
      listing.names.emplace_back(name);
      return true;
    });
    return listing;
  }

  PackedListing listNamesPacked(const SharedDirectory& directory) override {
    PackedListing listing;
    listing.error = readNames(directory, [&](std::string_view name) { return listing.names.add(name); });
    return listing;
  }

  PackedListing listNamesPackedOnce(const SharedDirectory& directory) override {
    PackedListing listing;
    // The kernel's records straight from the handle: no stream of its own.
    alignas(struct dirent64) std::array<char, std::size_t{32} << 10> buffer;
    for (;;) {
      const ssize_t got = ::getdents64(directory->fd(), buffer.data(), buffer.size());
      if (got < 0) {
        listing.error = errno;
        return listing;
      }
      if (got == 0) return listing;
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
        at += entry->d_reclen;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!listing.names.add(name)) {
          listing.error = EOVERFLOW;
          return listing;
        }
      }
    }
  }

  SysStatus makeDirectory(const Place& at, std::uint32_t permissions) override {
    if (::mkdirat(at.folderFd(), at.name.c_str(), static_cast<mode_t>(permissions)) != 0) return std::unexpected(errno);
    return {};
  }

  SysStatus removeDirectory(const Place& at) override {
    if (::unlinkat(at.folderFd(), at.name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(errno);
    return {};
  }

  SysResult<int> openForAppend(const Place& at, std::uint32_t permissions) override {
    const int folder = at.folderFd();
    const char* name = at.name.c_str();
    const auto refusal = [&]() -> int {
      struct stat st{};
      if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(st.st_mode)) return 0;
      return S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
    };
    if (const int refused = refusal(); refused != 0) return std::unexpected(refused);
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = -1;
    while ((fd = ::openat(folder, name, kFlags, static_cast<mode_t>(permissions))) < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      // A name swapped since the first look explains itself.
      if (const int refused = refusal(); refused != 0) return std::unexpected(refused);
      return std::unexpected(err);
    }
    return regularOrClose(fd);
  }

  FileTime now() override {
    timespec spec{};
    ::clock_gettime(CLOCK_REALTIME, &spec);
    return {spec.tv_sec, spec.tv_nsec};
  }

  void sleepFor(std::chrono::milliseconds wait) override { std::this_thread::sleep_for(wait); }

  SysResult<FileAccess> readAccess(int fd) override {
    FileAccess access;
    const auto names = attributeNames(fd);
    if (!names) return std::unexpected(names.error());
    for (std::size_t at = 0; at < names->size();) {
      const std::size_t end = std::min(names->find('\0', at), names->size());
      std::string name = names->substr(at, end - at);
      at = end + 1;
      if (!copiedAttribute(name)) continue;
      auto value = attributeValue(fd, name.c_str());
      if (!value) {
        if (value.error() == ENODATA) continue;
        return std::unexpected(value.error());
      }
      access.push_back({std::move(name), std::move(*value)});
    }
    return access;
  }

  std::expected<void, AccessFailure> applyAccess(int fd, const FileAccess& access) override {
    const auto set = [&](const AccessPiece& piece) -> std::expected<void, AccessFailure> {
      if (::fsetxattr(fd, piece.name.c_str(), piece.value.data(), piece.value.size(), 0) != 0) {
        return std::unexpected(AccessFailure{.name = piece.name, .error = errno});
      }
      return {};
    };
    // The ACL first: it replaces the one the folder gave, whose room the
    // source's other attributes may need.
    const auto acl = std::ranges::find(access, std::string_view(kAccessAcl), &AccessPiece::name);
    if (acl != access.end()) {
      if (auto given = set(*acl); !given) return given;
    } else if (auto taken = takeInheritedAcl(fd); !taken) {
      return taken;
    }
    for (const AccessPiece& piece : access) {
      if (piece.name == kAccessAcl) continue;
      if (auto given = set(piece); !given) return given;
    }
    return {};
  }

  SysResult<std::string> absolutePath(const std::string& path) override {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return std::unexpected(error.value());
    return absolute.string();
  }

  SysResult<std::string> resolvedPath(const std::string& path) override {
    if (path.find('\0') != std::string::npos) return std::unexpected(EINVAL);
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    if (error) return std::unexpected(error.value());
    return real.string();
  }

  SysResult<SpaceFigures> volumeSpace(const std::string& path) override { return fileSystemSpace(path); }

  SysResult<std::string> readMountTable(const std::string& path) override { return platform::readMountTable(path); }

 private:
  // A file created in a folder with a default ACL has that folder's
  // entries as its own access ACL: taken off, the mode alone decides.
  static std::expected<void, AccessFailure> takeInheritedAcl(int fd) {
    const auto failed = [] {
      return std::unexpected(AccessFailure{.name = kAccessAcl, .error = errno, .inherited = true});
    };
    if (::fgetxattr(fd, kAccessAcl, nullptr, 0) < 0) {
      if (errno == ENODATA || noAttributesHere(errno)) return {};
      return failed();
    }
    if (::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA) return failed();
    return {};
  }
  // Asked once per device: fstat of every file consults it.
  VolumeReach reachOf(int fd, dev_t device) {
    {
      const std::shared_lock lock(reachMutex_);
      if (const auto known = reaches_.find(device); known != reaches_.end()) return known->second;
    }
    const auto asked = askVolumeReach(fd, device);
    // Not kept when the volume could not be asked: the next call asks again.
    if (!asked) return VolumeReach::network;
    const std::unique_lock lock(reachMutex_);
    reaches_.emplace(device, *asked);
    return *asked;
  }

  std::shared_mutex reachMutex_;
  std::unordered_map<dev_t, VolumeReach> reaches_;
};

}  // namespace

NameRules nameRules() { return {}; }

FileSystem& realFileSystem() {
  static PosixFileSystem fileSystem;
  return fileSystem;
}

bool removeFileNow(const char* path) noexcept { return ::unlink(path) == 0; }

bool removeFileNow(int folderFd, const char* name) noexcept {
  // No folder: the path as given, a relative one from the working directory.
  return ::unlinkat(folderFd < 0 ? AT_FDCWD : folderFd, name, 0) == 0;
}

DirectoryHandle::~DirectoryHandle() {
  if (fd_ >= 0) ::close(fd_);
}

int Place::folderFd() const { return folder ? folder->fd() : AT_FDCWD; }

SysResult<int> openRegularFollowingLinks(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return regularOrClose(fd);
}

SysResult<FileStatus> statFollowingLinks(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
  return toStatus(st);
}

std::uint64_t openFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1U << 20;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace tez::platform
