// SPDX-License-Identifier: Apache-2.0
// What the Windows backend files share: UTF-8 <-> UTF-16, extended-length
// paths, the mapping of Win32 error codes onto the error numbers the
// platform interface speaks, CRT descriptors over Win32 handles, and file
// times. Included by the *_win32.cpp files only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace tez::platform::win32 {

// Win32 codes that share their number with an error number callers test
// (ENOENT, EEXIST, ENOTDIR, EINVAL, ELOOP) are marked with this bit, so a
// caller never mistakes one for the other; errorText takes it off again.
inline constexpr int kWin32Mark = 0x20000000;

// The interface's number for a Win32 code: the POSIX number where callers
// act on its meaning (a missing name, a taken name, not a directory), else
// the Win32 code itself, whose text comes from FormatMessageW.
int errorNumber(DWORD win32Error);
inline int lastError() { return errorNumber(::GetLastError()); }

// UTF-8 to UTF-16; EINVAL for a NUL character or bytes that are not UTF-8.
SysResult<std::wstring> widen(std::string_view utf8);
// UTF-16 to UTF-8 (an unpaired surrogate becomes U+FFFD).
std::string narrow(std::wstring_view utf16);

// The absolute, extended-length form ("\\?\C:\dir\name",
// "\\?\UNC\server\share\name") of a path, so no length limit applies and
// no name is reinterpreted ("NUL", trailing dots); "/" becomes "\".
SysResult<std::wstring> systemPath(std::string_view path);
// The same for a Place: a name inside an open folder is resolved from the
// folder's current final path, which the held handle keeps from moving.
SysResult<std::wstring> systemPath(const Place& at);
// The current final path of an open handle, extended-length.
SysResult<std::wstring> finalPath(HANDLE handle);

// The extended-length path a folder descriptor was opened at, kept while
// the folder is open. Names inside it are resolved from this path rather
// than asked of the system each time: the system's answer for a handle
// (GetFinalPathNameByHandleW) can be capped near 260 characters, which
// would end a walk in a deep tree. The folder is held without delete
// sharing, so it cannot move while the path is kept.
void rememberFolderPath(int fd, std::wstring path);
void forgetFolderPath(int fd);
// The kept path, or the handle's final path for a folder not opened here.
SysResult<std::wstring> folderPath(int fd);

// A CRT descriptor that owns the handle (closing it closes the handle);
// closes the handle and fails when the descriptor table is full.
SysResult<int> adopt(HANDLE handle);
HANDLE handleOf(int fd);

FileTime fromFileTime(FILETIME time);
FILETIME toFileTime(FileTime time);

// The status of an open handle: kind (a name-surrogate reparse point, a
// symbolic link or junction, counts as a link), size, volume and file index
// as identity, last-write time, read-only as permission bits.
SysResult<FileStatus> statusOf(HANDLE handle);

}  // namespace tez::platform::win32
