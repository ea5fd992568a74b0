// SPDX-License-Identifier: Apache-2.0
// A file held open for appending, as a daemon holds its log, until the end
// of the object. On Windows the handle lets others read, rename and delete
// the file, as such a daemon's does, so only the writing stands in the way.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <stdexcept>

namespace tez::testing {

class OtherWriter {
 public:
  explicit OtherWriter(const std::filesystem::path& file) {
#ifdef _WIN32
    handle_ = ::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + file.string());
#else
    fd_ = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + file.string());
#endif
  }
  ~OtherWriter() {
#ifdef _WIN32
    ::CloseHandle(handle_);
#else
    ::close(fd_);
#endif
  }
  OtherWriter(const OtherWriter&) = delete;
  OtherWriter& operator=(const OtherWriter&) = delete;

 private:
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

}  // namespace tez::testing
