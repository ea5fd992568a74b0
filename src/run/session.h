// SPDX-License-Identifier: Apache-2.0
// What a run holds for its length and gives back at its end, each as an
// object whose lifetime is the thing's own: the stop handling, the
// application log, and the PID file. Declared in that order, they are
// given back in the reverse one. Every way a run ends is an ExitStatus
// returned up to run::main, which the process ends with.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "run/settings.h"

namespace tez::run {

// How a run ends: the process's exit code, handed back up to run::main.
struct ExitStatus {
  int code = 0;
  bool operator==(const ExitStatus&) const = default;
};
inline constexpr ExitStatus kExitSuccess{0};
inline constexpr ExitStatus kExitFailure{1};

// Signals become a stop request, received by one thread; the stop is also
// requested when the run ends.
class StopHandling {
 public:
  StopHandling();
  ~StopHandling();
  StopHandling(const StopHandling&) = delete;
  StopHandling& operator=(const StopHandling&) = delete;
  std::stop_token token() const { return source_.get_token(); }
  bool requested() const { return source_.stop_requested(); }

 private:
  std::stop_source source_;
};

// The application log, from its folder to its shutdown: the rotation
// tasks, the log system and the open log file, with the command line
// written first. The object gives back whatever `start` brought up.
class ApplicationLog {
 public:
  ApplicationLog() = default;
  ~ApplicationLog();
  ApplicationLog(const ApplicationLog&) = delete;
  ApplicationLog& operator=(const ApplicationLog&) = delete;
  // Brings the log up; its files and its rotation's go through `fs`. False
  // when its folder or its file cannot be had (the cause is printed): the
  // run then ends with code 1.
  [[nodiscard]] bool start(const RunSettings& settings, const std::vector<std::string>& commandLine,
                           platform::FileSystem& fs);
};

// The PID file beside the log, written by the start-up diagnostics. It is
// kept (a run cut short leaves it) unless the run says it ended whole.
class PidFile {
 public:
  // Writes the start-up diagnostics and the PID file through `fs`, which
  // also removes it.
  PidFile(const RunSettings& settings, platform::FileSystem& fs);
  ~PidFile();
  PidFile(const PidFile&) = delete;
  PidFile& operator=(const PidFile&) = delete;
  // The run ended whole: the file goes when the object does.
  void removeAtEnd() { remove_ = true; }

 private:
  std::string path_;  // empty when none could be written
  platform::FileSystem& fs_;
  bool remove_ = false;
};

}  // namespace tez::run
