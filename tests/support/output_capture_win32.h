// SPDX-License-Identifier: Apache-2.0
// The Windows side of output_capture.h: targets are files and pipes. The
// program writes to the standard streams' Win32 handles, so a switch moves
// both the handle (SetStdHandle) and the C runtime's descriptor.
#pragma once

#include <windows.h>
#include <io.h>
#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

namespace tez::testing {

class CaptureTarget {
 public:
  // A temporary file that goes away with the target.
  static CaptureTarget tempFile() { return CaptureTarget(temporaryName(), true); }
  // The named file, created or emptied; it stays for the test to look at.
  static CaptureTarget file(const std::filesystem::path& path) { return CaptureTarget(path, false); }
  // A pipe, for small outputs (its buffer holds 1 MiB; a writer blocks
  // beyond); closeReadEnd() makes later writes fail.
  static CaptureTarget pipe() {
    CaptureTarget target;
    if (::CreatePipe(&target.read_, &target.write_, nullptr, 1 << 20) == 0) {
      throw std::runtime_error("CreatePipe failed");
    }
    return target;
  }

  CaptureTarget(CaptureTarget&& other) noexcept
      : path_(std::move(other.path_)),
        temporary_(std::exchange(other.temporary_, false)),
        read_(std::exchange(other.read_, INVALID_HANDLE_VALUE)),
        write_(std::exchange(other.write_, INVALID_HANDLE_VALUE)),
        taken_(std::move(other.taken_)) {}
  CaptureTarget& operator=(CaptureTarget&&) = delete;
  CaptureTarget(const CaptureTarget&) = delete;
  ~CaptureTarget() {
    closeReadEnd();
    closeWriteEnd();
    if (temporary_) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }

  // The handle a writer is given (INVALID_HANDLE_VALUE once closed).
  HANDLE writeHandle() const { return write_; }

  // Everything written so far. A pipe is read to its end, so every writer
  // must be gone.
  std::string read() {
    char buffer[4096];
    if (path_.empty()) {
      DWORD n = 0;
      while (read_ != INVALID_HANDLE_VALUE && ::ReadFile(read_, buffer, sizeof buffer, &n, nullptr) != 0 && n > 0) {
        taken_.append(buffer, n);
      }
      return taken_;
    }
    std::string bytes;
    std::FILE* file = ::_wfopen(path_.c_str(), L"rb");
    if (file != nullptr) {
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
      std::fclose(file);
    }
    return bytes;
  }

  void closeReadEnd() { closeHandle(read_); }
  void closeWriteEnd() { closeHandle(write_); }

 private:
  CaptureTarget() = default;
  CaptureTarget(std::filesystem::path path, bool temporary) : path_(std::move(path)), temporary_(temporary) {
    write_ = ::CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (write_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path_.string());
  }
  static std::filesystem::path temporaryName() {
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (::GetTempPathW(MAX_PATH + 1, folder) == 0 || ::GetTempFileNameW(folder, L"tez", 0, name) == 0) {
      throw std::runtime_error("cannot make a temporary file");
    }
    return name;
  }
  static void closeHandle(HANDLE& handle) {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }

  std::filesystem::path path_;  // empty for a pipe
  bool temporary_ = false;
  HANDLE read_ = INVALID_HANDLE_VALUE;
  HANDLE write_ = INVALID_HANDLE_VALUE;
  std::string taken_;
};

// Points one of this process's standard streams at a target until
// restore(), which closes the target's writing end, so a pipe ends.
class StreamSwitch {
 public:
  StreamSwitch(StdStream stream, CaptureTarget& target)
      : stream_(stream == StdStream::err ? 2 : 1),
        which_(stream == StdStream::err ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE),
        target_(target) {
    std::fflush(nullptr);
    savedHandle_ = ::GetStdHandle(which_);
    savedFd_ = ::_dup(stream_);
    HANDLE forCrt = INVALID_HANDLE_VALUE;
    ::DuplicateHandle(::GetCurrentProcess(), target.writeHandle(), ::GetCurrentProcess(), &forCrt, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(forCrt), _O_BINARY | _O_WRONLY);
    if (fd >= 0) {
      ::_dup2(fd, stream_);
      ::_close(fd);
    }
    ::SetStdHandle(which_, target.writeHandle());
  }
  StreamSwitch(const StreamSwitch&) = delete;
  StreamSwitch& operator=(const StreamSwitch&) = delete;

  void restore() {
    if (restored_) return;
    restored_ = true;
    std::fflush(nullptr);
    ::SetStdHandle(which_, savedHandle_);
    if (savedFd_ >= 0) {
      ::_dup2(savedFd_, stream_);
      ::_close(savedFd_);
      savedFd_ = -1;
    }
    target_.closeWriteEnd();
  }

 private:
  int stream_;
  DWORD which_;
  CaptureTarget& target_;
  HANDLE savedHandle_ = INVALID_HANDLE_VALUE;
  int savedFd_ = -1;
  bool restored_ = false;
};

}  // namespace tez::testing
