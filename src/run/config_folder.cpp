// SPDX-License-Identifier: Apache-2.0
#include "run/config_folder.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

#include "base/case_fold.h"
#include "base/mutex.h"
#include "base/path.h"
#include "base/text.h"
#include "config/config.h"
#include "console/badge.h"
#include "console/color.h"
#include "console/output.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/system.h"

namespace tez::run {
namespace {

constexpr std::string_view kFolderOption = "config-dir";
constexpr std::string_view kDropInSuffix = ".json";

// The folder's own lines go to the console alone: each run keeps its own
// log, and this process has none.
void printError(const std::string& text) {
  console::writeErr(console::paint(console::kColorRed, std::string(console::badgeText(console::Badge::error)) + text) +
                    "\n");
}

void printInfo(const std::string& text) {
  console::writeOut(console::paint(console::kColorCyan, std::string(console::badgeText(console::Badge::info)) + text) +
                    "\n");
}

// The name as the overlap check compares it: the machine's case rules.
std::string comparable(const std::string& text) {
  return platform::nameRules().ignoreCase ? utf8::foldCase(text) : text;
}

// `inner` is `outer` or lies below it, compared piece by piece.
bool within(const std::string& inner, const std::string& outer) {
  const std::string in = comparable(inner);
  const std::string out = comparable(outer);
  if (in == out) return true;
  if (!in.starts_with(out)) return false;
  return path::isSeparator(out.back()) || path::isSeparator(in[out.size()]);
}

bool sameFolder(const platform::FileStatus& a, const platform::FileStatus& b) {
  // A system that gives folders no number tells nothing by it.
  return a.inode != 0 && a.device == b.device && a.inode == b.inode;
}

bool holds(const std::vector<platform::FileStatus>& chain, const platform::FileStatus& folder) {
  return std::ranges::any_of(chain, [&](const platform::FileStatus& above) { return sameFolder(above, folder); });
}

// The logs directory one drop-in file names once the command line is
// applied, or nothing when the file cannot be used: its own run then
// refuses it, naming the cause, and it takes part in no overlap check.
std::optional<std::string> logsDirOf(const std::string& file, const config::ParsedCommandLine& parsed,
                                     platform::FileSystem& fs) {
  config::Config cfg = config::loadDefaults();
  if (!config::loadConfigFile(cfg, file, fs)) return std::nullopt;
  config::ConfigSources sources;
  config::applyOverrides(cfg, sources, parsed);
  return cfg.LogsDir;
}

// What the signal watcher and the runs share: whether a stop was asked
// for, and the run under way, which the watcher asks to stop too.
struct StopState {
  Mutex mutex;
  bool stopped GUARDED_BY(mutex) = false;
  const platform::ChildProcess* running GUARDED_BY(mutex) = nullptr;
};

// The stop signals are taken by one thread, as in a single run: it marks
// the stop, so no further run starts, and passes the request on to the
// run under way, which ends as a stopped run does.
std::shared_ptr<StopState> watchForStop() {
  auto state = std::make_shared<StopState>();
  platform::blockStopSignals();
  std::thread([state] {
    platform::waitForStopSignal();
    MutexLock lock(state->mutex);
    state->stopped = true;
    if (state->running != nullptr) (void)state->running->requestStop();
  }).detach();
  return state;
}

// One file's run, as a child of this executable, under its heading: its
// exit code, or 1 when it could not be started.
// -1 when a stop came first and the run was not started.
int runOne(const std::string& program, const std::string& file, const std::string& heading,
           std::span<const std::string> args, StopState& stop) {
  std::optional<platform::ChildProcess> child;
  {
    MutexLock lock(stop.mutex);
    if (stop.stopped) return -1;
    printInfo(heading);
    auto started = platform::ChildProcess::start(program, argumentsForFile(file, args));
    if (!started) {
      printError(fmt::format("Cannot start the run of {}: {}", escapeControl(file), platform::errorText(started.error())));
      return 1;
    }
    child.emplace(std::move(*started));
    stop.running = &*child;
  }
  (void)child->awaitEnd();
  {
    MutexLock lock(stop.mutex);
    stop.running = nullptr;
  }
  const auto code = child->collect();
  if (!code) {
    printError(fmt::format("Cannot learn how the run of {} ended: {}", escapeControl(file),
                           platform::errorText(code.error())));
    return 1;
  }
  return *code;
}

}  // namespace

Result<std::vector<std::string>> configFolderFiles(const std::string& folder, platform::FileSystem& fs) {
  const auto cannotRead = [&](int err) {
    return fail(Error::about(
        folder, fmt::format("Cannot read the configuration folder {}: {}", escapeControl(folder), platform::errorText(err)),
        err));
  };
  auto directory = fs.openDirectoryFollowingLinks(folder);
  if (!directory) return cannotRead(directory.error());
  platform::NameListing listing = fs.listNames(*directory);
  if (listing.error) return cannotRead(*listing.error);
  std::vector<std::string> names;
  for (std::string& name : listing.names) {
    if (name.size() > kDropInSuffix.size() && name.ends_with(kDropInSuffix)) names.push_back(std::move(name));
  }
  std::ranges::sort(names);  // byte order: std::string compares as unsigned bytes
  std::vector<std::string> files;
  files.reserve(names.size());
  for (const std::string& name : names) files.push_back(path::join(folder, name));
  return files;
}

std::vector<std::string> argumentsForFile(const std::string& file, std::span<const std::string> args) {
  std::vector<std::string> out{fmt::format("--config={}", file)};
  const std::vector<std::string> normalized = config::normalizeFlagArgs(args);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = normalized[i];
    name.remove_prefix(std::min(name.find_first_not_of("-/"), name.size()));
    if (name == kFolderOption) {
      ++i;  // the folder follows as the next argument
      continue;
    }
    if (name.starts_with(kFolderOption) && name.size() > kFolderOption.size() && name[kFolderOption.size()] == '=') {
      continue;
    }
    out.push_back(args[i]);
  }
  return out;
}

