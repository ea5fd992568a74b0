// SPDX-License-Identifier: Apache-2.0
#include <windows.h>
#include <io.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "platform/win32_support.h"

namespace tez::platform::win32 {

// Translates between the Win32 world and the platform interface: error codes, text, paths,
// descriptors, file times and file status. A path for a Place is built by widening its name,
// fetching the open folder's path and joining the two; the folder's path comes from a table shared
// by all threads, or from the handle itself when the table has no entry. Entries are keyed by
// descriptor number, so one has to be forgotten or replaced before its number serves another
// folder, or names would resolve inside the old one. Failures travel back as the numbers
// errorNumber yields.
int errorNumber(DWORD win32Error) {
  switch (win32Error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    default:
      break;
  }
  const int code = static_cast<int>(win32Error);
  // What reaches this test had no POSIX meaning above. ERROR_NOT_SAME_DEVICE is 17, the same
  // number as EEXIST, so it leaves as 0x20000011 and is not taken for a name that exists.
  if (code == ENOENT || code == EEXIST || code == ENOTDIR || code == EINVAL || code == ELOOP || code == EISDIR ||
      code == ENOTEMPTY) {
    return code | kWin32Mark;
  }
  return code;
}

SysResult<std::wstring> widen(std::string_view utf8) {
  // The converted text is later passed to system calls as a NUL-terminated string, which would end
  // at an embedded NUL and name a different file.
  if (utf8.find('\0') != std::string_view::npos) return std::unexpected(EINVAL);
  // MultiByteToWideChar fails for a length of 0, so the empty text is answered here and is not
  // reported as EINVAL.
  if (utf8.empty()) return std::wstring();
  const int size = static_cast<int>(utf8.size());
  // The first call has no buffer and returns just the size needed; the second fills it. With an
  // explicit length no terminator is counted, so the string has exactly that many units.
  const int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (needed <= 0) return std::unexpected(EINVAL);
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), needed);
  return wide;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  // Without the strict flag that widen uses, a bad unit is replaced and the rest of the text
  // survives, which suits text that is to be shown.
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string text(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, text.data(), needed, nullptr, nullptr);
  return text;
}

namespace {

constexpr std::wstring_view kExtendedPrefix = L"\\\\?\\";
constexpr std::wstring_view kExtendedUncPrefix = L"\\\\?\\UNC\\";

// Expects an absolute path with backslashes. A path that already has a "\\?\" or "\\.\" prefix
// stays as it is; "\\server\share\x" loses its first two backslashes and becomes
// "\\?\UNC\server\share\x"; "C:\x" becomes "\\?\C:\x".
std::wstring extended(std::wstring full) {
  if (full.starts_with(kExtendedPrefix) || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return std::wstring(kExtendedUncPrefix) + full.substr(2);
  return std::wstring(kExtendedPrefix) + full;
}

// The length of the root part of an extended path: "\\?\C:\" or
// "\\?\UNC\server\share\".
std::size_t rootLength(std::wstring_view path) {
  // The UNC prefix also begins with the plain extended prefix, so it has to be tested first.
  if (path.starts_with(kExtendedUncPrefix)) {
    const std::size_t server = path.find(L'\\', kExtendedUncPrefix.size());
    if (server == std::wstring_view::npos) return path.size();
    const std::size_t share = path.find(L'\\', server + 1);
    return share == std::wstring_view::npos ? path.size() : share + 1;
  }
  // Four characters of prefix and three of "C:\" make 7; a shorter path is all root.
  return std::min(path.size(), kExtendedPrefix.size() + 3);
}

}  // namespace

SysResult<std::wstring> systemPath(std::string_view path) {
  auto wide = widen(path);
  if (!wide) return std::unexpected(wide.error());
  if (wide->empty()) return std::unexpected(ENOENT);
  // An extended path is taken literally, so it is used as given.
  if (wide->starts_with(kExtendedPrefix)) return *wide;
  // GetFullPathNameW makes the path absolute and undoes "." and "..",
  // accepting "/" as a separator.
  DWORD capacity = MAX_PATH;
  std::wstring full;
  for (;;) {
    full.resize(capacity);
    const DWORD length = ::GetFullPathNameW(wide->c_str(), capacity, full.data(), nullptr);
    if (length == 0) return std::unexpected(lastError());
    // On success the length excludes the terminator and is below the capacity; when the buffer is
    // too small it is the size required, so the loop grows the buffer and asks again.
    if (length < capacity) {
      full.resize(length);
      break;
    }
    capacity = length + 1;
  }
  return extended(std::move(full));
}

SysResult<std::wstring> finalPath(HANDLE handle) {
  DWORD capacity = MAX_PATH;
  std::wstring path;
  for (;;) {
    path.resize(capacity);
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, path.data(), capacity, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::unexpected(lastError());
    if (length < capacity) {
      path.resize(length);
      break;
    }
    capacity = length + 1;
  }
  return extended(std::move(path));
}

namespace {
// The backend's table of open folders' paths, like the C runtime's own
// table of descriptors.
struct FolderPaths {
  std::mutex mutex;
  std::map<int, std::wstring> byDescriptor;
};

FolderPaths& folderPaths() {
  // Built on first use, under the language's own lock, so it is ready however early a folder is
  // opened.
  static FolderPaths paths;
  return paths;
}
}  // namespace

void rememberFolderPath(int fd, std::wstring path) {
  FolderPaths& paths = folderPaths();
  std::lock_guard lock(paths.mutex);
  paths.byDescriptor[fd] = std::move(path);
}

void forgetFolderPath(int fd) {
  FolderPaths& paths = folderPaths();
  std::lock_guard lock(paths.mutex);
  paths.byDescriptor.erase(fd);
}

SysResult<std::wstring> folderPath(int fd) {
  {
    FolderPaths& paths = folderPaths();
    std::lock_guard lock(paths.mutex);
    // The path is copied out while the lock is held, so a later forgetFolderPath cannot pull it
    // away. The block ends before finalPath is called, which keeps the system call outside the
    // lock.
    if (auto found = paths.byDescriptor.find(fd); found != paths.byDescriptor.end()) return found->second;
  }
  return finalPath(handleOf(fd));
}

SysResult<std::wstring> systemPath(const Place& at) {
  if (!at.folder) return systemPath(std::string_view(at.name));
  auto name = widen(at.name);
  if (!name) return std::unexpected(name.error());
  auto folder = folderPath(at.folder->fd());
  if (!folder) return std::unexpected(folder.error());
  // An extended path is not cleaned by the system, so "." and ".." are
  // taken here, piece by piece, as openat would take them.
  std::wstring path = std::move(*folder);
  std::size_t start = 0;
  // The bound includes the size itself, so a name that is empty or ends in a separator gives one
  // last empty piece, which is ignored; start then passes the size and the loop ends.
  while (start <= name->size()) {
    std::size_t end = name->find_first_of(L"/\\", start);
    if (end == std::wstring::npos) end = name->size();
    const std::wstring_view piece(name->data() + start, end - start);
    if (piece == L"..") {
      // Never above the volume root ("\\?\C:\").
      const std::size_t root = rootLength(path);
      // From "\\?\C:\logs\app" the last backslash is at 11, beyond the root length 7, so the path
      // is cut to "\\?\C:\logs". From there it is at 6, inside the root, so the cut is made at 7
      // and the root keeps its backslash.
      const std::size_t last = path.find_last_of(L'\\');
      if (path.size() > root) path.resize(last != std::wstring::npos && last >= root ? std::max(last, root) : root);
    } else if (!piece.empty() && piece != L".") {
      // A volume root already ends in a backslash; a second one would stay in the path, as nothing
      // cleans it afterwards.
      if (!path.ends_with(L'\\')) path += L'\\';
      path += piece;
    }
    start = end + 1;
  }
  return path;
}

SysResult<int> adopt(HANDLE handle) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    ::CloseHandle(handle);
    return std::unexpected(EMFILE);
  }
  return fd;
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

