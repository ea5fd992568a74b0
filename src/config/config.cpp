// SPDX-License-Identifier: Apache-2.0
#include "config/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <system_error>

#include "base/case_fold.h"
#include "base/log.h"
#include "base/path.h"
#include "base/places.h"
#include "base/text.h"
#include "compress/registry.h"
#include "console/badge.h"
#include "console/color.h"
#include "console/output.h"
#include "platform/places.h"
#include "platform/system.h"

namespace tez::config {
namespace {

using places::kAppFolder;
using places::programData;
constexpr std::string_view kConfigFileName = "tez-log-rotation.json";
constexpr platform::WellKnownFolders kFolders = platform::kWellKnownFolders;
// Upper bound of the default worker count, reached from 32 logical processors upwards.
constexpr std::int64_t kMaxDefaultWorkers = 16;

// Joins the non-empty pieces and cleans the result, so a base that
// could not be learned leaves a path relative to the working directory.
std::string joinPath(std::initializer_list<std::string_view> pieces) {
  // An empty piece is skipped and adds no separator, so {"", ".config", "x.json"} joins only the
  // last two. When every piece is empty, the result is empty and path::clean is not called.
  std::string joined;
  for (const std::string_view piece : pieces) {
    if (!piece.empty()) joined = joined.empty() ? std::string(piece) : path::join(joined, piece);
  }
  return joined.empty() ? std::string() : path::clean(joined);
}

constexpr std::string_view kRefusalText = "Refusing to run without the configuration file:";

// Returns false at the first write that fails, so the notice is not tried after a failed warning.
// assembleConfig stores the negated result as stderrFailed. Without the notice, the result is that
// of the warning alone.
bool writeLoadWarning(const Error& error, bool withNotice) {
  constexpr std::string_view kTagCodes = console::kOrangeBold;
  constexpr std::string_view kTextCodes = console::kYellowBold;
  const std::string warning =
      fmt::format("{} {} {}\n", console::paint(kTagCodes, "\n [ ⚠  Warning ] "),
                  console::paint(kTextCodes, "Failed to read config file:"), error.text());
  if (!console::writeErr(warning)) return false;
  if (!withNotice) return true;
  const std::string notice =
      fmt::format("{} {}\n", console::paint(kTagCodes, " [ ↻  Notice  ] "),
                  console::paint(kTextCodes, "Using default configurations (and CLI overrides if provided)."));
  return console::writeErr(notice);
}

// The warnings of a compression method or level the registry refused, on
// standard error and in the log.
constexpr std::string_view kRefusalIndent = "                 ";  // 17 spaces

std::string refusalTag() {
  return console::paint(console::kBoldOrange, console::badgeText(console::Badge::warning));
}

// Each coloured stretch is painted separately, and the fallback name near the end stays unpainted.
// The whole text goes out in one write whose result is not looked at: the log entry is made and
// normalizeConfig goes on either way.
void warnMethodRefused(const std::string& method, const std::string& fallback) {
  using console::kBoldGreen;
  using console::kBoldYellow;
  using console::paint;
  const std::string names = compress::registeredNames();
  std::string warning = refusalTag();
  warning += paint(console::kColorYellow, "Invalid compression method (");
  warning += paint(console::kColorBrightRed, " " + method + " ");
  warning += paint(console::kColorYellow, ")");
  warning += "\n";
  warning += paint(kBoldYellow, std::string(kRefusalIndent) + "Available methods (");
  warning += paint(kBoldGreen, " " + names + " ");
  warning += paint(kBoldYellow, ")");
  warning += "\n";
  warning += paint(kBoldGreen, std::string(kRefusalIndent) + "Using default method (");
  warning += " " + fallback + " ";
  warning += paint(kBoldGreen, ") instead");
  warning += "\n\n";
  console::writeErr(warning);
  logTagged(LogTag::warning,
            fmt::format("Invalid compression method ( {} ). Available methods ( {} ); So, using default method ( {} ) "
                        "instead",
                        method, names, fallback));
}

// Here method is the one already accepted by normalizeConfig, level is the refused value, reason
// is the registry's refusal text and fallback is the level used in its place.
void warnLevelRefused(const std::string& method, std::int64_t level, const std::string& reason,
                      std::int64_t fallback) {
  using console::kBoldGreen;
  using console::paint;
  std::string warning = refusalTag();
  warning += paint(console::kColorYellow, "Invalid compression level (");
  warning += paint(console::kColorBrightRed, fmt::format(" {} ", level));
  warning += paint(console::kColorYellow, ") for " + method);
  warning += "\n";
  warning += paint(console::kBoldYellow, std::string(kRefusalIndent) + reason);
  warning += "\n";
  warning += paint(kBoldGreen, std::string(kRefusalIndent) + "Using " + method + " default level (");
  warning += fmt::format(" {} ", fallback);
  warning += paint(kBoldGreen, ") instead");
  warning += "\n\n";
  console::writeErr(warning);
  logTagged(LogTag::warning, fmt::format("Invalid compression level ( {} ) for {}, {} ; So, using {} default level ( {} ) "
                                         "instead",
                                         level, method, reason, method, fallback));
}

}  // namespace

std::string_view sourceLabel(ValueSource source) {
  switch (source) {
    case ValueSource::defaults:
      return "Defaults";
    case ValueSource::configFile:
      return "Config";
    case ValueSource::commandLine:
      return "CLI";
  }
  // Reached only by a value outside the three enumerators, since each of them returns from the
  // switch.
  return "Defaults";
}

std::int64_t workerCountForProcessors(int logicalProcessors) {
  // Integer halving comes before the clamp: 1 processor gives 0, raised to 1; 12 give 6; 64 give
  // 32, lowered to 16.
  return std::clamp<std::int64_t>(logicalProcessors / 2, 1, kMaxDefaultWorkers);
}

std::int64_t defaultWorkerCount() {
  // A function-local static is initialised on the first call, safely even when threads race, so
  // later calls never query the platform again.
  static const std::int64_t count = workerCountForProcessors(platform::logicalProcessorCount());
  return count;
}

Config loadDefaults() {
  static const std::string logFilePath = places::defaultLogFilePath();
  Config defaults;
  defaults.LogsDir = kFolders.defaultLogsDir;
  defaults.LogFilePath = logFilePath;
  defaults.CompressMethod = compress::kDefaultCompressMethod;
  defaults.CompressLevel = compress::getDefaultCompressLevel(compress::kDefaultCompressMethod);
  defaults.WorkerCount = defaultWorkerCount();
  return defaults;
}

// The first base that applies wins. A platform with a ProgramData fallback returns before the root
// test, so that test and the home folder count only where the fallback is empty.
std::string getDefaultConfigPath() {
  if (auto base = programData()) return joinPath({*base, kAppFolder, kConfigFileName});
  if (!kFolders.programDataFallback.empty()) return joinPath({kFolders.programDataFallback, kAppFolder, kConfigFileName});
  if (platform::runningAsRoot()) return joinPath({kFolders.systemConfig, kAppFolder, kConfigFileName});
  return joinPath({platform::homeDir(), ".config", kAppFolder, kConfigFileName});
}

std::vector<std::string> configSearchCandidates() {
  // Without ProgramData the machine-wide place is searched only where the
  // system has one (not on Windows).
  std::vector<std::string> candidates;
  // At most one machine-wide candidate is added, which gives a list of three or four entries in
  // all.
  if (const auto base = programData()) {
    candidates.push_back(joinPath({*base, kAppFolder, kConfigFileName}));
  } else if (!kFolders.systemConfig.empty()) {
    candidates.push_back(joinPath({kFolders.systemConfig, kAppFolder, kConfigFileName}));
  }
  // Elements of an initializer list are const, so the loop takes each by value and then moves that
  // copy into the result.
  for (std::string place : {joinPath({platform::homeDir(), ".config", kAppFolder, kConfigFileName}),
                            joinPath({platform::executableDir(), kConfigFileName}),
                            joinPath({platform::workingDir(), kConfigFileName})}) {
    candidates.push_back(std::move(place));
  }
  return candidates;
}

std::optional<ConfigLocation> findConfigPath(const std::string& givenPath, platform::FileSystem& files) {
  // A named path is returned untested, so a missing file shows up as a load error in
  // assembleConfig rather than as a silent switch to the standard places.
  if (!givenPath.empty()) return ConfigLocation{givenPath, LocationSource::configOption};
  for (std::string& candidate : configSearchCandidates()) {
    // The first entry that exists ends the search. If it then fails to load, assembleConfig does
    // not go on to the next candidate.
    if (files.statFollowingLinks(candidate)) return ConfigLocation{std::move(candidate), LocationSource::autoDiscovered};
  }
  return std::nullopt;
}

bool equalStringSlices(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::ranges::equal(a, b, [](const std::string& x, const std::string& y) {
    return utf8::equalFoldingCase(trimSpace(x), trimSpace(y));
  });
}

// A field the file names with its default value keeps its source: DeleteAfterDays of 365 stays
// "Defaults", while 30 becomes "Config".
void diffAgainstDefaults(ConfigSources& sources, const Config& loaded, const Config& defaults) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    // The lambda is instantiated once per member-pointer type, and if constexpr picks the tolerant
    // list comparison or plain inequality. The index serves both kFieldMembers and the cast to
    // Field, so the two must keep the same order.
    const bool differs = std::visit(
        [&](auto member) {
          if constexpr (std::is_same_v<decltype(member), std::vector<std::string> Config::*>) {
            return !equalStringSlices(loaded.*member, defaults.*member);
          } else {
            return loaded.*member != defaults.*member;
          }
        },
        kFieldMembers[i]);
    if (differs) sources.set(static_cast<Field>(i), ValueSource::configFile);
  }
}

