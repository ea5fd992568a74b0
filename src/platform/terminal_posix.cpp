// SPDX-License-Identifier: Apache-2.0
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tez::platform {
namespace {
// Answers what the standard streams can do and writes to them through their raw descriptors, with
// no stdio buffer in between.
int fdOf(StdStream stream) { return stream == StdStream::out ? STDOUT_FILENO : STDERR_FILENO; }
}  // namespace

bool isTerminal(StdStream stream) { return isatty(fdOf(stream)) == 1; }

bool interpretsCodes(StdStream stream) {
  if (!isTerminal(stream)) return false;
  const char* term = std::getenv("TERM");
  // An unset TERM counts as able to interpret codes; just the exact value "dumb" turns them off.
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

std::optional<int> columnCount() {
  if (!isTerminal(StdStream::out)) return std::nullopt;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return static_cast<int>(size.ws_col);
}

}  // namespace tez::platform

#include <cerrno>
#include <csignal>

namespace tez::platform {

bool writeAll(StdStream stream, std::string_view bytes) {
  const int fd = fdOf(stream);
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // A signal arrived before any byte went out, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return false;
    }
    // A write may be partial: with 10 bytes and 4 written, the loop goes on with the last 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void ignoreBrokenPipeSignal() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace tez::platform
