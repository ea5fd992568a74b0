// SPDX-License-Identifier: Apache-2.0
// File operations that compression and file removal need, behind one
// abstract FileSystem so tests can wrap the real one and inject faults.
// Results carry the system error number; callers turn it into an Error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cerrno>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"
#include "platform/packed_names.h"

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

enum class FileKind : std::uint8_t { regular, directory, symlink, other };

// The moment as nanoseconds since the epoch, held at the int64 limits for a
// time before 1678 or after 2262 instead of wrapping.
std::int64_t nanosecondsSinceEpoch(FileTime time);

// Laid out without padding (64 bytes): the plan keeps one per file, a
// million of them in a big run.
struct FileStatus {
  FileKind kind = FileKind::other;
  std::uint16_t permissions = 0;  // the mode's 07777 bits
  std::uint32_t links = 1;        // names the file has
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint64_t size = 0;         // bytes, as the file's length
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  FileTime modified;
  // Bytes the file takes on its volume (blocks allocated): less than its
  // size for a sparse file, what its deletion frees once its last name goes.
  std::uint64_t allocated = 0;
};
static_assert(sizeof(FileStatus) == 64, "a status record grew padding");

// The same file, unchanged: identity, size and modification time.
inline bool sameFile(const FileStatus& a, const FileStatus& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified == b.modified;
}

// An open directory, closed with its last owner. The handle stays bound to
// the directory it opened wherever that directory is moved, so names
// resolved through it can never be redirected by a folder swapped on the
// way. Thread-safe to share.
class DirectoryHandle {
 public:
  explicit DirectoryHandle(int fd) noexcept : fd_(fd) {}
  ~DirectoryHandle();
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};
using SharedDirectory = std::shared_ptr<const DirectoryHandle>;

// Where a file operation acts: one name inside an open directory, or,
// without a directory, a path taken as given (relative to the working
// directory when not absolute). A plain path converts implicitly.
struct Place {
  Place(std::string path) : name(std::move(path)) {}  // NOLINT: a path is a place
  Place(const char* path) : name(path) {}              // NOLINT: a path is a place
  Place(SharedDirectory directory, std::string entryName)
      : folder(std::move(directory)), name(std::move(entryName)) {}
  // The same folder, another name in it.
  Place sibling(std::string entryName) const { return Place(folder, std::move(entryName)); }
  // The descriptor names are resolved against.
  int folderFd() const;

  SharedDirectory folder;
  std::string name;
};

// Every call is thread-safe; descriptors belong to the caller, who closes
// them with close(). Every name is resolved from its place's directory.
// The names of a directory.
struct NameListing {
  std::vector<std::string> names;  // without "." and ".."; in the order read
  std::optional<int> error;        // set when reading stopped early
};

// What a file system promises of the order it writes in, which decides how
// a batch of copies is made durable.
// - dataBeforeMetadata: a journal that commits metadata only after the data
//   it refers to (ext4 with its journal, XFS). Data written out and waited
//   for is made durable, with every earlier change of the file system, by
//   one later fsync of any file of it.
// - localUnordered: a local file system that keeps no such order (ext4
//   without a journal, ext2, btrfs, FAT) but whose syncfs writes all of it.
// - unknown: network, FUSE and unknown file systems: only an fsync of each
//   file is known to make it durable.
enum class DurabilityOrder { dataBeforeMetadata, localUnordered, unknown };

// The error number of a file another program holds open for writing (it
// reads "open for writing by another program" on both editions).
inline constexpr int kOpenForWriting = ETXTBSY;

// What a check for writers found: no other descriptor open for writing;
// one open (kOpenForWriting); or no way to know here.
enum class WriterCheck { none, writing, unknown };

// The identity of a file: its device and inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

// How far from this machine the writers of a volume may be.
// - local: a volume of this machine: every writer is a process here.
// - fuseLocal: a FUSE file system over a local disk or image (ntfs-3g,
//   exFAT, fuse2fs): its writers are processes here too.
// - network: a volume another host may write as well (NFS, SMB/CIFS,
//   CephFS, sshfs, other remote FUSE file systems, a virtual machine's
//   host share). Its client may answer a status from a cache, and no check
//   made here sees a writer on another host.
enum class VolumeReach : std::uint8_t { local, fuseLocal, network };