void normalizeConfig(Config& config) {
  // The method is checked before it is trimmed: surrounding white space
  // makes it invalid.
  const compress::MethodCheck method = compress::ValidateCompressor(config.CompressMethod);
  if (method.refused) warnMethodRefused(config.CompressMethod, method.method);
  config.CompressMethod = method.method;
  // The level is checked against the method just accepted, so this must follow the assignment
  // above. After a refused method, the configured level is judged by the fallback method's rules.
  const compress::LevelCheck level = compress::ValidateCompressLevel(config.CompressMethod, config.CompressLevel);
  if (level.refusal) warnLevelRefused(config.CompressMethod, config.CompressLevel, *level.refusal, level.level);
  config.CompressLevel = level.level;
  // The policy is only trimmed and lowered, without a check against known values: " Compress_Wins
  // " becomes "compress_wins", and an unknown word passes through.
  config.OverlapPolicy = toLowerAscii(trimSpace(config.OverlapPolicy));
  config.CompressMethod = toLowerAscii(trimSpace(config.CompressMethod));
}

std::vector<std::string> normalizeExts(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const std::string& entry : entries) {
    const std::string_view trimmed = trimSpace(entry);
    // Blank entries must go before the dot is added; otherwise one would turn into "." and match
    // names that end in a dot.
    if (trimmed.empty()) continue;
    // Only the first character is tested, so "tar.gz" becomes ".tar.gz" and " .GZ " ends up as
    // ".gz".
    std::string ext = trimmed.starts_with('.') ? std::string(trimmed) : "." + std::string(trimmed);
    out.push_back(toLowerAscii(ext));
  }
  return out;
}

