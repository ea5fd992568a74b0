// SPDX-License-Identifier: Apache-2.0
// Runs the built tez-log-rotation binary in a controlled environment and
// captures what it printed and how it ended; or starts it and lets the test
// follow its output, signal it and collect it later.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tez::testing {

struct RunResult {
  int exitCode = -1;     // -1 when the process ended by a signal
  int signal = 0;        // the signal that ended it, else 0
  std::string out;       // standard output
  std::string err;       // standard error
};

// The window of a pseudo-terminal.
struct TerminalSize {
  unsigned short columns = 80;
  unsigned short rows = 24;
};

struct RunOptions {
  std::vector<std::string> args;                  // after the program name
  std::filesystem::path workingDir;               // empty: inherit
  // The environment is exactly this map (nothing is inherited), so tests
  // never see the developer's HOME, ProgramData or NO_COLOR.
  std::map<std::string, std::string> env;
  std::optional<std::string> stdinText;           // nothing: /dev/null
  // Standard input and output on a raw pseudo-terminal of this size (bytes
  // pass unchanged), which is the child's controlling terminal in a session
  // of its own, as in a terminal window; `out` is then all the terminal got.
  // Standard error stays apart. Not with stdinText.
  std::optional<TerminalSize> terminal;
};

// The path of the binary under test.
std::filesystem::path binaryPath();
RunResult runBinary(const RunOptions& options);
// Runs an arbitrary program (argv[0] searched in PATH) the same way.
RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options);

// A program started without waiting for it. Its output is read as it comes
// (the pipes never fill up), so the test can wait for a text, send signals,
// and collect the end. The child starts with no signal blocked or ignored.
// If the object goes away while the child still runs, the child is killed
// and reaped.
class RunningProcess {
 public:
  enum class Stream { out, err };

  RunningProcess(const std::vector<std::string>& argv, const RunOptions& options);
  ~RunningProcess();
  RunningProcess(RunningProcess&& other) noexcept;
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Reads output until `text` shows in the stream, the child closes its
  // output, or `limit` passes (a safety net for a hung child, not a
  // measure). True when the text showed.
  bool waitForText(std::string_view text, Stream stream = Stream::out,
                   std::chrono::milliseconds limit = std::chrono::minutes(2));
  // What has been read so far.
  const std::string& out() const { return result_.out; }
  const std::string& err() const { return result_.err; }
  void sendSignal(int signal) const;
  // Reads everything that is left, waits for the child and returns how it
  // ended with all it printed. Later calls return the same result.
  RunResult wait();

 private:
  // Reads what is ready, waiting up to `timeoutMs` (-1: for ever) for it.
  // False once both streams are closed.
  bool pump(int timeoutMs);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  bool reaped_ = false;
  RunResult result_;
};

// Starts the binary under test with the options.
RunningProcess startBinary(const RunOptions& options);

}  // namespace tez::testing
