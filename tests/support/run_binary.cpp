// SPDX-License-Identifier: Apache-2.0
#include "support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "support/output_capture.h"

namespace tez::testing {

// Runs a program as a child process, gathers its standard output and error apart from each other,
// and reports how it ended. The RunningProcess constructor spawns the child and keeps one reading
// descriptor for each stream; pump() moves arriving bytes into result_ and sets a descriptor to -1
// when its stream ends. waitForText() and wait() both work by calling pump(), and wait() then
// collects the exit status. Once reaped_ is set, the process id is no longer used.
std::filesystem::path binaryPath() { return TEZ_BINARY; }

RunningProcess::RunningProcess(const std::vector<std::string>& argv, const RunOptions& options) {
  // With a terminal, the child's standard input is that terminal, so nothing would read text put
  // into inPipe.
  if (options.terminal && options.stdinText) throw std::runtime_error("a terminal run takes no input text");
  int outPipe[2], errPipe[2], inPipe[2];
  // Close-on-exec leaves the child only the copies made by the dup2 actions. Were it to inherit
  // inPipe[1], it would hold its own input open and never see the end.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 || pipe2(inPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  RawTerminal terminal;
  std::string terminalName;
  if (options.terminal) {
    terminal = openRawTerminal(options.terminal->columns, options.terminal->rows);
    char name[128];
    if (ptsname_r(terminal.master, name, sizeof name) != 0) {
      close(terminal.master);
      close(terminal.slave);
      throw std::runtime_error("ptsname failed");
    }
    terminalName = name;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.terminal) {
    // Opened by name in the new session, the terminal becomes the
    // controlling one.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, terminalName.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
  } else {
    if (options.stdinText) {
      posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  }
  // Standard error goes to the pipe in a terminal run too, which keeps it apart from what the
  // terminal shows.
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  if (!options.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());

  // Whatever the test process blocked or ignored, the child starts with the
  // stop signals at their defaults and none blocked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // The session is made before the file actions run, so it already exists when the child opens the
  // terminal.
  if (options.terminal) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attributes, flags);

  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStrings;
  // The child gets just these entries and inherits nothing from the test's environment.
  for (const auto& [key, value] : options.env) envStrings.push_back(key + "=" + value);
  std::vector<char*> env;
  // Pointers are taken only after envStrings is complete: growing the vector moves its strings,
  // and a short string keeps its characters inside the moved object.
  for (auto& entry : envStrings) env.push_back(entry.data());
  env.push_back(nullptr);

  const int rc = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // While this process held a writing end, reading the pipe would never come to its end.
  close(outPipe[1]);
  close(errPipe[1]);
  close(inPipe[0]);
  outFd_ = outPipe[0];
  if (options.terminal) {
    // Only the child holds the terminal now, so reading it ends (with EIO)
    // once the child and all it started have closed it.
    close(outFd_);
    close(terminal.slave);
    outFd_ = terminal.master;
  }
  errFd_ = errPipe[0];
  // A constructor that throws gets no destructor call, so the descriptors are closed here. In a
  // terminal run outFd_ is already the terminal's master side.
  if (rc != 0) {
    close(inPipe[1]);
    close(outFd_);
    close(errFd_);
    throw std::runtime_error("posix_spawn failed for " + argv[0]);
  }
  if (options.stdinText) {
    const std::string& text = *options.stdinText;
    [[maybe_unused]] ssize_t n = write(inPipe[1], text.data(), text.size());
  }
  close(inPipe[1]);
}

// The source is left with no descriptors and marked as reaped, so its destructor neither kills nor
// waits for the child that now belongs here.
RunningProcess::RunningProcess(RunningProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      outFd_(std::exchange(other.outFd_, -1)),
      errFd_(std::exchange(other.errFd_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      result_(std::move(other.result_)) {}

// A child not yet waited for is killed, then reaped so that no zombie stays behind.
RunningProcess::~RunningProcess() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

// Returns true while a stream is open, also after a timeout or an interrupted poll, so callers
// must check their own deadline. poll skips an entry whose descriptor is -1.
bool RunningProcess::pump(int timeoutMs) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (outFd_ < 0 && errFd_ < 0) return false;
  const int ready = poll(fds, 2, timeoutMs);
  if (ready < 0) {
    if (errno == EINTR) return true;
    throw std::runtime_error("poll failed");
  }
  char buffer[65536];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    // A hang-up may come with bytes still unread, so the stream is closed only when read gives 0
    // or an error other than EINTR.
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? result_.out : result_.err).append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(fds[i].fd);
      (i == 0 ? outFd_ : errFd_) = -1;
    }
  }
  return outFd_ >= 0 || errFd_ >= 0;
}

bool RunningProcess::waitForText(std::string_view text, Stream stream, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string& read = stream == Stream::out ? result_.out : result_.err;
  std::size_t searchFrom = 0;
  for (;;) {
    if (read.find(text, searchFrom) != std::string::npos) return true;
    // A match may straddle what was read before and what comes next.
    searchFrom = read.size() >= text.size() ? read.size() - text.size() + 1 : 0;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The cap keeps the cast to int in range; with 90,000 ms left and no output, one poll waits
    // 60,000 ms and the next about 30,000.
    if (!pump(static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)))) {
      return read.find(text, searchFrom) != std::string::npos;
    }
  }
}

void RunningProcess::sendSignal(int signal) const {
  if (!reaped_ && pid_ > 0) kill(pid_, signal);
}

// Both streams are read to their end before waitpid, since a child blocked on a full pipe would
// never exit. A later call returns the stored result.
RunResult RunningProcess::wait() {
  if (reaped_) return result_;
  while (pump(-1)) {
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  if (WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  return result_;
}

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  return RunningProcess(argv, options).wait();
}

RunningProcess startBinary(const RunOptions& options) {
  // The binary's path comes first as argv[0]; args {"--help"} thus give two entries.
  std::vector<std::string> argv{binaryPath().string()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  return RunningProcess(argv, options);
}

RunResult runBinary(const RunOptions& options) { return startBinary(options).wait(); }

}  // namespace tez::testing