LogsPlace locateLogsDir(const std::string& logsDir, platform::FileSystem& fs) {
  LogsPlace place;
  place.shown = logsDir;
  place.absolute = path::clean(logsDir);
  if (auto absolute = fs.absolutePath(logsDir)) place.absolute = path::clean(*absolute);
  if (auto resolved = fs.resolvedPath(place.absolute)) place.resolved = path::clean(*resolved);
  // The identities tell a folder reached at two places (a bind mount) as
  // one; only the folders that exist have one.
  std::string folder = place.resolved.value_or(place.absolute);
  for (;;) {
    if (auto status = fs.statFollowingLinks(folder)) {
      if (!place.self && folder == place.resolved.value_or(place.absolute)) place.self = *status;
      place.chain.push_back(*status);
    }
    const std::string above(path::folderOf(folder));
    if (above.empty() || above == folder) break;
    folder = above;
  }
  return place;
}

bool overlaps(const LogsPlace& a, const LogsPlace& b) {
  if (within(a.absolute, b.absolute) || within(b.absolute, a.absolute)) return true;
  if (a.resolved && b.resolved && (within(*a.resolved, *b.resolved) || within(*b.resolved, *a.resolved))) return true;
  return (a.self && holds(b.chain, *a.self)) || (b.self && holds(a.chain, *b.self));
}

ExitStatus runConfigFolder(const config::ParsedCommandLine& parsed, std::span<const std::string> args,
                           platform::FileSystem& fs) {
  const std::string& folder = parsed.values.configDir;
  if (!parsed.values.configPath.empty()) {
    printError("--config and --config-dir cannot be used together: give one configuration file or one folder");
    return kExitFailure;
  }
  auto files = configFolderFiles(folder, fs);
  if (!files) {
    printError(files.error().text());
    return kExitFailure;
  }
  if (files->empty()) {
    printInfo(fmt::format("No configuration files in {}: nothing to do.", escapeControl(folder)));
    return kExitSuccess;
  }
  auto program = platform::executablePath();
  if (!program) {
    printError(fmt::format("Cannot find this program's own executable to run {}: {}", escapeControl(folder),
                           platform::errorText(program.error())));
    return kExitFailure;
  }

  // Two runs over one tree would race for its files: a file whose logs
  // directory overlaps another's is refused with it, before any run.
  std::vector<std::optional<LogsPlace>> places;
  places.reserve(files->size());
  for (const std::string& file : *files) {
    const auto logsDir = logsDirOf(file, parsed, fs);
    places.push_back(logsDir ? std::optional(locateLogsDir(*logsDir, fs)) : std::nullopt);
  }
  std::vector<bool> refused(files->size(), false);
  for (std::size_t i = 0; i < files->size(); ++i) {
    for (std::size_t j = i + 1; j < files->size(); ++j) {
      const std::optional<LogsPlace>& first = places[i];
      const std::optional<LogsPlace>& second = places[j];
      if (!first.has_value() || !second.has_value() || !overlaps(*first, *second)) continue;
      refused[i] = refused[j] = true;
      printError(fmt::format("Refusing {} and {}: their logs directories overlap ({} and {})",
                             escapeControl((*files)[i]), escapeControl((*files)[j]), escapeControl(first->shown),
                             escapeControl(second->shown)));
    }
  }

  const std::shared_ptr<StopState> stop = watchForStop();
  int worst = std::ranges::any_of(refused, std::identity{}) ? 1 : 0;
  std::size_t notRun = 0;
  for (std::size_t i = 0; i < files->size(); ++i) {
    if (refused[i]) continue;
    const std::string heading =
        fmt::format("Configuration file {} ({} of {})", escapeControl((*files)[i]), i + 1, files->size());
    const int code = runOne(*program, (*files)[i], heading, args, *stop);
    if (code < 0) {
      notRun = static_cast<std::size_t>(std::count(refused.begin() + static_cast<std::ptrdiff_t>(i), refused.end(), false));
      break;
    }
    worst = std::max(worst, code);
  }
  if (notRun > 0) {
    printError(fmt::format("Stopped: {} configuration file{} of {} not run", notRun, notRun == 1 ? "" : "s",
                           escapeControl(folder)));
    worst = std::max(worst, 1);
  }
  printInfo(fmt::format("Configuration folder {}: {} file{}, exit code {}", escapeControl(folder), files->size(),
                        files->size() == 1 ? "" : "s", worst));
  return ExitStatus{worst};
}

}  // namespace tez::run