// For example, "log, ,.GZ" splits into three pieces and gives {".log", ".gz"}.
std::vector<std::string> parseExtList(std::string_view text) {
  if (trimSpace(text).empty()) return {};
  std::vector<std::string> pieces;
  for (const std::string_view piece : splitLines(text, ',')) pieces.emplace_back(piece);
  return normalizeExts(pieces);
}

// The walk asks this of every file: the name's tail is compared letter by
// letter without case, with no lowered copy of the name.
bool hasAllowedExt(std::string_view fileName, const std::vector<std::string>& list) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::any_of(list, [&](const std::string& ext) {
    if (ext.size() > fileName.size()) return false;
    return std::ranges::equal(fileName.substr(fileName.size() - ext.size()), ext, {}, lower);
  });
}

std::vector<std::string> overlapExts(const Config& config) {
  std::vector<std::string> out;
  for (const std::string& ext : config.DeleteFileTypes) {
    // The comparison is exact, so "log" and ".log" do not overlap unless both lists were
    // normalised first.
    if (std::ranges::find(config.CompressFileTypes, ext) != config.CompressFileTypes.end()) out.push_back(ext);
  }
  return out;
}

AssembledConfig assembleConfig(const std::string& configOption, bool rotationRun, platform::FileSystem& files) {
  AssembledConfig result;
  result.defaults = loadDefaults();
  // The file is decoded over a copy of the defaults, so keys it leaves out keep their default
  // values, and the untouched defaults remain for the comparison below.
  result.working = result.defaults;
  auto location = findConfigPath(configOption, files);
  // Finding no file is not an error: loadError stays empty and the run can go on with the
  // defaults.
  if (!location) return result;
  if (auto loaded = loadConfigFile(result.working, location->path, files); !loaded) {
    // The record stays as if no file had been found; the caller decides
    // whether the run may go on. A rotation run will not, so the notice
    // that it goes on with the defaults would be false there.
    result.loadError = loaded.error();
    result.stderrFailed = !writeLoadWarning(loaded.error(), !rotationRun);
    return result;
  }
  // Runs only after a successful load, before command-line values are applied, so the differences
  // found come from the file alone.
  diffAgainstDefaults(result.sources, result.working, result.defaults);
  result.location = std::move(location);
  return result;
}

// Only builds the text; writing it is left to the caller. The tag and the refusal sentence share
// one red stretch, while the error text after them stays unpainted.
std::string configRefusalText(const Error& loadError) {
  const std::string tag = console::paint(console::kColorRed, fmt::format(" [ ✖  Error   ]  {}", kRefusalText));
  return fmt::format("\n{} {}\n", tag, loadError.text());
}

}  // namespace tez::config
