// SPDX-License-Identifier: Apache-2.0
#include "base/places.h"

#include "base/path.h"
#include "base/text.h"
#include "platform/places.h"
#include "platform/system.h"

namespace tez::places {
namespace {

// Chooses the default log path from the environment and the platform's folders: candidate base
// folders are tried in a fixed order, the first that applies wins, and the application folder and
// file name are joined beneath it.
constexpr std::string_view kLogFileName = "tez-log-rotation.log";

// "<base>/tez-log-rotation/tez-log-rotation.log".
std::string logPathUnder(std::string_view base) { return path::join(path::join(base, kAppFolder), kLogFileName); }

}  // namespace

std::optional<std::string> programData() {
  auto value = platform::getEnv("ProgramData");
  if (!value || trimSpace(*value).empty()) return std::nullopt;
  return value;
}

std::string defaultLogFilePath() {
  if (auto base = programData()) return logPathUnder(*base);
  constexpr platform::WellKnownFolders kFolders = platform::kWellKnownFolders;
  if (!kFolders.programDataFallback.empty()) return logPathUnder(kFolders.programDataFallback);
  if (platform::runningAsRoot()) return logPathUnder(kFolders.systemLogs);
  // An empty or relative value fails the absolute test and falls through to the home folder, so
  // the log's place never depends on the current directory through this variable.
  if (auto state = platform::getEnv("XDG_STATE_HOME"); state && path::toFilesystem(*state).is_absolute()) {
    return logPathUnder(*state);
  }
  return logPathUnder(path::join(path::join(platform::homeDir(), ".local"), "state"));
}

}  // namespace tez::places
