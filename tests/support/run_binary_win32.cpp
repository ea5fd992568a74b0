// SPDX-License-Identifier: Apache-2.0
// The Windows side of running the binary under test: CreateProcessW with
// standard output and error on pipes, read to the end by two threads, and
// an environment of exactly the test's variables (plus SystemRoot, which
// every Windows process needs). Waiting for text, signals and terminals
// (RunningProcess, RunOptions::terminal) have no Windows side.
#include <windows.h>

#include <stdexcept>
#include <thread>

#include "support/run_binary.h"

namespace tez::testing {
namespace {

// Asks MultiByteToWideChar for the size first, then converts into a string of just that length.
// The length is passed explicitly, so no terminator is counted or written. Empty text returns
// early because the call rejects a length of 0.
std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), needed);
  return out;
}

// One argument quoted as the C runtime splits a command line.
std::wstring quoted(const std::wstring& argument) {
  // Backslashes alone need no quoting, since they are literal unless a quote follows them. An
  // empty argument does need it: without the pair of quotes it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Held-back backslashes are doubled before a quote, with one more to escape the quote itself:
    // one backslash and a quote become three backslashes and a quote. Before any other character
    // they go out unchanged.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Takes over the handle and closes it. The loop ends when ReadFile fails, which for a pipe happens
// once every write end is closed.
std::string readAll(HANDLE pipe) {
  std::string bytes;
  char buffer[8192];
  DWORD got = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  ::CloseHandle(pipe);
  return bytes;
}

}  // namespace

std::filesystem::path binaryPath() { return TEZ_BINARY; }

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  if (options.terminal) throw std::runtime_error("no pseudo-terminal on Windows");
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite, inRead, inWrite;
  if (!::CreatePipe(&outRead, &outWrite, &inherit, 0) || !::CreatePipe(&errRead, &errWrite, &inherit, 0) ||
      !::CreatePipe(&inRead, &inWrite, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  // CreatePipe made both ends inheritable. The child must not get our ends: holding a copy of
  // inWrite, it would keep its own standard input open and wait for an end that can't come.
  for (HANDLE ours : {outRead, errRead, inWrite}) ::SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);

  std::wstring commandLine;
  for (const std::string& argument : argv) commandLine += (commandLine.empty() ? L"" : L" ") + quoted(wide(argument));
  std::wstring environment;
  auto env = options.env;
  if (!env.contains("SystemRoot")) env["SystemRoot"] = "C:\\windows";
  // Each entry ends with its own NUL and one more closes the block: A=1 gives A=1, NUL,
  // SystemRoot=C:\windows, NUL, NUL.
  for (const auto& [name, value] : env) environment += wide(name) + L"=" + wide(value) + L'\0';
  environment += L'\0';

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  const std::wstring workingDir = options.workingDir.empty() ? std::wstring() : options.workingDir.wstring();
  // The command line is passed as a writable buffer because CreateProcessW may modify it. With no
  // application name given, the program is taken from its first token.
  const BOOL started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                                        workingDir.empty() ? nullptr : workingDir.c_str(), &startup, &process);
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  ::CloseHandle(inRead);
  // Our copies of the child's ends are closed by now, whether or not the start worked; while they
  // stayed open, readAll would not see the end of the output.
  if (!started) {
    for (HANDLE h : {outRead, errRead, inWrite}) ::CloseHandle(h);
    throw std::runtime_error("CreateProcessW failed for " + argv.front());
  }
  RunResult result;
  // Standard error gets its own thread, so a child that fills that pipe is not stuck while this
  // thread is busy with the other two.
  std::thread errReader([&] { result.err = readAll(errRead); });
  if (options.stdinText) {
    DWORD written = 0;
    ::WriteFile(inWrite, options.stdinText->data(), static_cast<DWORD>(options.stdinText->size()), &written, nullptr);
  }
  ::CloseHandle(inWrite);
  result.out = readAll(outRead);
  // The thread writes into result by reference, so it must finish before result is returned.
  errReader.join();
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  // The signal field stays 0 here. A crash shows as its status code turned negative, such as
  // 0xC0000005 becoming -1073741819.
  result.exitCode = static_cast<int>(code);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  return result;
}

RunResult runBinary(const RunOptions& options) {
  std::vector<std::string> argv = {binaryPath().string()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  return runProgram(argv, options);
}

}  // namespace tez::testing
