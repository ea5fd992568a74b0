// SPDX-License-Identifier: Apache-2.0
// Runs a piece of test code in a forked child whose standard output and
// error go to a pseudo-terminal or a file, so console behaviour that depends
// on real terminals and on the environment can be checked in isolation.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/output_capture.h"

namespace tez::testing {

// Where a child's standard stream goes: a pseudo-terminal (raw, so bytes
// pass unchanged) or a regular file.
enum class Sink { terminal, file };

inline CaptureTarget captureTargetFor(Sink sink) {
  return sink == Sink::terminal ? CaptureTarget::terminal(80) : CaptureTarget::tempFile();
}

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
ChildRun runInChild(CaptureTarget& out, CaptureTarget& err, const EnvChanges& env, Body body) {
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
    dup2(out.writeFd(), STDOUT_FILENO);
    dup2(err.writeFd(), STDERR_FILENO);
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
  CaptureTarget outTarget = captureTargetFor(out), errTarget = captureTargetFor(err);
  return runInChild(outTarget, errTarget, env, std::move(body));
}

}  // namespace tez::testing
