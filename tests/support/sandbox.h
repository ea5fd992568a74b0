// SPDX-License-Identifier: Apache-2.0
// A sandbox for end-to-end runs: its own ProgramData, HOME, working
// directory and logs directory under a fresh temporary directory, so the
// binary never touches the machine's real places.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tez::testing {

class Sandbox {
 public:
  Sandbox() {
    for (const auto& dir : {programData(), home(), work(), logs()}) std::filesystem::create_directories(dir);
  }
  std::filesystem::path programData() const { return dir_ / "programdata"; }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path work() const { return dir_ / "work"; }
  std::filesystem::path logs() const { return dir_ / "logs"; }
  std::filesystem::path appLogDir() const { return programData() / "tez-log-rotation"; }
  std::filesystem::path appLog() const { return appLogDir() / "tez-log-rotation.log"; }
  std::filesystem::path pidFile() const { return appLogDir() / ".tez-log-rotation.pid"; }
  std::filesystem::path configFile() const { return appLogDir() / "tez-log-rotation.json"; }

  RunOptions options(std::vector<std::string> args) const {
    RunOptions options;
    options.args = std::move(args);
    options.workingDir = work();
#ifdef _WIN32
    // Windows finds the home folder through USERPROFILE.
    options.env = {{"ProgramData", programData().string()}, {"USERPROFILE", home().string()}};
#else
    options.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", home().string()}, {"ProgramData", programData().string()}};
#endif
    return options;
  }
  RunResult run(std::vector<std::string> args) const { return runBinary(options(std::move(args))); }
  RunningProcess start(std::vector<std::string> args) const { return startBinary(options(std::move(args))); }

 private:
  TempDir dir_;
};

}  // namespace tez::testing
