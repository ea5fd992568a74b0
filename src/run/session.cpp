// SPDX-License-Identifier: Apache-2.0
#include "run/session.h"

#include "applog/location.h"
#include "applog/log_system.h"
#include "applog/rotation.h"
#include "compress/temporaries.h"
#include "platform/files.h"
#include "report/messages.h"
#include "run/stop_handler.h"

namespace tez::run {

// The watcher receives a copy of the stop source. Copies share one stop state, so a signal it
// handles shows up in token() and requested() here.
StopHandling::StopHandling() {
  startSignalWatcher(source_, StopHandlerOptions{.beforeForcedExit = compress::removeAllInProgressTemporaries});
}

StopHandling::~StopHandling() { source_.request_stop(); }

bool ApplicationLog::start(const RunSettings& settings, const std::vector<std::string>& commandLine,
                           platform::FileSystem& fs) {
  const config::Config& cfg = settings.config;
  applog::configureRotation(applog::makeRotationSettings({.sizeMB = cfg.RotateSizeMB,
                                                          .compress = cfg.RotateCompress,
                                                          .maxBackups = cfg.RotateMaxBackups,
                                                          .maxAgeDays = cfg.RotateMaxAgeDays,
                                                          .activeLogPath = cfg.LogFilePath,
                                                          .method = cfg.CompressMethod,
                                                          .level = cfg.CompressLevel}),
                             fs);
  if (!applog::prepareLogDir(settings.logFilePath, fs)) return false;
  applog::startRotateWorkers(settings.workerCount);
  // Starting the log system cannot fail; opening its file can.
  applog::InitLogSystem(settings.logFilePath, static_cast<int>(kRunLogQueueLines), applog::rotationHook(), fs);
  if (!applog::openLogFile(applog::processLogSystem()->fileWriter())) return false;
  applog::logCommandLine(report::runStartMarker(), commandLine);
  return true;
}

// Both calls do nothing for what was never started.
ApplicationLog::~ApplicationLog() {
  applog::ShutdownLogSystem();
  applog::stopRotateWorkers();
}

// path_ is initialised before fs_, so its initialiser must use the parameter and not the member.
PidFile::PidFile(const RunSettings& settings, platform::FileSystem& fs)
    : path_(applog::writeStartupDiagnostics(settings.logFilePath, settings.verbose, fs)), fs_(fs) {}

// Removal is best effort: a failed unlink is ignored.
PidFile::~PidFile() {
  // Through the platform: the path is UTF-8, which only the platform layer
  // hands to Windows intact (a folder named "Jörg" included).
  if (remove_ && !path_.empty()) (void)fs_.unlink(path_);
}

}  // namespace tez::run
