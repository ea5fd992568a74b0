// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

#include <bit>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/win32_support.h"

namespace tez::platform {

std::optional<std::string> getEnv(const char* name) {
  // The wide environment holds the values as set; the narrow one would be
  // in the ANSI code page.
  auto wideName = win32::widen(name);
  if (!wideName) return std::nullopt;
  ::SetLastError(ERROR_SUCCESS);
  const DWORD needed = ::GetEnvironmentVariableW(wideName->c_str(), nullptr, 0);
  if (needed == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(needed, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(wideName->c_str(), value.data(), needed);
  value.resize(length);
  return win32::narrow(value);
}

std::string homeDir() {
  if (auto profile = getEnv("USERPROFILE"); profile && !profile->empty()) return *profile;
  auto drive = getEnv("HOMEDRIVE");
  auto path = getEnv("HOMEPATH");
  if (drive && path) return *drive + *path;
  return {};
}

std::string executableDir() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return {};
  return win32::narrow(std::wstring_view(path).substr(0, separator));
}

std::string workingDir() {
  const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return {};
  std::wstring path(needed, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(needed, path.data());
  if (length == 0 || length >= needed) return {};
  path.resize(length);
  return win32::narrow(path);
}

// The places of the Windows edition do not depend on privileges (they are
// under ProgramData for every user), so no account is "root".
bool runningAsRoot() { return false; }
// Windows has no user numbers; files are never refused for their owner.
std::uint32_t effectiveUserId() { return 0; }

std::int64_t processId() { return static_cast<std::int64_t>(::GetCurrentProcessId()); }

bool processExists(std::int64_t pid) {
  if (pid <= 0 || pid > 0xffffffffLL) return false;
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

// The C runtime allocates from the process heap, whose free blocks
// HeapCompact coalesces and decommits.
void releaseFreeMemory() { (void)::HeapCompact(::GetProcessHeap(), 0); }

int logicalProcessorCount() {
  DWORD_PTR processMask = 0;
  DWORD_PTR systemMask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &processMask, &systemMask) && processMask != 0) {
    return std::popcount(static_cast<std::uint64_t>(processMask));
  }
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

LocalTime localTime(std::time_t when) {
  LocalTime result;
  ::localtime_s(&result.fields, &when);
  // The offset is what the local fields say minus the moment itself.
  std::tm copy = result.fields;
  const std::time_t asUtc = ::_mkgmtime(&copy);
  result.utcOffsetSeconds = asUtc == static_cast<std::time_t>(-1) ? 0 : static_cast<long>(asUtc - when);
  return result;
}

std::optional<std::time_t> fromLocalTime(std::tm fields) {
  fields.tm_isdst = -1;  // the zone's own rule for that moment
  const std::time_t when = ::mktime(&fields);
  if (when == static_cast<std::time_t>(-1)) return std::nullopt;
  return when;
}

}  // namespace tez::platform

namespace tez::platform {

namespace {
// Codes MinGW's headers leave out.
constexpr DWORD kDirectoryNotSupported = 336;  // ERROR_DIRECTORY_NOT_SUPPORTED
constexpr DWORD kStoppedOnSymlink = 681;       // ERROR_STOPPED_ON_SYMLINK

// The system's own code for a meaning the backend returns as an error
// number, so its text is the system's words too; 0 for none.
DWORD win32CodeOf(int meaning) {
  switch (meaning) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOTDIR: return ERROR_DIRECTORY;
    case EISDIR: return kDirectoryNotSupported;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ELOOP: return kStoppedOnSymlink;
    case EMFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSYS: return ERROR_NOT_SUPPORTED;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    default: return 0;
  }
}

std::string systemText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  // The system's texts end in ".\r\n"; a message goes on after them.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  return win32::narrow(text);
}
}  // namespace

// Every text is the system's: a meaning the code tests (a missing name, a
// taken one) is read through its Win32 code; the C runtime's wording is
// left for a code the system has no text for.
std::string errorText(int err) {
  const bool marked = (err & win32::kWin32Mark) != 0;
  const DWORD code = static_cast<DWORD>(err & ~win32::kWin32Mark);
  if (!marked) {
    if (err == kOpenForWriting) return "open for writing by another program";
    if (const DWORD meaning = win32CodeOf(err); meaning != 0) {
      if (std::string text = systemText(meaning); !text.empty()) return text;
      return std::generic_category().message(err);
    }
  }
  if (std::string text = systemText(code); !text.empty()) return text;
  return "Windows error " + std::to_string(code);
}

}  // namespace tez::platform

namespace tez::platform {

std::vector<std::string> argumentsFromWide(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i) arguments.push_back(win32::narrow(argv[i]));
  return arguments;
}

}  // namespace tez::platform
