// SPDX-License-Identifier: Apache-2.0
// The Windows side of OutputCapture: one of this process's standard
// streams (STDOUT_FILENO or STDERR_FILENO) sent to a file for the life of
// the object. The program writes to the streams' Win32 handles, so both the
// handle (SetStdHandle) and the C runtime's descriptor are moved there.
#pragma once

#include <windows.h>
#include <io.h>
#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#ifndef STDOUT_FILENO
#define STDOUT_FILENO 1
#define STDERR_FILENO 2
#endif

namespace tez::testing {

class OutputCapture {
 public:
  // Into a temporary file that goes away with the object.
  explicit OutputCapture(int stream) : OutputCapture(stream, temporaryName(), true) {}
  // Into the named file, which stays for the test to look at.
  OutputCapture(int stream, const std::filesystem::path& file) : OutputCapture(stream, file, false) {}
  ~OutputCapture() {
    restore();
    if (temporary_) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Restores the stream and returns what was written meanwhile; later calls
  // return the same.
  std::string finish() {
    if (restore()) {
      std::FILE* file = ::_wfopen(path_.c_str(), L"rb");
      if (file != nullptr) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text_.append(buffer, n);
        std::fclose(file);
      }
    }
    return text_;
  }

 private:
  OutputCapture(int stream, std::filesystem::path file, bool temporary)
      : stream_(stream), which_(stream == STDERR_FILENO ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE),
        path_(std::move(file)), temporary_(temporary) {
    std::fflush(nullptr);
    handle_ = ::CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path_.string());
    savedHandle_ = ::GetStdHandle(which_);
    savedFd_ = ::_dup(stream_);
    HANDLE forCrt = INVALID_HANDLE_VALUE;
    ::DuplicateHandle(::GetCurrentProcess(), handle_, ::GetCurrentProcess(), &forCrt, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(forCrt), _O_BINARY | _O_WRONLY);
    if (fd >= 0) {
      ::_dup2(fd, stream_);
      ::_close(fd);
    }
    ::SetStdHandle(which_, handle_);
  }

  static std::filesystem::path temporaryName() {
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (::GetTempPathW(MAX_PATH + 1, folder) == 0 || ::GetTempFileNameW(folder, L"tez", 0, name) == 0) {
      throw std::runtime_error("cannot make a temporary file");
    }
    return name;
  }

  // True the first time: the stream is back where it was.
  bool restore() {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    std::fflush(nullptr);
    ::SetStdHandle(which_, savedHandle_);
    if (savedFd_ >= 0) {
      ::_dup2(savedFd_, stream_);
      ::_close(savedFd_);
      savedFd_ = -1;
    }
    ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return true;
  }

  int stream_;
  DWORD which_;
  std::filesystem::path path_;
  bool temporary_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE savedHandle_ = INVALID_HANDLE_VALUE;
  int savedFd_ = -1;
  std::string text_;
};

}  // namespace tez::testing
