// SPDX-License-Identifier: Apache-2.0
// Collects output for a test to read back. A CaptureTarget is the place the
// bytes go: an unnamed temporary file, a named file, a pipe, a raw
// pseudo-terminal of a set size, or a device. An OutputCapture sends one of
// this process's standard streams there for its life; a child process is
// given the target's writeFd() instead.
#pragma once

namespace tez::testing {

// Which of this process's standard streams an OutputCapture takes.
enum class StdStream { out, err };

}  // namespace tez::testing

#ifdef _WIN32
// Files and pipes only: no pseudo-terminals or devices there.
#include "support/output_capture_win32.h"
#else

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

namespace tez::testing {

// Both sides of a pseudo-terminal whose window is `columns` x `rows`, in raw
// mode so bytes pass unchanged ("\n" stays "\n"); both close on exec.
struct RawTerminal {
  int master = -1;
  int slave = -1;
};

inline RawTerminal openRawTerminal(unsigned short columns, unsigned short rows) {
  RawTerminal pair;
  if (::openpty(&pair.master, &pair.slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  winsize size{};
  size.ws_col = columns;
  size.ws_row = rows;
  termios mode{};
  if (::ioctl(pair.slave, TIOCSWINSZ, &size) != 0 || ::tcgetattr(pair.slave, &mode) != 0) {
    ::close(pair.master);
    ::close(pair.slave);
    throw std::runtime_error("cannot set up the pseudo-terminal");
  }
  ::cfmakeraw(&mode);
  ::tcsetattr(pair.slave, TCSANOW, &mode);
  for (int fd : {pair.master, pair.slave}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return pair;
}

class CaptureTarget {
 public:
  // An unnamed temporary file.
  static CaptureTarget tempFile() {
    char name[] = "/tmp/tez-capture-XXXXXX";
    const int fd = ::mkostemp(name, O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("mkostemp failed");
    ::unlink(name);
    CaptureTarget target(Kind::file);
    target.writeFd_ = fd;
    target.readFd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return target;
  }
  // The named file, created or emptied; it stays for the test to look at.
  static CaptureTarget file(const std::filesystem::path& path) {
    CaptureTarget target(Kind::file);
    target.writeFd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    target.readFd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (target.writeFd_ < 0 || target.readFd_ < 0) throw std::runtime_error("cannot open " + path.string());
    return target;
  }
  // A pipe, for small outputs (a writer blocks once the pipe's buffer is
  // full); closeReadEnd() makes later writes fail.
  static CaptureTarget pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    CaptureTarget target(Kind::pipe);
    target.readFd_ = fds[0];
    target.writeFd_ = fds[1];
    return target;
  }
  // A raw pseudo-terminal with a window of `columns` x `rows`.
  static CaptureTarget terminal(unsigned short columns, unsigned short rows = 24) {
    const RawTerminal pair = openRawTerminal(columns, rows);
    CaptureTarget target(Kind::terminal);
    target.readFd_ = pair.master;
    target.writeFd_ = pair.slave;
    ::fcntl(target.readFd_, F_SETFL, ::fcntl(target.readFd_, F_GETFL) | O_NONBLOCK);
    return target;
  }
  // A device opened for writing only, such as /dev/full; nothing is read back.
  static CaptureTarget device(const std::filesystem::path& path) {
    CaptureTarget target(Kind::device);
    target.writeFd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (target.writeFd_ < 0) throw std::runtime_error("cannot open " + path.string());
    return target;
  }

  CaptureTarget(CaptureTarget&& other) noexcept
      : kind_(other.kind_),
        readFd_(std::exchange(other.readFd_, -1)),
        writeFd_(std::exchange(other.writeFd_, -1)),
        taken_(std::move(other.taken_)) {}
  CaptureTarget& operator=(CaptureTarget&&) = delete;
  CaptureTarget(const CaptureTarget&) = delete;
  ~CaptureTarget() {
    closeReadEnd();
    closeWriteEnd();
  }

  // The descriptor a writer is given (-1 once closed).
  int writeFd() const { return writeFd_; }
  // The descriptor to wait on while a child writes: a terminal or a pipe must
  // be drained or a chatty child blocks on its full buffer; a file need not.
  int pollFd() const { return kind_ == Kind::terminal || kind_ == Kind::pipe ? readFd_ : -1; }

  // Takes what a terminal or pipe holds now, without waiting for more.
  void drain() {
    if (pollFd() < 0) return;
    const int flags = ::fcntl(readFd_, F_GETFL);
    ::fcntl(readFd_, F_SETFL, flags | O_NONBLOCK);
    char buffer[4096];
    for (ssize_t n; (n = ::read(readFd_, buffer, sizeof buffer)) > 0;) {
      taken_.append(buffer, static_cast<std::size_t>(n));
    }
    ::fcntl(readFd_, F_SETFL, flags);
  }

  // Everything written so far. A pipe is read to its end, so every writer
  // must be gone; a terminal gives what it holds (the test keeps its other
  // side open, so nothing is lost to a hang-up); a device gives nothing.
  std::string read() {
    if (readFd_ < 0) return taken_;
    char buffer[4096];
    switch (kind_) {
      case Kind::file: {
        std::string bytes;
        ::lseek(readFd_, 0, SEEK_SET);
        for (ssize_t n; (n = ::read(readFd_, buffer, sizeof buffer)) > 0;) {
          bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
      }
      case Kind::pipe:
        for (ssize_t n; (n = ::read(readFd_, buffer, sizeof buffer)) != 0;) {
          if (n > 0) {
            taken_.append(buffer, static_cast<std::size_t>(n));
          } else if (errno != EINTR) {
            break;
          }
        }
        return taken_;
      case Kind::terminal: drain(); return taken_;
      case Kind::device: break;
    }
    return taken_;
  }

  void closeReadEnd() { closeFd(readFd_); }
  void closeWriteEnd() { closeFd(writeFd_); }

 private:
  enum class Kind { file, pipe, terminal, device };
  explicit CaptureTarget(Kind kind) : kind_(kind) {}
  static void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  Kind kind_;
  int readFd_ = -1;
  int writeFd_ = -1;
  std::string taken_;
};

// Points one of this process's standard streams at a target until
// restore(); the target's writing end is then the stream's alone, so a pipe
// ends when the stream is restored.
class StreamSwitch {
 public:
  StreamSwitch(StdStream stream, CaptureTarget& target)
      : stream_(stream == StdStream::err ? STDERR_FILENO : STDOUT_FILENO) {
    std::fflush(nullptr);
    saved_ = ::fcntl(stream_, F_DUPFD_CLOEXEC, 0);
    if (saved_ < 0 || ::dup2(target.writeFd(), stream_) < 0) {
      throw std::runtime_error("cannot capture a standard stream");
    }
    target.closeWriteEnd();
  }
  StreamSwitch(const StreamSwitch&) = delete;
  StreamSwitch& operator=(const StreamSwitch&) = delete;

  void restore() {
    if (saved_ < 0) return;
    std::fflush(nullptr);
    ::dup2(saved_, stream_);
    ::close(saved_);
    saved_ = -1;
  }

 private:
  int stream_;
  int saved_ = -1;
};

}  // namespace tez::testing

#endif  // _WIN32

namespace tez::testing {

// Sends one of this process's standard streams to a target until finish()
// or the end of the object.
class OutputCapture {
 public:
  explicit OutputCapture(StdStream stream, CaptureTarget target = CaptureTarget::tempFile())
      : target_(std::move(target)), switch_(stream, target_) {}
  // Into the named file, which stays for the test to look at.
  OutputCapture(StdStream stream, const std::filesystem::path& file)
      : OutputCapture(stream, CaptureTarget::file(file)) {}
  ~OutputCapture() { switch_.restore(); }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Restores the stream and returns what was written meanwhile; later calls
  // return the same.
  std::string finish() {
    switch_.restore();
    return target_.read();
  }
  CaptureTarget& target() { return target_; }

 private:
  CaptureTarget target_;
  StreamSwitch switch_;
};

}  // namespace tez::testing
