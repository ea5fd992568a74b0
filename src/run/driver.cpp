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
#include "base/text.h"
#include "config/cli.h"
#include "config/config.h"
#include "console/color.h"
#include "console/output.h"
#include "disk/usage.h"
#include "execute/execute.h"
#include "execute/put_back.h"
#include "execute/stale_temporaries.h"
#include "plan/scan.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "report/execution_report.h"
#include "report/messages.h"
#include "report/plan_report.h"
#include "report/summary.h"
#include "run/admin_run.h"
#include "run/config_folder.h"
#include "run/session.h"
#include "run/settings.h"
#include "run/stop_handler.h"

namespace tez::run {
namespace {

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

ExitStatus createConfigMode(platform::FileSystem& fs) {
  const std::string path = config::getDefaultConfigPath();
  if (auto created = config::createConfigFile(path, fs); !created) {
    report::reportConfigNotCreated(created.error());
    return kExitFailure;
  }
  report::reportConfigCreated(path);
  return kExitSuccess;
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
std::variant<config::ParsedCommandLine, ExitStatus> settleArguments(const Invocation& invocation, platform::FileSystem& fs) {
  const auto colour = config::colorPrescan(invocation.args);
  console::initColorMode(colour.noColor, colour.forceColor);

  config::CommandLine commandLine = config::parseCommandLine(invocation.args);
  // A box that cannot be written lets the run go on as if the argument had
  // not been there.
  if (commandLine.errorText && config::printUnknownArgError(*commandLine.errorText)) return kExitFailure;
  const config::ModeSwitches& modes = commandLine.parsed.modes;
  // With the run's JSON document on standard output, the human report goes
  // to standard error from the first line on.
  const bool informational = modes.informational();
  if (!informational && commandLine.parsed.values.text(config::Field::ReportJson) == "-")
    console::sendReportToStandardError();
  report::reportFirstLine(modes.verbose);
  if (modes.createConfig) return createConfigMode(fs);
  return std::move(commandLine.parsed);
}

// The effective configuration: the defaults, the file, the command line. A
// rotation run never goes on without a file it was meant to follow: the
// defaults could delete what the file was written to keep.
std::variant<RunSettings, ExitStatus> buildSettings(const config::ParsedCommandLine& parsed, platform::FileSystem& fs) {
  const bool rotationRun = !parsed.modes.informational();
  config::AssembledConfig assembled = config::assembleConfig(parsed.values.configPath, rotationRun, fs);
  if (rotationRun && assembled.loadError) {
    report::reportConfigRefusal(*assembled.loadError);
    return kExitFailure;
  }
  if (assembled.stderrFailed) return kExitSuccess;
  return makeRunSettings(std::move(assembled), parsed);
}

// Help, version, about and show-config, once the log and the PID file exist.
ExitStatus informationalMode(const config::ModeSwitches& modes, const Invocation& invocation, PidFile& pidFile,
                      platform::FileSystem& fs) {
  report::printInformationalMode(modes, invocation.args, fs);
  pidFile.removeAtEnd();
  return kExitSuccess;
}

// The error lines of a refused run, on the console and in the log; the
// run ends with code 1.
ExitStatus refuse(const std::string& logText, const std::string& consoleText) {
  report::reportRefusal(logText, consoleText);
  return kExitFailure;
}

ExitStatus refuseMissingLogsDir(const std::string& logsDir) {
  return refuse("Directory (" + logsDir + ") does not exist!", fmt::format("📁 Directory ({}) does not exist!", logsDir));
}

// Everything before the scan: the checks of the logs directory, the disk
// usage, the banner, the configuration report and the pause. An exit
// status when the run ends here: 1 on a refusal, 0 when the disk usage
// could not be read (the PID file then stays).
std::optional<ExitStatus> prepareRotation(const RunSettings& settings, platform::FileSystem& fs) {
  const std::string& logsDir = settings.config.LogsDir;
  if (const auto unsafe = unsafeLogsDir(logsDir, fs)) {
    return refuse("Refusing to scan: " + *unsafe, "Refusing to scan: " + *unsafe);
  }
  if (!settings.test) {
    if (const Status writable = applog::checkWritePermissions(logsDir, fs); !writable) {
      report::reportWriteCheckFailure(logsDir, writable.error());
      return kExitFailure;
    }
  }
  auto usage = disk::getDiskUsage(logsDir, fs);
  if (!usage) {
    // A scheduled dry run on a mistyped LogsDir must not end as a success.
    if (logsDirMissing(logsDir, fs)) return refuseMissingLogsDir(logsDir);
    report::reportDiskUsageError(usage.error());
    return kExitSuccess;
  }
  report::reportHighDiskUsage(*usage);

  const config::ReportFacts facts{settings.config, settings.sources, settings.location, settings.logFilePath,
                                  settings.overlap};
  report::printRunOpening(facts, settings.label);
  fs.sleepFor(std::chrono::seconds(1));
  report::logRunOpening(facts, settings.label);

  if (logsDirMissing(logsDir, fs)) return refuseMissingLogsDir(logsDir);
  return std::nullopt;
}

// The rotation run: the scan, the listing or the execution of the plan,
// and the summary. The PID file goes only when the run ends whole.
ExitStatus rotationRun(const RunSettings& settings, const StopHandling& stop, PidFile& pidFile, platform::FileSystem& fs) {
  // A setting that cannot be used ends the run before anything is scanned.
  if (const auto problem = adminStartProblem(settings, fs)) return refuse(problem->text(), problem->text());
  PlanExecution execution(settings, fs);
  if (const auto ended = prepareRotation(settings, fs)) return *ended;

  std::vector<execute::PlaceProblem> unreadable;
  // Files a killed run was removing go back under their names (a dry run
  // only says so) and are judged there, before the rules see the plan.
  const execute::PutBackRules putBack{
      .scan = settings.scan, .exclusions = settings.admin.rules.exclusions, .test = settings.test};
  plan::ScanResult scanned = report::walkTreeAndReport(settings.config.LogsDir, settings.scan, fs, &unreadable,
                                                       [&](plan::ScanResult& walked, plan::ScanObserver& observer) {
                                                         (void)execute::putBackAside(walked, putBack, observer, fs);
                                                       });
  const plan::RuledPlan ruled = execution.applyRules(scanned);
  const plan::ActionPlan& plan = scanned.plan;
  execute::settleStaleTemporaries(scanned.staleTemporaries, settings.admin.rules.exclusions, settings.config.LogsDir,
                                  settings.test, fs);
  report::printPlanTotals(plan, settings.verbose, settings.test);
  execute::ErrorList errors;
  execute::ExecutionOutcome executed{.notTaken = settings.test ? 0 : plan.size()};
  if (!plan.empty()) {
    if (settings.test) {
      if (settings.verbose) {
        report::printTestListing(plan, settings.scan);
      } else {
        report::printTestListing(plan);
      }
    } else {
      executed = execution.execute(
          plan, ruled,
          [&](const plan::ActionPlan& part) {
            return report::executePlanAndReport(part, settings.execution, stop.token(), errors, fs);
          },
          errors);
    }
  }
  execution.removeEmptyFolders(scanned, stop.requested());

  const bool stopped = stop.requested();
  if (!claimOrdinaryEnd()) awaitForcedExit();
  report::RunTally tally{.failedActions = errors.size(),
                         .unreadablePlaces = scanned.unreadablePlaces,
                         .stopped = stopped,
                         .notTaken = executed.notTaken,
                         .planned = plan.size()};
  PlanExecution::Finished finished =
      execution.finish({scanned, ruled, executed, errors.entries(), stopped, unreadable});
  tally.folderErrors = finished.folderErrors;
  tally.summaryFileErrors = std::move(finished.summaryFileErrors);
  const report::ClosingReport report{settings.config.LogsDir, settings.logFilePath, std::string(settings.label),
                                     report::runEndMarker()};
  const auto usage = disk::getDiskUsage(settings.config.LogsDir, fs);
  report::printSummaryAndClosingReport(tally, report, usage);
  // Without the volume's figures the closing report is cut short: the run
  // did not end whole, and the PID file stays.
  if (usage) pidFile.removeAtEnd();
  return ExitStatus{finished.exitCode};
}

// The whole run, phase by phase.
ExitStatus run(int argc, char** argv, platform::FileSystem& fs) {
  platform::ignoreBrokenPipeSignal();
  const Invocation invocation{{argv, argv + argc}, {argv + (argc > 0 ? 1 : 0), argv + argc}};

  auto arguments = settleArguments(invocation, fs);
  if (const auto* ended = std::get_if<ExitStatus>(&arguments)) return *ended;
  const config::ParsedCommandLine& parsed = std::get<config::ParsedCommandLine>(arguments);
  // A drop-in folder is carried out as one run per file; help, version and
  // about print as they always do.
  const config::ModeSwitches& modes = parsed.modes;
  const bool folderGiven = !parsed.values.configDir.empty() || parsed.isFlagPassed("config-dir");
  if (folderGiven && !(modes.help || modes.version || modes.about)) {
    return runConfigFolder(parsed, invocation.args, fs);
  }

  auto built = buildSettings(parsed, fs);
  if (const auto* ended = std::get_if<ExitStatus>(&built)) return *ended;
  const RunSettings& settings = std::get<RunSettings>(built);
  // The configuration file may ask for the document on standard output too.
  if (!parsed.modes.informational() && settings.admin.reportJson == "-") console::sendReportToStandardError();

  const StopHandling stop;
  ApplicationLog applicationLog;
  if (!applicationLog.start(settings, invocation.commandLine, fs)) return kExitFailure;
  PidFile pidFile(settings, fs);
  if (parsed.modes.informational()) return informationalMode(parsed.modes, invocation, pidFile, fs);
  return rotationRun(settings, stop, pidFile, fs);
}

}  // namespace

int main(int argc, char** argv, platform::FileSystem& fs) {
  // A thread or an allocation the machine refuses ends the run with a
  // clear error and code 1, never with an abort. The held objects were
  // given back on the way here, the log flushed with them.
  try {
    return run(argc, argv, fs).code;
  } catch (const std::exception& error) {
    report::reportCannotGoOn(error.what());
    return kExitFailure.code;
  }
}

}  // namespace tez::run
