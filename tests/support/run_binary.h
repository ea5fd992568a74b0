// Runs the built tez-log-rotation binary in a controlled environment and
// captures what it printed and how it ended.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tez::testing {

struct RunResult {
  int exitCode = -1;     // -1 when the process ended by a signal
  int signal = 0;        // the signal that ended it, else 0
  std::string out;       // standard output
  std::string err;       // standard error
};

struct RunOptions {
  std::vector<std::string> args;                  // after the program name
  std::filesystem::path workingDir;               // empty: inherit
  // The environment is exactly this map (nothing is inherited), so tests
  // never see the developer's HOME, ProgramData or NO_COLOR.
  std::map<std::string, std::string> env;
  std::optional<std::string> stdinText;           // nothing: /dev/null
};

// The path of the binary under test.
std::filesystem::path binaryPath();
RunResult runBinary(const RunOptions& options);
// Runs an arbitrary program (argv[0] searched in PATH) the same way.
RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options);

}  // namespace tez::testing
