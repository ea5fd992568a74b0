// SPDX-License-Identifier: Apache-2.0
#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

// Runs a child through posix_spawn and follows it by the process id in id_. After start, awaitEnd
// may wait without reaping; collect reaps the child and sets id_ to -1. Waiting and signalling
// first check that id_ is positive, so a moved-from or collected object gets ECHILD or ESRCH.
extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace tez::platform {

SysResult<std::string> executablePath() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.value());
  return exe.string();
}

SysResult<ChildProcess> ChildProcess::start(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // Two slots beyond args: the program's name in front and the null pointer that ends argv.
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));  // NOLINT(cppcoreguidelines-pro-type-const-cast): posix_spawn's signature
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  if (const int err = posix_spawnattr_init(&attributes); err != 0) return std::unexpected(err);
  // This process blocks the stop signals for its watcher thread and ignores
  // a broken pipe; the child must start as any program does.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, and does not search PATH.
  const int err = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (err != 0) return std::unexpected(err);
  return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : id_(other.id_) { other.id_ = -1; }

// Blocks until the child ends if it is still running.
ChildProcess::~ChildProcess() {
  // A child never collected is reaped here, so none is left a zombie.
  if (id_ > 0) (void)collect();
}

SysStatus ChildProcess::awaitEnd() {
  if (id_ <= 0) return std::unexpected(ECHILD);
  siginfo_t info{};
  // WNOWAIT keeps the ended child waitable, so collect can still read its status.
  while (waitid(P_PID, static_cast<id_t>(id_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return {};
}

SysResult<int> ChildProcess::collect() {
  if (id_ <= 0) return std::unexpected(ECHILD);
  int status = 0;
  pid_t ended = -1;
  do {
    ended = waitpid(static_cast<pid_t>(id_), &status, 0);
  } while (ended < 0 && errno == EINTR);
  if (ended < 0) return std::unexpected(errno);
  // Cleared only after reaping, when the system may give the id to a new process.
  id_ = -1;
  // A child killed by SIGTERM (15) yields 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

SysStatus ChildProcess::requestStop() const {
  // Without this check, kill on -1 would signal every process this one may signal.
  if (id_ <= 0) return std::unexpected(ESRCH);
  if (kill(static_cast<pid_t>(id_), SIGTERM) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace tez::platform
