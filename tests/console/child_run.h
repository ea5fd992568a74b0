// Runs a piece of test code in a forked child whose standard output and
// error go to a pseudo-terminal or a file, so console behaviour that depends
// on real terminals and on the environment can be checked in isolation.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tez::testing {

// Where a child's standard stream goes: a pseudo-terminal (raw, so bytes
// pass unchanged) or a regular file.
enum class Sink { terminal, file };

// One end of a child's standard stream, readable by the parent afterwards.
class Capture {
 public:
  explicit Capture(Sink sink, unsigned short columns = 80) {
    terminal_ = sink == Sink::terminal;
    if (terminal_) {
      winsize size{};
      size.ws_row = 24;
      size.ws_col = columns;
      if (openpty(&readFd_, &childFd_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
      termios mode{};
      tcgetattr(childFd_, &mode);
      cfmakeraw(&mode);
      tcsetattr(childFd_, TCSANOW, &mode);
      fcntl(readFd_, F_SETFL, fcntl(readFd_, F_GETFL) | O_NONBLOCK);
    } else {
      char name[] = "/tmp/tez-console-XXXXXX";
      childFd_ = mkstemp(name);
      if (childFd_ < 0) throw std::runtime_error("mkstemp");
      unlink(name);
      readFd_ = dup(childFd_);
    }
  }
  ~Capture() {
    close(readFd_);
    close(childFd_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  int childFd() const { return childFd_; }
  // The descriptor to wait on while the child runs: a terminal must be
  // drained or a chatty child blocks on its full buffer; a file need not.
  int pollFd() const { return terminal_ ? readFd_ : -1; }
  // Takes what the terminal holds now (without waiting).
  void drain() const {
    if (!terminal_) return;
    char buffer[4096];
    for (ssize_t n; (n = ::read(readFd_, buffer, sizeof buffer)) > 0;) {
      taken_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Everything the child wrote. Called after the child has ended; the parent
  // still holds the terminal's other side, so nothing is lost to a hang-up.
  std::string read() const {
    drain();
    if (terminal_) return taken_;
    std::string bytes;
    char buffer[4096];
    lseek(readFd_, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(readFd_, buffer, sizeof buffer)) > 0;) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }

 private:
  bool terminal_ = false;
  int readFd_ = -1;
  int childFd_ = -1;
  mutable std::string taken_;
};

struct ChildRun {
  std::string report;  // what the body returned
  std::string out;     // the child's standard output
  std::string err;     // the child's standard error
};

using EnvChanges = std::vector<std::pair<const char*, std::optional<std::string>>>;

// Runs body() (returning a std::string) in a forked child with its standard
// streams on the given captures and the environment changes applied (an
// empty optional unsets the variable).
template <class Body>
ChildRun runInChild(const Capture& out, const Capture& err, const EnvChanges& env, Body body) {
  int report[2];
  if (pipe(report) != 0) throw std::runtime_error("pipe");
  // Whatever the test program has buffered must not reach the child's
  // streams as well.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    close(report[0]);
    for (const auto& [name, value] : env) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
    dup2(out.childFd(), STDOUT_FILENO);
    dup2(err.childFd(), STDERR_FILENO);
    const std::string text = body();
    [[maybe_unused]] const ssize_t n = write(report[1], text.data(), text.size());
    _exit(0);
  }
  close(report[1]);
  ChildRun run;
  char buffer[4096];
  pollfd fds[3] = {{report[0], POLLIN, 0}, {out.pollFd(), POLLIN, 0}, {err.pollFd(), POLLIN, 0}};
  for (;;) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll");
    }
    out.drain();
    err.drain();
    if (fds[0].revents == 0) continue;
    const ssize_t n = read(report[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.report.append(buffer, static_cast<std::size_t>(n));
  }
  close(report[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not end normally";
  run.out = out.read();
  run.err = err.read();
  return run;
}

template <class Body>
ChildRun runInChild(Sink out, Sink err, const EnvChanges& env, Body body) {
  const Capture outCapture(out), errCapture(err);
  return runInChild(outCapture, errCapture, env, std::move(body));
}

}  // namespace tez::testing