namespace {
// FILETIME counts 100 ns from 1601-01-01; the Unix epoch is this many later.
constexpr std::int64_t kEpochDifference100ns = 116444736000000000LL;
constexpr std::int64_t kTicksPerSecond = 10'000'000;
}  // namespace

FileTime fromFileTime(FILETIME time) {
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) -
      kEpochDifference100ns;
  std::int64_t seconds = ticks / kTicksPerSecond;
  std::int64_t rest = ticks % kTicksPerSecond;
  // Division truncates toward zero, so a time before 1970 leaves a negative rest. One tick before
  // the epoch gives 0 and -1, which becomes second -1 with 9999999 ticks, or 999999900 ns; the
  // nanoseconds are thus never negative.
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  return {seconds, rest * 100};
}

// Precision below 100 ns is dropped: 250 ns is stored as 2 ticks and reads back as 200 ns.
FILETIME toFileTime(FileTime time) {
  // Times before 1601 cannot be written; they are held at its start.
  std::int64_t ticks = time.seconds * kTicksPerSecond + time.nanoseconds / 100 + kEpochDifference100ns;
  if (ticks < 0) ticks = 0;
  FILETIME out;
  out.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xffffffffU);
  out.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  return out;
}

SysResult<FileStatus> statusOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::unexpected(lastError());
  FileStatus status;
  const DWORD attributes = info.dwFileAttributes;
  bool link = false;
  // When the tag cannot be read, the reparse point counts as a link.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    // Links and junctions name another place; other reparse points (a
    // deduplicated or cloud file) hold their own data and count as files.
    link = !::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
           IsReparseTagNameSurrogate(tag.ReparseTag);
  }
  // Tested before the directory attribute, because a junction carries both and would otherwise be
  // reported as a plain directory.
  if (link) {
    status.kind = FileKind::symlink;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    status.kind = FileKind::directory;
  } else if (::GetFileType(handle) == FILE_TYPE_DISK) {
    status.kind = FileKind::regular;
  }
  status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // Only "read-only" exists: it clears every write bit.
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  // The read-only attribute is ignored for a directory, where Windows does not use it to forbid
  // changes to the contents.
  status.permissions = status.kind == FileKind::directory ? 0755U : (readOnly ? 0444U : 0644U);
  status.links = info.nNumberOfLinks;
  status.device = info.dwVolumeSerialNumber;
  status.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  status.modified = fromFileTime(info.ftLastWriteTime);
  // What the file takes on its volume; without the answer its length.
  FILE_STANDARD_INFO standard{};
  status.allocated = ::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)
                         ? static_cast<std::uint64_t>(standard.AllocationSize.QuadPart)
                         : status.size;
  return status;
}

}  // namespace tez::platform::win32
