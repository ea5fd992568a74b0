// SPDX-License-Identifier: Apache-2.0
// The file system of the Windows edition. Descriptors are CRT descriptors
// over Win32 handles (_open_osfhandle), so the interface's int stays a
// descriptor that close() releases. A name inside an open folder is
// resolved from the folder handle's final path: the handle is held without
// FILE_SHARE_DELETE, so the folder (and every folder above it) cannot be
// renamed or moved while it is open. Every open of a name below the logs
// directory passes FILE_FLAG_OPEN_REPARSE_POINT: a link or junction is
// seen as itself and never followed.
#include <windows.h>
#include <aclapi.h>
#include <io.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/disk.h"
#include "platform/files.h"
#include "platform/win32_support.h"

namespace tez::platform {
namespace {

using win32::adopt;
using win32::handleOf;
using win32::lastError;
using win32::statusOf;
using win32::systemPath;

// std::filesystem reports either an errno value or a Win32 error.
int errorOf(const std::error_code& error) {
  if (error.category() == std::generic_category()) return error.value();
  return win32::errorNumber(static_cast<DWORD>(error.value()));
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Lets others read, rename and delete, but refuses (and is refused by) a
// writer: a file another program holds open for writing is not taken.
constexpr DWORD kShareNoWriter = FILE_SHARE_READ | FILE_SHARE_DELETE;

// An open that shares no write access fails with a sharing violation while
// another program holds the file open for writing: said as such.
int writerRefusal(int err) {
  return err == (win32::kWin32Mark | ERROR_SHARING_VIOLATION) ? kOpenForWriting : err;
}

struct OwnedHandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~OwnedHandle() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  HANDLE release() {
    HANDLE h = handle;
    handle = INVALID_HANDLE_VALUE;
    return h;
  }
};

SysResult<HANDLE> openHandle(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  HANDLE h = ::CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastError());
  return h;
}

// Refuses what is not a regular file: ELOOP for a link, EINVAL for a
// directory, device or pipe.
SysStatus requireRegular(HANDLE handle) {
  auto status = statusOf(handle);
  if (!status) return std::unexpected(status.error());
  if (status->kind == FileKind::symlink) return std::unexpected(ELOOP);
  if (status->kind != FileKind::regular) return std::unexpected(EINVAL);
  return {};
}

// Flushes a file or folder through a second handle opened for writing,
// closed afterwards.
SysStatus flushReopened(HANDLE writable) {
  if (writable == INVALID_HANDLE_VALUE) return std::unexpected(lastError());
  const bool flushed = ::FlushFileBuffers(writable) != 0;
  const int error = flushed ? 0 : lastError();
  ::CloseHandle(writable);
  if (!flushed) return std::unexpected(error);
  return {};
}

// A folder opened at `path`. With `followsLinks` the path may pass through
// a link or junction: the folder is then known by its final path, which
// names it whatever the link later points to, when the system can give it.
SysResult<SharedDirectory> directoryFrom(std::wstring path, SysResult<HANDLE> opened, bool followsLinks) {
  if (!opened) return std::unexpected(opened.error());
  OwnedHandle owned{*opened};
  auto status = statusOf(owned.handle);
  if (!status) return std::unexpected(status.error());
  if (!followsLinks && status->kind == FileKind::symlink) return std::unexpected(ELOOP);
  if (status->kind != FileKind::directory) return std::unexpected(ENOTDIR);
  if (followsLinks) {
    if (auto final = win32::finalPath(owned.handle)) path = std::move(*final);
  }
  auto fd = adopt(owned.release());
  if (!fd) return std::unexpected(fd.error());
  win32::rememberFolderPath(*fd, std::move(path));
  return std::make_shared<const DirectoryHandle>(*fd);
}

// A folder is held for listing and for resolving names in it; others may
// read and write inside it, but not rename or delete it while it is held.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

SysStatus setReadOnly(HANDLE handle, bool readOnly) {
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info)) return std::unexpected(lastError());
  const DWORD before = info.FileAttributes;
  DWORD after = readOnly ? (before | FILE_ATTRIBUTE_READONLY) : (before & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if (after == before) return {};
  if (after == 0) after = FILE_ATTRIBUTE_NORMAL;
  // Zero times leave the times unchanged.
  FILE_BASIC_INFO change{};
  change.FileAttributes = after;
  if (!::SetFileInformationByHandle(handle, FileBasicInfo, &change, sizeof change)) return std::unexpected(lastError());
  return {};
}

