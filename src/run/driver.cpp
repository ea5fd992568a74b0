// SPDX-License-Identifier: Apache-2.0
#include "run/driver.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "applog/location.h"
#include "base/log.h"
#include "base/text.h"
#include "config/cli.h"
#include "config/config.h"
#include "config/report.h"
#include "config/show_config.h"
#include "console/badge.h"
#include "console/color.h"
#include "console/output.h"
#include "console/texts.h"
#include "disk/usage.h"
#include "execute/execute.h"
#include "execute/put_back.h"
#include "execute/stale_temporaries.h"
#include "plan/scan.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "report/messages.h"
#include "report/plan_report.h"
#include "report/summary.h"
#include "run/admin_run.h"
#include "run/session.h"
#include "run/settings.h"
#include "run/stop_handler.h"

namespace tez::run {
namespace {

using console::paint;

// Only a directory that is not there ends the run; any other failure to
// examine it is left to the scan, which reports it. A link at the top is
// followed, as the administrator named it.
bool logsDirMissing(const std::string& logsDir, platform::FileSystem& fs) {
  auto status = fs.statFollowingLinks(logsDir);
  return !status && (status.error() == ENOENT || status.error() == ENOTDIR);
}

// A logs directory that is empty or the root of the file system would put
// every file of the machine in reach of the run.
std::optional<std::string> unsafeLogsDir(const std::string& logsDir, platform::FileSystem& fs) {
  if (trimSpace(logsDir).empty()) return "LogsDir is empty";
  const auto top = fs.statFollowingLinks(logsDir);
  const auto root = fs.statFollowingLinks("/");
  const bool isRoot = top && root && top->device == root->device && top->inode == root->inode;
  if (isRoot) return fmt::format("LogsDir ({}) is the root of the file system", escapeControl(logsDir));
  return std::nullopt;
}

int createConfigMode(platform::FileSystem& fs) {
  const std::string path = config::getDefaultConfigPath();
  if (auto created = config::createConfigFile(path, fs); !created) {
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

// A run's words: the whole command line, and the arguments after the
// program's name.
struct Invocation {
  std::vector<std::string> commandLine;
  std::vector<std::string> args;
};

// The arguments settled: the colour switch, the parsed command line and
// the first line. Create-config ends the run here, before any
// configuration is read; so does a malformed argument.
std::variant<config::ParsedCommandLine, int> settleArguments(const Invocation& invocation, platform::FileSystem& fs) {
  const auto colour = config::colorPrescan(invocation.args);
  console::initColorMode(colour.noColor, colour.forceColor);

  config::CommandLine commandLine = config::parseCommandLine(invocation.args);
  // A box that cannot be written lets the run go on as if the argument had
  // not been there.
  if (commandLine.errorText && config::printUnknownArgError(*commandLine.errorText)) endNowWithCodeOne();
  const config::ModeSwitches& modes = commandLine.parsed.modes;
  // With the run's JSON document on standard output, the human report goes
  // to standard error from the first line on.
  const bool informational = modes.informational();
  if (!informational && commandLine.parsed.values.ReportJson == "-") console::sendReportToStandardError();
  if (modes.verbose) {
    console::writeOut(paint(console::kColorCyan, "\n [ ℹ  Verbose ]  ") + "Verbose mode has been enabled\n");
  } else {
    console::writeOut("\n");
  }
  if (modes.createConfig) return createConfigMode(fs);
  return std::move(commandLine.parsed);
}

// The effective configuration: the defaults, the file, the command line. A
// rotation run never goes on without a file it was meant to follow: the
// defaults could delete what the file was written to keep.
std::variant<RunSettings, int> buildSettings(const config::ParsedCommandLine& parsed, platform::FileSystem& fs) {
  const bool rotationRun = !parsed.modes.informational();
  config::AssembledConfig assembled = config::assembleConfig(parsed.values.configPath, rotationRun, fs);
  if (rotationRun && assembled.loadError) {
    console::writeErr(config::configRefusalText(*assembled.loadError));
    endNowWithCodeOne();
  }
  if (assembled.stderrFailed) return 0;
  return makeRunSettings(std::move(assembled), parsed);
}

// Help, version, about and show-config, once the log and the PID file exist.
int informationalMode(const config::ModeSwitches& modes, const Invocation& invocation, PidFile& pidFile,
                      platform::FileSystem& fs) {
  if (modes.showConfig && !(modes.help || modes.version || modes.about)) {
    writeModeHeader("               Display config file option used", false);
    config::displayConfigFile(invocation.args, fs);
    logMessage(runEndMarker());
  } else {
    std::string text;
    if (modes.help) {
      writeModeHeader("                Display help info option passed", true);
      text = console::helpMessage();
    } else if (modes.version) {
      writeModeHeader("               Display version info option used", true);
      text = console::versionMessage();
    } else {
      writeModeHeader("               Display about info option used", true);
      text = console::aboutMessage();
    }
    console::writeOut(text + "\n");
  }
  pidFile.removeAtEnd();
  return 0;
}

// Ends the run with code 1 after the error lines, on the console and in
// the log.
[[noreturn]] void refuse(const std::string& logText, const std::string& consoleText) {
  logMessage(std::string(console::logTag(console::Badge::error)) + logText + "\n\n Exiting on error" + runEndMarker());
  console::writeErr(paint(console::kColorRed, std::string(console::badgeText(console::Badge::error)) + consoleText) +
                    "\n\n Exiting on error.\n\n");
  endNowWithCodeOne();
}

[[noreturn]] void refuseMissingLogsDir(const std::string& logsDir) {
  refuse("Directory (" + logsDir + ") does not exist!", fmt::format("📁 Directory ({}) does not exist!", logsDir));
}

// Everything before the scan: the checks of the logs directory, the disk
// usage, the banner, the configuration report and the pause. False when
// the run is to end here with code 0 (the disk usage could not be read).
bool prepareRotation(const RunSettings& settings, platform::FileSystem& fs) {
  const std::string& logsDir = settings.config.LogsDir;
  if (const auto unsafe = unsafeLogsDir(logsDir, fs)) refuse("Refusing to scan: " + *unsafe, "Refusing to scan: " + *unsafe);
  if (!settings.test) {
    if (const Status writable = applog::checkWritePermissions(logsDir, fs); !writable) {
      reportWriteCheckFailure(logsDir, writable.error());
      endNowWithCodeOne();
    }
  }
  auto usage = disk::getDiskUsage(logsDir, fs);
  if (!usage) {
    // A scheduled dry run on a mistyped LogsDir must not end as a success.
    if (logsDirMissing(logsDir, fs)) refuseMissingLogsDir(logsDir);
    reportDiskUsageError(usage.error());
    return false;
  }
  disk::checkHighDiskUsage(*usage);
  flushLogQueue();

  console::writeOut(startBanner(settings.logFilePath, settings.label));
  const config::ReportFacts facts{settings.config, settings.sources, settings.location, settings.logFilePath,
                                  settings.overlap};
  config::printConsoleReport(facts);
  fs.sleepFor(std::chrono::seconds(1));
  logBanner(settings.label);
  flushLogQueue();
  config::logReport(facts);
  flushLogQueue();

  if (logsDirMissing(logsDir, fs)) refuseMissingLogsDir(logsDir);
  return true;
}

// The rotation run: the scan, the listing or the execution of the plan,
// and the summary. The PID file goes only when the run ends whole.
int rotationRun(const RunSettings& settings, const StopHandling& stop, PidFile& pidFile, platform::FileSystem& fs) {
  // A setting that cannot be used ends the run before anything is scanned.
  if (const auto problem = adminStartProblem(settings, fs)) refuse(problem->text(), problem->text());
  AdminRun admin(settings, fs);
  if (!prepareRotation(settings, fs)) return 0;  // the PID file stays

  std::vector<PlaceProblem> unreadable;
  // Files a killed run was removing go back under their names (a dry run
  // only says so) and are judged there, before the rules see the plan.
  const PutBackRules putBack{.scan = settings.scan, .exclusions = settings.admin.rules.exclusions,
                             .test = settings.test};
  ScanResult scanned = walkTreeAndReport(settings.config.LogsDir, settings.scan, fs, &unreadable,
                                         [&](ScanResult& walked, ScanObserver& observer) {
                                           (void)putBackAside(walked, putBack, observer, fs);
                                         });
  const RuledPlan ruled = admin.applyRules(scanned);
  const ActionPlan& plan = scanned.plan;
  settleStaleTemporaries(scanned.staleTemporaries, settings.admin.rules.exclusions, settings.config.LogsDir,
                         settings.test, fs);
  printPlanTotals(plan, settings.verbose, settings.test);
  ErrorList errors;
  ExecutionOutcome executed{.notTaken = settings.test ? 0 : plan.size()};
  if (!plan.empty()) {
    if (settings.test) {
      printTestListing(plan, ruled.reasons);
    } else {
      executed = admin.execute(plan, ruled, [&](const ActionPlan& part) {
        return executePlan(part, settings.execution, stop.token(), errors, fs);
      }, errors);
    }
  }
  admin.removeEmptyFolders(scanned, stop.requested());

  const bool stopped = stop.requested();
  if (!claimOrdinaryEnd()) awaitForcedExit();
  RunTally tally{.failedActions = errors.size(),
                 .unreadablePlaces = scanned.unreadablePlaces,
                 .stopped = stopped,
                 .notTaken = executed.notTaken,
                 .planned = plan.size()};
  AdminRun::Finished finished = admin.finish({scanned, ruled, executed, errors.entries(), stopped, unreadable});
  tally.folderErrors = finished.folderErrors;
  tally.summaryFileErrors = std::move(finished.summaryFileErrors);
  const ClosingReport report{settings.config.LogsDir, settings.logFilePath, std::string(settings.label),
                             runEndMarker()};
  if (printSummaryAndClosingReport(tally, report, fs)) pidFile.removeAtEnd();
  return finished.exitCode;
}

// The whole run, phase by phase.
int run(int argc, char** argv, platform::FileSystem& fs) {
  platform::ignoreBrokenPipeSignal();
  const Invocation invocation{{argv, argv + argc}, {argv + (argc > 0 ? 1 : 0), argv + argc}};

  auto arguments = settleArguments(invocation, fs);
  if (const int* exitCode = std::get_if<int>(&arguments)) return *exitCode;
  const config::ParsedCommandLine& parsed = std::get<config::ParsedCommandLine>(arguments);

  auto built = buildSettings(parsed, fs);
  if (const int* exitCode = std::get_if<int>(&built)) return *exitCode;
  const RunSettings& settings = std::get<RunSettings>(built);
  // The configuration file may ask for the document on standard output too.
  if (!parsed.modes.informational() && settings.admin.reportJson == "-") console::sendReportToStandardError();

  const StopHandling stop;
  const ApplicationLog applicationLog(settings, invocation.commandLine, fs);
  PidFile pidFile(settings, fs);
  if (parsed.modes.informational()) return informationalMode(parsed.modes, invocation, pidFile, fs);
  return rotationRun(settings, stop, pidFile, fs);
}

}  // namespace

int main(int argc, char** argv, platform::FileSystem& fs) {
  // A thread or an allocation the machine refuses ends the run with a
  // clear error and code 1, never with an abort.
  try {
    return run(argc, argv, fs);
  } catch (const std::exception& error) {
    const std::string text = fmt::format("Cannot go on: {}", error.what());
    console::report({.badge = console::Badge::error, .style = console::kColorRed, .painted = text,
                     .blankLineBefore = true},
                    console::Stream::err);
    endNowWithCodeOne();
  }
}

}  // namespace tez::run