// The reach of a mount of the given type, as the Linux mount table names
// it ("ext4", "nfs4", "fuse.sshfs", "fuseblk"). A FUSE type not known to be
// local counts as network: an unknown one cannot be vouched for.
VolumeReach reachOfMountType(std::string_view type);
// The type of the mount of device major:minor in a text laid out as
// /proc/self/mountinfo; nothing when no line lists that device.
std::optional<std::string> mountTypeOfDevice(std::string_view mountInfo, std::uint32_t major, std::uint32_t minor);

// --- What the removal gate asks of the system ---

// One file another process holds open for writing: the file, the process
// and its program's name (from the process table, empty when unreadable).
struct OpenWriter {
  FileIdentity file;
  std::int64_t pid = 0;
  std::string program;
};

// The system's table of writers, and whether it saw every process: a
// process it could not read (another user's without the right to trace
// it) may hold any file, so a table that is not complete cannot vouch
// that a file has no writer.
struct WriterTable {
  std::vector<OpenWriter> writers;
  bool complete = true;
  std::int64_t unreadablePid = 0;  // the first process that could not be read
  int unreadableError = 0;         // and why (an error number)
};

// The attributes that make a file's removal fail until an administrator
// clears them: no retry can succeed.
enum class RemovalProtection : std::uint8_t { none, appendOnly, immutable };

