// SPDX-License-Identifier: Apache-2.0
// What a run holds for its length and gives back at its end, each as an
// object whose lifetime is the thing's own: the stop handling, the
// application log, and the PID file. Declared in that order, they are
// given back in the reverse one. The one way to end at once is
// endNowWithCodeOne, which gives nothing back.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "run/settings.h"

namespace tez::run {

// Ends the process with code 1 at once: nothing is given back (the PID file
// and the rotation tasks stay as they stand), but the log still gets what
// was queued, bounded, so the reason is on record.
[[noreturn]] void endNowWithCodeOne();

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
// written first. A log that cannot be brought up ends the run with code 1.
class ApplicationLog {
 public:
  // The log's files and its rotation's go through `fs`.
  ApplicationLog(const RunSettings& settings, const std::vector<std::string>& commandLine, platform::FileSystem& fs);
  ~ApplicationLog();
  ApplicationLog(const ApplicationLog&) = delete;
  ApplicationLog& operator=(const ApplicationLog&) = delete;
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
