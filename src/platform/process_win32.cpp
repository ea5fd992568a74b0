// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/process.h"
#include "platform/win32_support.h"

namespace tez::platform {
namespace {

// One argument as the C runtime's parser reads it back: in quotes when it
// holds a space, a tab or a quote (or is empty), a quote escaped, and the
// backslashes before a quote (or before the closing one) doubled.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

SysResult<std::string> executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::unexpected(win32::lastError());
    if (length < path.size()) {
      path.resize(length);
      return win32::narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

SysResult<ChildProcess> ChildProcess::start(const std::string& program, const std::vector<std::string>& args) {
  auto wideProgram = win32::widen(program);
  if (!wideProgram) return std::unexpected(wideProgram.error());
  std::wstring line;
  appendQuoted(line, *wideProgram);
  for (const std::string& arg : args) {
    auto wide = win32::widen(arg);
    if (!wide) return std::unexpected(wide.error());
    appendQuoted(line, *wide);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  // The child stays in this console and its process group, so Ctrl+C and
  // the closing of the window reach it as they reach this process.
  if (!::CreateProcessW(wideProgram->c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &started)) {
    return std::unexpected(win32::lastError());
  }
  ::CloseHandle(started.hThread);
  return ChildProcess(reinterpret_cast<std::intptr_t>(started.hProcess));  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : id_(other.id_) { other.id_ = -1; }

ChildProcess::~ChildProcess() {
  if (id_ != -1) (void)collect();
}

SysStatus ChildProcess::awaitEnd() {
  if (id_ == -1) return std::unexpected(ECHILD);
  const auto process = reinterpret_cast<HANDLE>(id_);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
  if (::WaitForSingleObject(process, INFINITE) == WAIT_FAILED) return std::unexpected(win32::lastError());
  return {};
}

SysResult<int> ChildProcess::collect() {
  if (auto ended = awaitEnd(); !ended) return std::unexpected(ended.error());
  const auto process = reinterpret_cast<HANDLE>(id_);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
  DWORD code = 0;
  const bool read = ::GetExitCodeProcess(process, &code) != 0;
  const int err = read ? 0 : win32::lastError();
  ::CloseHandle(process);
  id_ = -1;
  if (!read) return std::unexpected(err);
  return static_cast<int>(code);
}

SysStatus ChildProcess::requestStop() const { return std::unexpected(ENOTSUP); }

}  // namespace tez::platform