// Every file-system call the program makes, as one interface: the program
// hands the machine's own down from the driver, and tests wrap it to make
// a chosen call fail or to change the tree at a chosen moment.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens a file for reading without following a final link and without
  // ever blocking (a FIFO never waits for a writer); anything but a regular
  // file is refused with ELOOP (link) or EINVAL (FIFO, socket, device).
  virtual SysResult<int> openRegularForRead(const Place& at) = 0;
  // Opens a directory without following a final link (ELOOP or ENOTDIR for
  // a link); the caller owns the handle.
  virtual SysResult<SharedDirectory> openDirectory(const Place& at) = 0;
  // On a network volume a regular file's status is read as freshStatus
  // reads it, so every check of a file there sees the server's state.
  virtual SysResult<FileStatus> fstat(int fd) = 0;
  // Status of the name itself (a link is not followed).
  virtual SysResult<FileStatus> lstat(const Place& at) = 0;
  // Where the link at the name leads: its text on Linux (EINVAL for a name
  // that is no link); on Windows, where a link's text is not a path to
  // resolve alone, the full path of what it leads to now.
  virtual SysResult<std::string> readLink(const Place& at) {
    static_cast<void>(at);
    return std::unexpected(EOPNOTSUPP);
  }
  // What kind of volume holds the open file or folder (asked once per
  // volume; later answers come from memory).
  virtual VolumeReach volumeReach(int fd) = 0;
  // The status of an open file as its volume holds it now. A network
  // client may answer fstat from its cache of attributes, which misses an
  // append made on the server: there this asks the server itself (one
  // round trip). Elsewhere it is fstat.
  virtual SysResult<FileStatus> freshStatus(int fd) { return fstat(fd); }

  // Up to size bytes; 0 at the end of the file.
  virtual SysResult<std::size_t> read(int fd, void* buffer, std::size_t size) = 0;
  // The first run of data at or after `from`, as the file system reports
  // it: the bytes before `start` are a hole (zeros never written), and the
  // file's read position is moved to `start`. Past the last data `start` is
  // nothing. A file system that reports no holes fails (EOPNOTSUPP, EINVAL)
  // and leaves the read position alone; then the whole file reads as data.
  struct DataRun {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // where the next hole starts
    bool none = false;      // no data at or after `from`
  };
  virtual SysResult<DataRun> nextData(int fd, std::uint64_t from) {
    static_cast<void>(fd);
    static_cast<void>(from);
    return std::unexpected(EOPNOTSUPP);
  }
  // All bytes; a write of none still makes one zero-byte write call, which
  // tells whether the descriptor accepts writes.
  virtual SysStatus writeAll(int fd, const void* data, std::size_t size) = 0;
  // The pieces one after another, as a writeAll of each would write them,
  // in as few calls as the system allows. Counts the pieces written whole;
  // on a failure `error` is set and the piece after them may be written in
  // part. Here: one writeAll per piece, so a file system that changes how a
  // write behaves sees every piece; Linux gathers them (writev).
  struct PiecesWritten {
    std::size_t whole = 0;
    std::optional<int> error;
  };
  virtual PiecesWritten writePieces(int fd, std::span<const std::string_view> pieces) {
    PiecesWritten done;
    for (const std::string_view piece : pieces) {
      if (const SysStatus written = writeAll(fd, piece.data(), piece.size()); !written) {
        done.error = written.error();
        return done;
      }
      ++done.whole;
    }
    return done;
  }
  virtual SysStatus sync(int fd) = 0;
  // Starts writing the file's data to disk without waiting, so that a later
  // sync of many files at once costs about one journal commit rather than
  // one each. Best effort: a failure shows in the sync.
  virtual void startWriteback(int fd) = 0;
  // Waits until the file's data written so far is on disk (its metadata
  // not necessarily).
  virtual SysStatus waitForWriteback(int fd) = 0;
  // Makes everything written to the file system holding the file durable.
  virtual SysStatus syncFileSystem(int fd) = 0;
  // What the file system holding the file promises of its write order.
  virtual DurabilityOrder durabilityOrder(int fd) = 0;
  // Whether any descriptor is open for writing on the file that `fd`, a
  // read-only descriptor of ours, is open on. Where the answer is none it
  // stays known while `fd` is open: a read lease is held on it, which the
  // kernel grants only while no descriptor is open for writing and breaks
  // when one is opened (or the file cut) later, without ever failing that
  // writer; writerArrived tells. unknown where no lease can be had: a file
  // system without them (NFS, FUSE) or a file this process neither owns
  // nor may lease (no CAP_LEASE). Where opening for reading already shuts
  // writers out (Windows), none.
  virtual WriterCheck holdAgainstWriters(int fd) = 0;
  // After holdAgainstWriters found none: whether a writer has opened the
  // file since (the lease is broken). The writer waits for the lease to be
  // given up, so a caller that finds one closes `fd` promptly.
  virtual bool writerArrived(int fd) = 0;
  // The files any process other than this one holds open for writing, as
  // far as this process may see: the fallback where leases cannot be had.
  // Not complete when some process could not be read, or where the system
  // keeps no such table.
  virtual WriterTable filesOpenForWriting() = 0;
  // Makes durable the names created, renamed or removed in the directory:
  // without it a file system that keeps no order may keep a later removal
  // and lose an earlier rename.
  virtual SysStatus syncDirectory(const DirectoryHandle& folder) = 0;
  // Closes a descriptor, reporting a failure (a lost delayed write); the
  // descriptor is released either way.
  virtual SysStatus close(int fd) = 0;

  // Creates a new file for writing, exclusively (EEXIST when the name is
  // taken, even by a dangling link), with the given permission bits.
  virtual SysResult<int> createExclusive(const Place& at, std::uint32_t permissions) = 0;
  virtual SysStatus setPermissions(int fd, std::uint32_t permissions) = 0;
  virtual SysStatus setOwner(int fd, std::uint32_t owner, std::uint32_t group) = 0;
  // Access and modification time.
  virtual SysStatus setTimes(int fd, FileTime accessed, FileTime modified) = 0;
  // Cuts the file to zero bytes.
  virtual SysStatus truncate(int fd) = 0;

  // Gives the file `from` the name `to` only if nothing exists there
  // (EEXIST otherwise); `from` is gone afterwards.
  virtual SysStatus publishNoReplace(const Place& from, const Place& to) = 0;
  // Renames, replacing whatever file bears the name `to`.
  virtual SysStatus rename(const Place& from, const Place& to) = 0;
  virtual SysStatus unlink(const Place& at) = 0;
  // Removes every name as unlink does, several at once where the system
  // can: on a disk that discards freed blocks each removal waits for the
  // device, and a queue of them overlaps the waits. `mayRemove(i)` runs just
  // before the i-th name is handed over and can hold it back (its result is
  // then ECANCELED), so a check of what the name holds stays next to its
  // removal. The results follow the order of the places.
  using RemovalCheck = std::function<bool(std::size_t)>;
  virtual std::vector<SysStatus> unlinkAll(std::span<const Place> places, const RemovalCheck& mayRemove) {
    std::vector<SysStatus> results;
    results.reserve(places.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
      results.push_back(mayRemove(i) ? unlink(places[i]) : SysStatus(std::unexpected(ECANCELED)));
    }
    return results;
  }
  // Changes the permission bits of the named file; a link is refused
  // (ELOOP), never followed to its target.
  virtual SysStatus chmod(const Place& at, std::uint32_t permissions) = 0;

  // Opens the directory a path names, following links on the way (the top
  // of a walk, named by the administrator); the caller owns the handle.
  virtual SysResult<SharedDirectory> openDirectoryFollowingLinks(const std::string& path) = 0;
  // Opens a file a path names for reading, following links (a file named
  // by the administrator); refused as openRegularFollowingLinks below does.
  virtual SysResult<int> openRegularFollowingLinks(const std::string& path) = 0;
  // Status of what a path names, links followed.
  virtual SysResult<FileStatus> statFollowingLinks(const std::string& path) = 0;
  // The names in an open directory; a read error keeps the names read
  // before it.
  virtual NameListing listNames(const SharedDirectory& directory) = 0;
  // Creates one directory with the permission bits (EEXIST when the name
  // is taken).
  virtual SysStatus makeDirectory(const Place& at, std::uint32_t permissions) = 0;
  // Removes an empty directory (ENOTEMPTY otherwise); a link is not
  // followed (ENOTDIR).
  virtual SysStatus removeDirectory(const Place& at) = 0;
  // Opens a file for appending (created with the permission bits when
  // missing) without following a final link, without blocking and without
  // making a terminal the controlling one; anything but a regular file is
  // refused with ELOOP (link) or EINVAL (any other kind), a device or FIFO
  // without being opened.
  virtual SysResult<int> openForAppend(const Place& at, std::uint32_t permissions) = 0;

  // The wall clock, and a wait of the calling thread.
  virtual FileTime now() = 0;
  virtual void sleepFor(std::chrono::milliseconds wait) = 0;

  // Who may use a file beyond its owner, group and mode, and the labels it
  // carries: the pieces a compressed copy takes from its source, each a
  // name and its bytes. On Linux they are the extended attributes that
  // grant access or label the file (system.posix_acl_access, user.*,
  // security.selinux, security.SMACK64); file capabilities, trusted.*
  // (another system's private record of that very inode) and the kernel's
  // own integrity hashes are never taken. On Windows it is one piece,
  // kSecurityDescriptor: the file's owner, group and DACL.
  struct AccessPiece {
    std::string name;
    std::string value;
  };
  using FileAccess = std::vector<AccessPiece>;
  // The piece a copy could not be given, and why. `inherited`: a rule the
  // new file took from its folder that could not be taken off it.
  struct AccessFailure {
    std::string name;
    int error = 0;
    bool inherited = false;
  };
  // The pieces of the open file's access; none for a file whose mode says
  // it all (one call then), and none on a volume that keeps no attributes.
  virtual SysResult<FileAccess> readAccess(int fd) = 0;
  // Gives the open file, one this process created, exactly `access`: each
  // piece set, and what it inherited from its folder and `access` lacks
  // (a default ACL's entries) taken off, so it grants no one more than
  // the file `access` was read from. Setting an ACL sets the mode's group
  // bits to its mask: the mode is set after this call.
  virtual std::expected<void, AccessFailure> applyAccess(int fd, const FileAccess& access) = 0;

  // --- The removal gate ---

  // Moves a file to a fresh, unguessable name in a folder (one no other
  // program can have taken in advance), never replacing anything and
  // keeping the file's inode, so a check made on the moved file holds for
  // the file the writer has open. Where the volume refuses the no-replace
  // rename, a plain rename once the name is seen free: on volumes such as
  // FUSE a new link would be another inode.
  virtual SysStatus moveToPrivateName(const Place& from, const Place& to) { return publishNoReplace(from, to); }
  // What keeps the file open on `fd` (or a folder's handle) from ever
  // being removed: none where the system has no such attributes.
  virtual SysResult<RemovalProtection> removalProtection(int fd) {
    static_cast<void>(fd);
    return RemovalProtection::none;
  }

  // --- The volume that holds a path (the disk-usage report) ---

  // The path made absolute from the working directory, links left as they
  // are (fails when the working directory is gone).
  virtual SysResult<std::string> absolutePath(const std::string& path) = 0;
  // The path with every link on the way resolved; fails when it names
  // nothing.
  virtual SysResult<std::string> resolvedPath(const std::string& path) = 0;
  // The space figures of the volume that holds the path (EINVAL for a path
  // holding a NUL byte).
  virtual SysResult<SpaceFigures> volumeSpace(const std::string& path) = 0;
  // The whole text of a mount table file (kMountInfoPath, kMountsPath);
  // where the system keeps none (Windows) an empty text, which findMount
  // answers by asking the system about the path.
  virtual SysResult<std::string> readMountTable(const std::string& path) = 0;

  // --- One file opened and read in fewer calls ---

  // A file opened as openRegularForRead opens it, with its status as fstat
  // reads it: `status` holds fstat's error when only that failed (`fd` is
  // open then too; the caller closes it). `forReading` false: the
  // descriptor is only asked its status, leased and closed, so it may stay
  // non-blocking. The default makes the two calls; Linux reads the status
  // the open already had to read.
  struct OpenedRegular {
    int fd = -1;
    SysResult<FileStatus> status;
  };
  virtual SysResult<OpenedRegular> openRegularWithStatus(const Place& at, bool forReading) {
    static_cast<void>(forReading);
    const auto opened = openRegularForRead(at);
    if (!opened) return std::unexpected(opened.error());
    return OpenedRegular{.fd = *opened, .status = fstat(*opened)};
  }

  // The names in an open directory, packed (see PackedNames), as listNames
  // gives them; EOVERFLOW stops a listing too big to pack. This one packs
  // what listNames read; the Linux edition reads straight into the blocks,
  // so a big folder never holds its names twice.
  virtual PackedListing listNamesPacked(const SharedDirectory& directory) {
    NameListing listing = listNames(directory);
    PackedListing packed{.names = {}, .error = listing.error};
    for (const std::string& name : listing.names) {
      if (!packed.names.add(name)) {
        packed.error = EOVERFLOW;
        break;
      }
    }
    return packed;
  }

  // The same, read through the handle's own position: for a handle just
  // opened that nothing else reads, listed once (its position is left at
  // the end). It saves the second open that keeps a shared handle's position
  // for others, which on a network volume is a round trip to the server.
  virtual PackedListing listNamesPackedOnce(const SharedDirectory& directory) { return listNamesPacked(directory); }
};