// The files this process holds open for writing, by descriptor and
// identity. A deletion refuses a file another program is writing, found by
// an open that shares no write access; that open would also fail for our
// own writers (the probe, a temporary being discarded), which are known
// here instead. The one table of the backend, like the C runtime's own.
class OwnWriters {
 public:
  void add(int fd, HANDLE handle) {
    auto status = statusOf(handle);
    if (!status) return;
    std::lock_guard lock(mutex_);
    byDescriptor_[fd] = {status->device, status->inode};
  }
  void remove(int fd) {
    std::lock_guard lock(mutex_);
    byDescriptor_.erase(fd);
  }
  bool holds(const FileStatus& status) {
    std::lock_guard lock(mutex_);
    for (const auto& [fd, identity] : byDescriptor_) {
      if (identity.first == status.device && identity.second == status.inode) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::map<int, std::pair<std::uint64_t, std::uint64_t>> byDescriptor_;
};

OwnWriters& ownWriters() {
  static OwnWriters writers;
  return writers;
}

SysResult<int> adoptWriter(HANDLE handle) {
  auto fd = adopt(handle);
  if (fd) ownWriters().add(*fd, handle);
  return fd;
}

bool isOwnerWritable(std::uint32_t permissions) { return (permissions & 0200U) != 0; }

// Hidden files of ours (temporaries, the PID file) start with a dot; on
// Windows the dot hides nothing, so they get the hidden attribute.
DWORD creationAttributes(const std::string& name, std::uint32_t permissions) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::string_view base = slash == std::string::npos ? std::string_view(name) : std::string_view(name).substr(slash + 1);
  DWORD attributes = base.starts_with('.') ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
  if (!isOwnerWritable(permissions)) attributes = (attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_READONLY;
  return attributes;
}

// The security calls live in ADVAPI32, which the program does not import
// (it imports KERNEL32 and the C runtime only): taken from the system
// folder's copy on first use, and kept, unchanged, for the process.
struct SecurityCalls {
  decltype(&::GetSecurityInfo) getInfo = nullptr;
  decltype(&::SetSecurityInfo) setInfo = nullptr;
  decltype(&::GetSecurityDescriptorLength) length = nullptr;
  decltype(&::GetSecurityDescriptorOwner) owner = nullptr;
  decltype(&::GetSecurityDescriptorGroup) group = nullptr;
  decltype(&::GetSecurityDescriptorDacl) dacl = nullptr;
};

template <class Call>
void take(HMODULE module, const char* name, Call& call) {
  // Through the generic function type, which any function pointer converts to and from.
  call = reinterpret_cast<Call>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

const SecurityCalls* securityCalls() {
  static const std::optional<SecurityCalls> calls = []() -> std::optional<SecurityCalls> {
    HMODULE module = ::LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return std::nullopt;
    SecurityCalls found;
    take(module, "GetSecurityInfo", found.getInfo);
    take(module, "SetSecurityInfo", found.setInfo);
    take(module, "GetSecurityDescriptorLength", found.length);
    take(module, "GetSecurityDescriptorOwner", found.owner);
    take(module, "GetSecurityDescriptorGroup", found.group);
    take(module, "GetSecurityDescriptorDacl", found.dacl);
    if (!found.getInfo || !found.setInfo || !found.length || !found.owner || !found.group || !found.dacl) {
      return std::nullopt;
    }
    return found;
  }();
  return calls ? &*calls : nullptr;
}

class WindowsFileSystem final : public FileSystem {
 public:
  SysResult<int> openRegularForRead(const Place& at) override {
    auto path = systemPath(at);
    if (!path) return std::unexpected(path.error());
    auto opened = openHandle(*path, GENERIC_READ, kShareNoWriter, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS);
    if (!opened) return std::unexpected(writerRefusal(opened.error()));
    OwnedHandle owned{*opened};
    if (auto regular = requireRegular(owned.handle); !regular) return std::unexpected(regular.error());
    // No writer held it; from here on a writer may append again (a change
    // during the copy is found by comparing size and time), and the copy
    // of ours may be flushed through a second handle.
    HANDLE shared = ::ReOpenFile(owned.handle, GENERIC_READ, kShareAll, FILE_FLAG_SEQUENTIAL_SCAN);
    if (shared != INVALID_HANDLE_VALUE) {
      ::CloseHandle(owned.release());
      return adopt(shared);
    }
    return adopt(owned.release());
  }

  // Opening for reading already shut writers out (kShareNoWriter); a
  // writer that comes later is found by the size and time of the file.
  WriterCheck holdAgainstWriters(int) override { return WriterCheck::none; }
  bool writerArrived(int) override { return false; }
  // Never needed here (holdAgainstWriters always knows); were it asked, no
  // table is kept, so it vouches for nothing.
  WriterTable filesOpenForWriting() override {
    return WriterTable{.writers = {}, .complete = false, .unreadablePid = 0, .unreadableError = ENOSYS};
  }

  SysResult<SharedDirectory> openDirectory(const Place& at) override {
    auto path = systemPath(at);
    if (!path) return std::unexpected(path.error());
    auto opened =
        openHandle(*path, kFolderAccess, kFolderShare, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    return directoryFrom(std::move(*path), opened, false);
  }

  SysResult<FileStatus> fstat(int fd) override { return statusOf(handleOf(fd)); }

  // A share (a UNC path, or a drive letter mapped to one) is network; a
  // path that cannot be read is vouched for by nothing.
  VolumeReach volumeReach(int fd) override {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = ::GetFinalPathNameByHandleW(handleOf(fd), path, MAX_PATH, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= MAX_PATH) {
      // A volume without a drive letter, or a long path: the device's own name tells.
      const DWORD nt = ::GetFinalPathNameByHandleW(handleOf(fd), path, MAX_PATH, FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
      if (nt == 0 || nt >= MAX_PATH) return VolumeReach::network;
      const std::wstring_view device(path, nt);
      return device.starts_with(L"\\Device\\Mup\\") || device.starts_with(L"\\Device\\LanmanRedirector\\")
                 ? VolumeReach::network
                 : VolumeReach::local;
    }
    const std::wstring_view dos(path, length);
    const bool share = dos.starts_with(L"\\\\?\\UNC\\") || (dos.starts_with(L"\\\\") && !dos.starts_with(L"\\\\?\\"));
    if (share) return VolumeReach::network;
    const std::wstring_view drive = dos.starts_with(L"\\\\?\\") ? dos.substr(4) : dos;
    if (drive.size() < 2 || drive[1] != L':') return VolumeReach::local;
    const wchar_t root[] = {drive[0], L':', L'\\', L'\0'};
    return ::GetDriveTypeW(root) == DRIVE_REMOTE ? VolumeReach::network : VolumeReach::local;
  }

  SysResult<FileStatus> lstat(const Place& at) override {
    auto path = systemPath(at);
    if (!path) return std::unexpected(path.error());
    // Attributes only: the open disturbs no other program's use of the file.
    auto opened = openHandle(*path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (!opened) return std::unexpected(opened.error());
    OwnedHandle owned{*opened};
    return statusOf(owned.handle);
  }

  SysResult<std::string> readLink(const Place& at) override {
    auto path = systemPath(at);
    if (!path) return std::unexpected(path.error());
    // Opened through the link, which Windows resolves whole: what it leads
    // to is read back from the open handle.
    auto opened = openHandle(*path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (!opened) return std::unexpected(opened.error());
    OwnedHandle owned{*opened};
    auto resolved = win32::finalPath(owned.handle);
    if (!resolved) return std::unexpected(resolved.error());
    // Without the extended-length prefix, so the path reads as any other.
    const std::wstring_view full = *resolved;
    if (full.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + win32::narrow(full.substr(8));
    if (full.starts_with(L"\\\\?\\")) return win32::narrow(full.substr(4));
    return win32::narrow(full);
  }

  SysResult<std::size_t> read(int fd, void* buffer, std::size_t size) override {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
    if (!::ReadFile(handleOf(fd), buffer, want, &got, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
      return std::unexpected(win32::errorNumber(error));
    }
    return static_cast<std::size_t>(got);
  }

  SysStatus writeAll(int fd, const void* data, std::size_t size) override {
    const char* bytes = static_cast<const char*>(data);
    HANDLE handle = handleOf(fd);
    do {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
      if (!::WriteFile(handle, bytes, chunk, &written, nullptr)) return std::unexpected(lastError());
      bytes += written;
      size -= written;
    } while (size > 0);
    return {};
  }

  SysStatus sync(int fd) override {
    HANDLE handle = handleOf(fd);
    if (::FlushFileBuffers(handle)) return {};
    if (::GetLastError() != ERROR_ACCESS_DENIED) return std::unexpected(lastError());
    // Flushing needs write access; the file's cached data is flushed
    // whichever handle wrote it.
    return flushReopened(::ReOpenFile(handle, GENERIC_WRITE, kShareAll, 0));
  }

  // Windows offers no write-back hint; the later flush does the work.
  void startWriteback(int) override {}
  SysStatus waitForWriteback(int fd) override { return sync(fd); }
  SysStatus syncFileSystem(int fd) override { return sync(fd); }
  // NTFS journals metadata only: nothing is promised of the data's order.
  DurabilityOrder durabilityOrder(int) override { return DurabilityOrder::unknown; }
  // A folder is flushed through a second handle that may add files to it:
  // the flush needs write access, which the handle that lists it lacks.
  SysStatus syncDirectory(const DirectoryHandle& folder) override {
    return flushReopened(::ReOpenFile(handleOf(folder.fd()), FILE_ADD_FILE, kShareAll, FILE_FLAG_BACKUP_SEMANTICS));
  }

  SysStatus close(int fd) override {
    ownWriters().remove(fd);
    if (::_close(fd) != 0) return std::unexpected(errno);
    return {};
  }

  SysResult<int> createExclusive(const Place& at, std::uint32_t permissions) override {
    auto path = systemPath(at);
    if (!path) return std::unexpected(path.error());
    // CREATE_NEW fails on any existing name, a dangling link included.
    auto opened = openHandle(*path, GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, CREATE_NEW,
                             creationAttributes(at.name, permissions) | FILE_FLAG_OPEN_REPARSE_POINT);
    if (!opened) return std::unexpected(opened.error());
    return adoptWriter(*opened);
  }

  SysStatus setPermissions(int fd, std::uint32_t permissions) override {
    return setReadOnly(handleOf(fd), !isOwnerWritable(permissions));
  }

  // Files on Windows keep the owner of the process that made them.
  SysStatus setOwner(int, std::uint32_t, std::uint32_t) override { return {}; }

  SysStatus setTimes(int fd, FileTime accessed, FileTime modified) override {
    const FILETIME access = win32::toFileTime(accessed);
    const FILETIME write = win32::toFileTime(modified);
    if (!::SetFileTime(handleOf(fd), nullptr, &access, &write)) return std::unexpected(lastError());
    return {};
  }

  SysStatus truncate(int fd) override {
    HANDLE handle = handleOf(fd);
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(handle, zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle)) {
      return std::unexpected(lastError());
    }
    return {};
  }

  SysStatus publishNoReplace(const Place& from, const Place& to) override {
    auto source = systemPath(from);
    if (!source) return std::unexpected(source.error());
    auto target = systemPath(to);
    if (!target) return std::unexpected(target.error());
    // Without MOVEFILE_REPLACE_EXISTING the move fails on any existing name.
    if (!::MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_WRITE_THROUGH)) return std::unexpected(lastError());
    return {};
  }

  SysStatus rename(const Place& from, const Place& to) override {
    auto source = systemPath(from);
    if (!source) return std::unexpected(source.error());
    auto target = systemPath(to);
    if (!target) return std::unexpected(target.error());
    if (!::MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return std::unexpected(lastError());
    }
    return {};
  }

  SysStatus unlink(const Place& at) override {
    auto path = systemPath(at);
    if (!path) return std::unexpected(path.error());
    // A link is removed itself, never its target.
    auto opened = openHandle(*path, DELETE | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (!opened) return std::unexpected(opened.error());
    OwnedHandle owned{*opened};
    auto status = statusOf(owned.handle);
    if (!status) return std::unexpected(status.error());
    if (status->kind == FileKind::directory) return std::unexpected(EISDIR);
    if (!ownWriters().holds(*status)) {
      // A second open that shares no write access fails with a sharing
      // violation while another program holds the file open for writing:
      // the file is then left alone, not deleted under its writer.
      HANDLE check = ::ReOpenFile(owned.handle, DELETE, kShareNoWriter, FILE_FLAG_OPEN_REPARSE_POINT);
      if (check == INVALID_HANDLE_VALUE) return std::unexpected(writerRefusal(lastError()));
      ::CloseHandle(check);
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(owned.handle, FileDispositionInfo, &disposition, sizeof disposition)) {
      return std::unexpected(lastError());
    }
    return {};
  }

  SysStatus chmod(const Place& at, std::uint32_t permissions) override {
    auto path = systemPath(at);
    if (!path) return std::unexpected(path.error());
    auto opened = openHandle(*path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (!opened) return std::unexpected(opened.error());
    OwnedHandle owned{*opened};
    auto status = statusOf(owned.handle);
    if (!status) return std::unexpected(status.error());
    if (status->kind == FileKind::symlink) return std::unexpected(ELOOP);
    return setReadOnly(owned.handle, !isOwnerWritable(permissions));
  }

  SysResult<int> openRegularFollowingLinks(const std::string& path) override {
    return platform::openRegularFollowingLinks(path);
  }
  SysResult<FileStatus> statFollowingLinks(const std::string& path) override {
    return platform::statFollowingLinks(path);
  }
  SysResult<SharedDirectory> openDirectoryFollowingLinks(const std::string& path) override {
    auto wide = systemPath(std::string_view(path));
    if (!wide) return std::unexpected(wide.error());
    auto opened = openHandle(*wide, kFolderAccess, kFolderShare, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    return directoryFrom(std::move(*wide), opened, true);
  }

  NameListing listNames(const SharedDirectory& directory) override {
    NameListing listing;
    auto folder = win32::folderPath(directory->fd());
    if (!folder) {
      listing.error = folder.error();
      return listing;
    }
    const std::wstring pattern = *folder + (folder->ends_with(L'\\') ? L"*" : L"\\*");
    WIN32_FIND_DATAW entry{};
    HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_FILE_NOT_FOUND) listing.error = win32::errorNumber(error);
      return listing;
    }
    do {
      const std::wstring_view name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      listing.names.push_back(win32::narrow(name));
    } while (::FindNextFileW(search, &entry));
    if (const DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES) listing.error = win32::errorNumber(error);
    ::FindClose(search);
    return listing;
  }

  SysStatus makeDirectory(const Place& at, std::uint32_t) override {
    auto path = systemPath(at);
    if (!path) return std::unexpected(path.error());
    if (!::CreateDirectoryW(path->c_str(), nullptr)) return std::unexpected(lastError());
    return {};
  }

  SysStatus removeDirectory(const Place& at) override {
    auto path = systemPath(at);
    if (!path) return std::unexpected(path.error());
    auto opened = openHandle(*path, DELETE | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (!opened) return std::unexpected(opened.error());
    OwnedHandle owned{*opened};
    auto status = statusOf(owned.handle);
    if (!status) return std::unexpected(status.error());
    // A junction or link is not followed to the folder it names.
    if (status->kind != FileKind::directory) return std::unexpected(ENOTDIR);
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(owned.handle, FileDispositionInfo, &disposition, sizeof disposition)) {
      return std::unexpected(lastError());
    }
    return {};
  }

  SysResult<int> openForAppend(const Place& at, std::uint32_t permissions) override {
    auto path = systemPath(at);
    if (!path) return std::unexpected(path.error());
    // Readers, and the rename of rotation, may share the log; FILE_APPEND_DATA
    // alone makes every write land at the end.
    auto opened = openHandle(*path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                             kShareAll, OPEN_ALWAYS,
                             creationAttributes(at.name, permissions) | FILE_FLAG_OPEN_REPARSE_POINT);
    if (!opened) return std::unexpected(opened.error());
    OwnedHandle owned{*opened};
    if (auto regular = requireRegular(owned.handle); !regular) return std::unexpected(regular.error());
    return adoptWriter(owned.release());
  }

  FileTime now() override {
    FILETIME time{};
    ::GetSystemTimePreciseAsFileTime(&time);
    return win32::fromFileTime(time);
  }

  void sleepFor(std::chrono::milliseconds wait) override { std::this_thread::sleep_for(wait); }

  SysResult<FileAccess> readAccess(int fd) override {
    const SecurityCalls* calls = securityCalls();
    // Without the calls the copy could not be made to grant only what its
    // source grants: it is not made.
    if (calls == nullptr) return std::unexpected(ENOSYS);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error =
        calls->getInfo(handleOf(fd), SE_FILE_OBJECT, kCopiedSecurity, nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
      // A volume that keeps no security (FAT) has none to give.
      if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return FileAccess{};
      return std::unexpected(win32::errorNumber(error));
    }
    // Self-relative: the descriptor's bytes are the whole of it.
    const DWORD length = calls->length(descriptor);
    FileAccess access;
    access.push_back({std::string(kSecurityDescriptor), std::string(static_cast<const char*>(descriptor), length)});
    ::LocalFree(descriptor);
    return access;
  }

  std::expected<void, AccessFailure> applyAccess(int fd, const FileAccess& access) override {
    for (const AccessPiece& piece : access) {
      const auto failed = [&](int error) { return std::unexpected(AccessFailure{.name = piece.name, .error = error}); };
      const SecurityCalls* calls = securityCalls();
      if (calls == nullptr) return failed(ENOSYS);
      if (piece.name != kSecurityDescriptor) return failed(EINVAL);
      // The calls read the descriptor without changing it.
      auto* descriptor = reinterpret_cast<PSECURITY_DESCRIPTOR>(const_cast<char*>(piece.value.data()));
      PSID owner = nullptr;
      PSID group = nullptr;
      PACL dacl = nullptr;
      BOOL present = FALSE;
      BOOL defaulted = FALSE;
      if (!calls->owner(descriptor, &owner, &defaulted) || !calls->group(descriptor, &group, &defaulted) ||
          !calls->dacl(descriptor, &present, &dacl, &defaulted)) {
        return failed(lastError());
      }
      if (!present) dacl = nullptr;  // no DACL: the source granted everyone everything, and so does the copy
      // Protected, so the folder's inheritable entries are not added back:
      // the copy grants what the source granted and nothing else.
      constexpr SECURITY_INFORMATION kDacl = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
      constexpr SECURITY_INFORMATION kOwners = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;
      // The copy's handle was opened for its data: the rules are changed
      // through a second one, which may also read them, as setting a
      // protected DACL does.
      HANDLE target = ::ReOpenFile(handleOf(fd), READ_CONTROL | WRITE_DAC | WRITE_OWNER, kShareAll, 0);
      DWORD error = ERROR_INVALID_OWNER;
      if (target != INVALID_HANDLE_VALUE) {
        error = calls->setInfo(target, SE_FILE_OBJECT, kDacl | kOwners, owner, group, dacl, nullptr);
      } else {
        target = ::ReOpenFile(handleOf(fd), READ_CONTROL | WRITE_DAC, kShareAll, 0);
        if (target == INVALID_HANDLE_VALUE) return failed(lastError());
      }
      // Only a process holding the restore privilege may give a file
      // another owner: the copy then keeps its creator, with the source's
      // DACL.
      if (error == ERROR_INVALID_OWNER || error == ERROR_ACCESS_DENIED || error == ERROR_PRIVILEGE_NOT_HELD) {
        error = calls->setInfo(target, SE_FILE_OBJECT, kDacl, nullptr, nullptr, dacl, nullptr);
      }
      ::CloseHandle(target);
      if (error != ERROR_SUCCESS) return failed(win32::errorNumber(error));
    }
    return {};
  }

  // Paths cross into std::filesystem as UTF-16, never in the code page.
  SysResult<std::string> absolutePath(const std::string& path) override {
    auto wide = win32::widen(path);
    if (!wide) return std::unexpected(wide.error());
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(*wide), error);
    if (error) return std::unexpected(errorOf(error));
    return win32::narrow(absolute.native());
  }

  SysResult<std::string> resolvedPath(const std::string& path) override {
    auto wide = win32::widen(path);
    if (!wide) return std::unexpected(wide.error());
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(std::filesystem::path(*wide), error);
    if (error) return std::unexpected(errorOf(error));
    return win32::narrow(real.native());
  }

  SysResult<SpaceFigures> volumeSpace(const std::string& path) override { return fileSystemSpace(path); }

  SysResult<std::string> readMountTable(const std::string& path) override { return platform::readMountTable(path); }

 private:
  static constexpr SECURITY_INFORMATION kCopiedSecurity =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
};

}  // namespace

NameRules nameRules() { return {.backslashSeparates = true, .ignoreCase = true}; }

FileSystem& realFileSystem() {
  static WindowsFileSystem fileSystem;
  return fileSystem;
}

namespace {
// Paths for the forced exit's removal live on the stack: no heap, no lock.
constexpr int kStackPathLength = 4096;

bool deleteWide(const wchar_t* path) noexcept { return ::DeleteFileW(path) != 0; }
}  // namespace

bool removeFileNow(const char* path) noexcept {
  constexpr int kPrefix = 4;  // "\\?\"
  wchar_t wide[kStackPathLength];
  const int length =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide + kPrefix, kStackPathLength - kPrefix);
  if (length <= 0) return false;
  if (deleteWide(wide + kPrefix)) return true;
  // A drive path past MAX_PATH is refused as given: it is tried again with
  // the long-path prefix, which turns normalisation off, so "/" becomes "\".
  const wchar_t* given = wide + kPrefix;
  const bool drivePath = ((given[0] >= L'A' && given[0] <= L'Z') || (given[0] >= L'a' && given[0] <= L'z')) &&
                         given[1] == L':' && (given[2] == L'\\' || given[2] == L'/');
  if (!drivePath) return false;
  wide[0] = L'\\';
  wide[1] = L'\\';
  wide[2] = L'?';
  wide[3] = L'\\';
  for (wchar_t* at = wide + kPrefix; *at != L'\0'; ++at) {
    if (*at == L'/') *at = L'\\';
  }
  return deleteWide(wide);
}

bool removeFileNow(int folderFd, const char* name) noexcept {
  if (folderFd < 0) return removeFileNow(name);  // no folder: the path as given
  wchar_t wide[kStackPathLength];
  const DWORD folderLength = ::GetFinalPathNameByHandleW(win32::handleOf(folderFd), wide, kStackPathLength - 2,
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (folderLength == 0 || folderLength >= kStackPathLength - 2) return false;
  DWORD at = folderLength;
  if (wide[at - 1] != L'\\') wide[at++] = L'\\';
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide + at,
                                           kStackPathLength - static_cast<int>(at));
  return length > 0 && deleteWide(wide);
}

DirectoryHandle::~DirectoryHandle() {
  if (fd_ < 0) return;
  // Forgotten before the descriptor is free for another folder to take.
  win32::forgetFolderPath(fd_);
  ::_close(fd_);
}

// No folder: -1 stands for "the path as given".
int Place::folderFd() const { return folder ? folder->fd() : -1; }

SysResult<int> openRegularFollowingLinks(const std::string& path) {
  auto wide = systemPath(std::string_view(path));
  if (!wide) return std::unexpected(wide.error());
  const DWORD attributes = ::GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(lastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::unexpected(EISDIR);
  auto opened = openHandle(*wide, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  if (!opened) return std::unexpected(opened.error());
  OwnedHandle owned{*opened};
  if (auto regular = requireRegular(owned.handle); !regular) return std::unexpected(regular.error());
  return adopt(owned.release());
}

SysResult<FileStatus> statFollowingLinks(const std::string& path) {
  auto wide = systemPath(std::string_view(path));
  if (!wide) return std::unexpected(wide.error());
  auto opened = openHandle(*wide, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!opened) return std::unexpected(opened.error());
  OwnedHandle owned{*opened};
  return statusOf(owned.handle);
}

// The C runtime's descriptor table holds 2048 entries.
std::uint64_t openFileLimit() { return 2048; }

}  // namespace tez::platform
