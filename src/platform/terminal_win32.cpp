// SPDX-License-Identifier: Apache-2.0
// The console of the Windows edition. A console stream gets UTF-8 code
// pages and virtual-terminal processing, and its text is written as UTF-16
// through WriteConsoleW, so no code page can garble it; a redirected stream
// gets the bytes unchanged.
#include <windows.h>

#include <string>

#include "platform/terminal.h"
#include "platform/win32_support.h"

namespace tez::platform {
namespace {

HANDLE handleOf(StdStream stream) {
  return ::GetStdHandle(stream == StdStream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(handle, &mode);
}

}  // namespace

bool isTerminal(StdStream stream) { return isConsole(handleOf(stream)); }

bool interpretsCodes(StdStream stream) {
  // UTF-8 in and out; the results do not matter, text to a console goes
  // out as UTF-16 anyway.
  ::SetConsoleCP(CP_UTF8);
  ::SetConsoleOutputCP(CP_UTF8);
  HANDLE handle = handleOf(stream);
  if (!isConsole(handle)) return false;
  DWORD mode = 0;
  ::GetConsoleMode(handle, &mode);
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return ::SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::optional<int> columnCount() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  HANDLE handle = handleOf(StdStream::out);
  if (!isConsole(handle) || !::GetConsoleScreenBufferInfo(handle, &info)) return std::nullopt;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (columns <= 0) return std::nullopt;
  return columns;
}

bool writeAll(StdStream stream, std::string_view bytes) {
  HANDLE handle = handleOf(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  if (isConsole(handle)) {
    // Each message is whole, so no character is split between two calls.
    const std::wstring wide = [&] {
      const int size = static_cast<int>(bytes.size());
      const int needed = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, nullptr, 0);
      std::wstring out(static_cast<std::size_t>(needed > 0 ? needed : 0), L'\0');
      if (needed > 0) ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, out.data(), needed);
      return out;
    }();
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 16384));
      if (!::WriteConsoleW(handle, rest.data(), chunk, &written, nullptr) || written == 0) return false;
      rest.remove_prefix(written);
    }
    return true;
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// Windows has no broken-pipe signal: the write fails with ERROR_NO_DATA.
void ignoreBrokenPipeSignal() {}

}  // namespace tez::platform
