#include "run/driver.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "applog/location.h"
#include "applog/log_system.h"
#include "applog/rotation.h"
#include "base/log.h"
#include "base/text.h"
#include "compress/registry.h"
#include "compress/temporaries.h"
#include "config/cli.h"
#include "config/config.h"
#include "config/report.h"
#include "config/show_config.h"
#include "console/banner.h"
#include "console/color.h"
#include "console/layout.h"
#include "console/output.h"
#include "console/texts.h"
#include "disk/usage.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "run/execute.h"
#include "run/messages.h"
#include "run/scan.h"
#include "run/stop_handler.h"

namespace tez::run {
namespace {

using console::paint;

// Clean-up actions registered as the run reaches them, run in reverse order
// when the entry returns. An exit with code 1 abandons them.
class CleanupStack {
 public:
  CleanupStack() = default;
  CleanupStack(const CleanupStack&) = delete;
  CleanupStack& operator=(const CleanupStack&) = delete;
  ~CleanupStack() {
    for (auto it = actions_.rbegin(); it != actions_.rend(); ++it) (*it)();
  }
  void push(std::function<void()> action) { actions_.push_back(std::move(action)); }

 private:
  std::vector<std::function<void()>> actions_;
};

// An exit with code 1: no clean-up runs, so the PID file, the rotation
// tasks and the log system are left as they stand. The log still gets what
// was queued (bounded), so the reason for the exit is on record.
[[noreturn]] void exitWithoutCleanup() {
  flushLogQueue();
  platform::exitImmediately(1);
}

std::string startBanner(const std::string& logFilePath, std::string_view label) {
  constexpr std::string_view kFrame = "\033[32m\033[1m\033[6m";  // green, bold, blinking
  const std::string indent(10, ' ');
  const std::string edge = console::repeat("─", 49);
  const std::string empty = indent + "│" + std::string(49, ' ') + "│\n";

  std::string banner = paint(console::getRandomColor(), console::forceIndent(console::appBanner(), 3));
  banner += paint(console::kBoldGreen, "\n              ✅  Starting Tez log rotation utility 📦\n");
  banner += paint(console::kBoldYellow, "                  Version: ") + paint(console::kColorBold, console::kVersionText) + "\n";
  banner += paint(console::kBoldYellow, std::string(22, ' ') + std::string(label) + "\n");
  banner += seeDetailedLogLine(logFilePath);
  banner += paint(kFrame, "\n" + indent + "╭" + edge + "╮\n" + empty + indent + "│" + std::string(15, ' '));
  banner += paint(console::kBoldYellow, "⏰ ʘ Please wait ...");
  banner += paint(kFrame, std::string(14, ' ') + "│\n" + empty + indent + "╰" + edge + "╯\n");
  return banner;
}

void logBanner(std::string_view label) {
  logMessage(console::forceIndent(console::appBanner(), 10));
  logMessage(fmt::format("                         Starting Tez log rotation utility\n"
                         "                         Version: {}\n"
                         "                              {}\n",
                         console::kVersionText, label));
}

void writeModeHeader(std::string_view title, bool endMarkerOnClosingLine) {
  const std::string rule = console::repeat("=", 62);
  std::string header = "\n" + rule + "\n" + std::string(title) + "\n" + rule + "\n";
  if (endMarkerOnClosingLine) header += runEndMarker();
  logMessage(header);
}

// Only a directory that is not there ends the run; any other failure to
// examine it is left to the scan, which reports it. A link at the top is
// followed, as the administrator named it.
bool logsDirMissing(const std::string& logsDir) {
  auto status = platform::statFollowingLinks(logsDir);
  return !status && (status.error().sysErrno() == ENOENT || status.error().sysErrno() == ENOTDIR);
}

// A logs directory that is empty or the root of the file system would put
// every file of the machine in reach of the run.
std::optional<std::string> unsafeLogsDir(const std::string& logsDir) {
  if (trimSpace(logsDir).empty()) return "LogsDir is empty";
  const auto top = platform::statFollowingLinks(logsDir);
  const auto root = platform::statFollowingLinks("/");
  const bool isRoot = top && root && top->device == root->device && top->inode == root->inode;
  if (isRoot) return fmt::format("LogsDir ({}) is the root of the file system", escapeControl(logsDir));
  return std::nullopt;
}

// The worker count the machine can run: a few threads per processor, and
// few enough that each keeps its descriptors within the open-file limit.
int usableWorkerCount(std::int64_t configured) {
  constexpr std::int64_t kThreadsPerProcessor = 4;
  constexpr std::int64_t kMinWorkerCap = 16;
  constexpr std::uint64_t kDescriptorsPerWorker = 16;
  const std::int64_t requested = configured >= 1 ? configured : config::defaultWorkerCount();
  const std::int64_t byProcessors =
      std::max<std::int64_t>(kMinWorkerCap, kThreadsPerProcessor * platform::logicalProcessorCount());
  const auto byDescriptors = static_cast<std::int64_t>(std::max<std::uint64_t>(1, platform::openFileLimit() / kDescriptorsPerWorker));
  return static_cast<int>(std::clamp<std::int64_t>(std::min({requested, byProcessors, byDescriptors}), 1, requested));
}

int createConfigMode() {
  const std::string path = config::getDefaultConfigPath();
  if (auto created = config::createConfigFile(path); !created) {
    console::writeErr("\n" + paint(console::kColorRed, " [ ✖  Error   ]  Failed to create config file") +
                      fmt::format("\n{} {}\n\n", std::string(16, ' '), created.error().text()));
    return 1;
  }
  console::writeOut(paint(console::kColorGreen, "\n [ ✔  Success ]  Config file created successfully") + "\n" +
                    paint(console::kColorYellow, "                 Location: ") + path + "\n" +
                    paint(console::kColorCyan,
                          "                 You can now edit this file to customize the configuration.\n") +
                    "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::ignoreBrokenPipeSignal();
  const std::vector<std::string> allWords(argv, argv + argc);
  const std::vector<std::string> args(allWords.begin() + (argc > 0 ? 1 : 0), allWords.end());

  // 1. The colour switch is settled before anything prints.
  const auto colour = config::colorPrescan(args);
  console::initColorMode(colour.noColor, colour.forceColor);

  // 2. Command line.
  config::CommandLine commandLine = config::parseCommandLine(args);
  if (commandLine.errorText) {
    // A box that cannot be written leaves the run going on as if the
    // argument had not been there.
    if (config::printUnknownArgError(*commandLine.errorText)) return 1;
  }
  const config::ModeSwitches& options = commandLine.parsed.modes;

  // 3.
  if (options.verbose) {
    console::writeOut(paint(console::kColorCyan, "\n [ ℹ  Verbose ]  ") + "Verbose mode has been enabled\n");
  } else {
    console::writeOut("\n");
  }

  // 4. Create-config ends the run before any configuration is read.
  if (options.createConfig) return createConfigMode();

  // 5. Effective configuration: defaults, file, command line.
  const bool rotationRun = !(options.help || options.version || options.about || options.showConfig);
  config::AssembledConfig assembled = config::assembleConfig(commandLine.parsed.values.configPath, rotationRun);
  // A run that was meant to follow a file it cannot use never falls back
  // to the defaults: they could delete what the file was written to keep.
  if (rotationRun && assembled.loadError) {
    console::writeErr(config::configRefusalText(*assembled.loadError));
    return 1;
  }
  if (assembled.stderrFailed) return 0;
  config::Config& cfg = assembled.working;
  config::applyOverrides(cfg, assembled.sources, commandLine.parsed);
  const int workerCount = usableWorkerCount(cfg.WorkerCount);
  ScanSettings scanSettings;
  scanSettings.compressThreshold = daysToNanoseconds(cfg.CompressAfterDays);
  scanSettings.deleteThreshold = daysToNanoseconds(cfg.DeleteAfterDays);
  config::normalizeConfig(cfg);
  applog::configureRotation(applog::makeRotationSettings(cfg.RotateSizeMB, cfg.RotateCompress, cfg.RotateMaxBackups,
                                                         cfg.RotateMaxAgeDays, cfg.LogFilePath, cfg.CompressMethod,
                                                         cfg.CompressLevel));
  (void)applog::maybeRotate();  // no log is open yet: nothing to rotate
  const std::vector<std::string> overlap = config::overlapExts(cfg);

  // 6. Stop handling.
  CleanupStack cleanup;
  std::stop_source stopContext;
  cleanup.push([stopContext]() mutable { stopContext.request_stop(); });
  startSignalWatcher(stopContext, StopHandlerOptions{.beforeForcedExit = compress::removeAllInProgressTemporaries});

  // 7.
  const std::string_view label = modeLabel(options.test, options.verbose);
  ErrorList errorList;

  // 8. to 13. The application log and the PID file.
  const std::string logFilePath = applog::normalizeLogFilePath(cfg.LogFilePath);
  if (!applog::prepareLogDir(logFilePath)) exitWithoutCleanup();
  applog::startRotateWorkers(workerCount);
  cleanup.push([] { applog::stopRotateWorkers(); });
  (void)applog::InitLogSystem(logFilePath, 200, workerCount, applog::rotationHook());  // always succeeds
  cleanup.push([] { applog::ShutdownLogSystem(); });
  if (!applog::openLogFile(applog::processLogSystem()->fileWriter())) exitWithoutCleanup();
  applog::logCommandLine(runStartMarker(), allWords);
  const std::string pidFilePath = applog::writeStartupDiagnostics(logFilePath, options.verbose);
  const auto removePidFile = [pidFilePath] { std::remove(pidFilePath.c_str()); };

  // 14. Informational modes, after the log and the PID file exist.
  if (options.help || options.version || options.about) {
    std::string text;
    if (options.help) {
      writeModeHeader("                Display help info option passed", true);
      text = console::helpMessage();
    } else if (options.version) {
      writeModeHeader("               Display version info option used", true);
      text = console::versionMessage();
    } else {
      writeModeHeader("               Display about info option used", true);
      text = console::aboutMessage();
    }
    console::writeOut(text + "\n");
    cleanup.push(removePidFile);
    return 0;
  }
  if (options.showConfig) {
    writeModeHeader("               Display config file option used", false);
    config::displayConfigFile(args);
    logMessage(runEndMarker());
    cleanup.push(removePidFile);
    return 0;
  }

  // The rotation run.
  if (const auto unsafe = unsafeLogsDir(cfg.LogsDir)) {
    logMessage(" [ Error  ]  Refusing to scan: " + *unsafe + "\n\n Exiting on error" + runEndMarker());
    console::writeErr(paint(console::kColorRed, " [ ✖  Error   ]  Refusing to scan: " + *unsafe) +
                      "\n\n Exiting on error.\n\n");
    exitWithoutCleanup();
  }
  if (!options.test && !applog::checkLogsDirWritable(cfg.LogsDir)) exitWithoutCleanup();
  if (auto usage = disk::getDiskUsage(cfg.LogsDir); !usage) {
    reportDiskUsageError(usage.error());
    return 0;  // the PID file stays: its removal is not registered yet
  } else {
    disk::checkHighDiskUsage(*usage);
    flushLogQueue();
  }

  console::writeOut(startBanner(logFilePath, label));
  config::ReportFacts facts{cfg, assembled.sources, assembled.location, logFilePath, overlap};
  config::printConsoleReport(facts);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  logBanner(label);
  flushLogQueue();
  config::logReport(facts);
  flushLogQueue();

  if (logsDirMissing(cfg.LogsDir)) {
    logMessage(" [ Error  ]  Directory (" + cfg.LogsDir + ") does not exist!\n\n Exiting on error" + runEndMarker());
    console::writeErr(paint(console::kColorRed, fmt::format(" [ ✖  Error   ]  📁 Directory ({}) does not exist!", cfg.LogsDir)) +
                      "\n\n Exiting on error.\n\n");
    exitWithoutCleanup();
  }

  scanSettings.compressTypes = cfg.CompressFileTypes;
  scanSettings.deleteTypes = cfg.DeleteFileTypes;
  scanSettings.policy = parseOverlapPolicy(cfg.OverlapPolicy);
  scanSettings.grace = daysToNanoseconds(cfg.PostCompressDeleteDays);
  scanSettings.overlapListEmpty = overlap.empty();
  const ScanResult scanned = scanTree(cfg.LogsDir, scanSettings);
  const ActionPlan& plan = scanned.plan;
  removeStaleTemporaries(scanned.staleTemporaries, options.test);
  printPlanTotals(plan, options.verbose, options.test);
  ExecutionOutcome executed{.notTaken = options.test ? 0 : plan.size()};
  if (!plan.empty()) {
    if (options.test) {
      printTestListing(plan);
    } else {
      executed = executePlan(plan,
                             ExecutionSettings{.compressMethod = cfg.CompressMethod,
                                               .compressLevel = cfg.CompressLevel,
                                               .workerCount = workerCount,
                                               .verbose = options.verbose},
                             stopContext.get_token(), errorList);
    }
  }

  const bool stopped = stopContext.stop_requested();
  if (!claimOrdinaryEnd()) awaitForcedExit();
  const ClosingReport report{cfg.LogsDir, logFilePath, std::string(label), runEndMarker()};
  const RunTally tally{.failedActions = errorList.size(),
                       .unreadablePlaces = scanned.unreadablePlaces,
                       .stopped = stopped,
                       .notTaken = executed.notTaken,
                       .planned = plan.size()};
  if (!printSummaryAndClosingReport(tally, report)) return 0;
  cleanup.push(removePidFile);
  return 0;
}

}  // namespace tez::run
