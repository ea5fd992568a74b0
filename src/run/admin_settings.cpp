// SPDX-License-Identifier: Apache-2.0
#include "run/admin_settings.h"

#include <fmt/format.h>

#include <cerrno>
#include <limits>

#include "base/path.h"
#include "base/text.h"
#include "base/time_span.h"
#include "platform/system.h"
#include "report/run_report.h"
#include "report/trusted_folder.h"

namespace tez::run {
namespace {

constexpr std::int64_t kBytesPerMB = std::int64_t{1024} * 1024;
// The size limit in bytes must not overflow once its range is checked.
static_assert(config::setting(config::Field::MaxTotalSizeMB).spec.range->max <=
              std::numeric_limits<std::int64_t>::max() / kBytesPerMB);

// One file of the run summary: its folder is reached with no link another
// user could have planted on the way, the name there is no folder, and the
// folder takes a new file (a probe, removed at once).
Status probeWritable(std::string_view setting, const std::string& file, platform::FileSystem& fs) {
  const auto describe = [&](const Error& cause) {
    return Error::wrap(fmt::format("{} cannot be written: ", setting), cause);
  };
  const auto target = report::reachTrustedFolder(file, fs);
  if (!target) return fail(describe(target.error()));
  if (const auto st = fs.lstat(*target); st && st->kind == platform::FileKind::directory) {
    return fail(describe(Error(fmt::format("{}: is a folder", escapeControl(file)))));
  }
  // The probe takes an unpredictable name, so nothing planted beside the
  // file can stand in its way or be removed in its place.
  const auto created = report::createBeside(*target, file, 0600, fs);
  if (!created) return fail(describe(created.error()));
  static_cast<void>(fs.close(created->fd));
  static_cast<void>(fs.unlink(created->place));
  return {};
}

}  // namespace

Result<AdminSettings> makeAdminSettings(const config::Config& config) {
  AdminSettings admin;
  if (auto inRange = config::checkRanges(config); !inRange) return fail(inRange.error());
  if (config.MetricsFile == "-") return fail(Error("MetricsFile must name a file (\"-\" is only for ReportJson)"));
  if (!config::isAgeClock(toLowerAscii(trimSpace(config.AgeFrom)))) {
    return fail(Error(fmt::format("AgeFrom must be mtime or name (got \"{}\")", escapeControl(config.AgeFrom))));
  }
  if (auto rules = config::checkRules(config.Rules, config.CompressMethod); !rules) return fail(rules.error());
  auto exclusions = plan::Exclusions::parse(config.ExcludePatterns);
  if (!exclusions) return fail(exclusions.error());

  admin.rules.exclusions = std::move(*exclusions);
  admin.rules.space = plan::SpaceTargets{.maxTotalBytes = config.MaxTotalSizeMB * kBytesPerMB,
                                         .minFreePercent = config.MinFreePercent,
                                         .minKeepAge = daysToNanoseconds(config.MinKeepDays)};
  admin.failureExitCode = static_cast<int>(config.FailureExitCode);
  admin.reportJson = config.ReportJson;
  admin.metricsFile = config.MetricsFile;
  admin.removeEmptyDirs = config.RemoveEmptyDirs;
  constexpr std::int64_t kNanosecondsPerMinute = 60'000'000'000;
  admin.networkQuiet = config.NetworkQuietMinutes * kNanosecondsPerMinute;
  return admin;
}

std::vector<Error> checkSummaryPaths(const AdminSettings& admin, platform::FileSystem& fs) {
  std::vector<Error> problems;
  if (!admin.reportJson.empty() && admin.reportJson != "-") {
    if (auto ok = probeWritable("ReportJson", admin.reportJson, fs); !ok) problems.push_back(ok.error());
  }
  if (!admin.metricsFile.empty()) {
    if (auto ok = probeWritable("MetricsFile", admin.metricsFile, fs); !ok) problems.push_back(ok.error());
  }
  return problems;
}

}  // namespace tez::run