// The name of the one access piece of the Windows edition.
inline constexpr std::string_view kSecurityDescriptor = "security descriptor";

// The machine's own file system; one shared, stateless instance.
FileSystem& realFileSystem();

// Reads a regular file from its start in pieces: data read into the
// caller's buffer, and the holes the file system reports as zeros from a
// buffer of its own, never read, so a sparse file costs what its data
// costs. Without hole reporting every byte is read, as read() would.
class SparseReader {
 public:
  // `size` is the file's length as judged; nothing past it is given.
  SparseReader(FileSystem& fs, int fd, std::uint64_t size) : fs_(fs), fd_(fd), size_(size) {}
  // The next piece (empty at the end), at most `capacity` bytes.
  SysResult<std::span<const char>> next(char* buffer, std::size_t capacity);

 private:
  FileSystem& fs_;
  int fd_;
  std::uint64_t size_;
  std::uint64_t offset_ = 0;
  bool holesReported_ = true;
  bool runKnown_ = false;
  FileSystem::DataRun run_;
};

// How this system reads the names in a path: whether "\" separates folders
// as "/" does, and whether two names that differ only in case are one.
struct NameRules {
  bool backslashSeparates = false;
  bool ignoreCase = false;
};
// The rules of the machine's own file system.
NameRules nameRules();

// Removes the name with one system call, touching no lock and no heap, so a
// thread may call it while the process is being torn down. False on failure.
bool removeFileNow(const char* path) noexcept;
// The same for a name inside an open directory; a folder of -1 takes the
// name as a path (a relative one from the working directory).
bool removeFileNow(int folderFd, const char* name) noexcept;

// Opens a file for reading, following links (a file named by the
// administrator), without blocking; anything but a regular file is refused
// with EISDIR (a directory) or EINVAL, a FIFO or device without being
// opened.
SysResult<int> openRegularFollowingLinks(const std::string& path);
// Status of what the path names, links followed.
SysResult<FileStatus> statFollowingLinks(const std::string& path);

// The process's limit on open descriptors (its soft limit), or a large
// number when there is none.
std::uint64_t openFileLimit();

}  // namespace tez::platform
