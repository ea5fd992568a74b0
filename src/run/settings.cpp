// SPDX-License-Identifier: Apache-2.0
#include "run/settings.h"

#include <algorithm>

#include "applog/location.h"
#include "base/path.h"
#include "base/text.h"
#include "plan/rule_set.h"
#include "platform/files.h"
#include "platform/system.h"

namespace tez::run {

// Turns the assembled configuration and the parsed command line into the settings one run reads,
// and bounds its worker count by what the machine offers. makeRunSettings works on the
// configuration in place: overrides, then normalising, then the derived fields, and only at the
// end is it moved into the result. The worker count computed here feeds both the execution pool
// and the scan's reading threads. A configured count below 1 means the default.
int usableWorkerCount(std::int64_t configured) {
  constexpr std::int64_t kThreadsPerProcessor = 4;
  constexpr std::int64_t kMinWorkerCap = 16;
  constexpr std::uint64_t kDescriptorsPerWorker = 16;
  const std::int64_t requested = configured >= 1 ? configured : config::defaultWorkerCount();
  // With 8 processors this cap is max(16, 32) = 32; with 2 it is 16, so small machines still get
  // some parallel work.
  const std::int64_t byProcessors =
      std::max<std::int64_t>(kMinWorkerCap, kThreadsPerProcessor * platform::logicalProcessorCount());
  // A limit of 1024 descriptors allows 64 workers; a limit below 16 divides to 0 and is raised to
  // 1. Dividing before the cast keeps even the largest unsigned limit within the signed range.
  const auto byDescriptors =
      static_cast<std::int64_t>(std::max<std::uint64_t>(1, platform::openFileLimit() / kDescriptorsPerWorker));
  return static_cast<int>(std::clamp<std::int64_t>(std::min({requested, byProcessors, byDescriptors}), 1, requested));
}

namespace {
// The path with the platform's own separator throughout, whatever the user
// typed ("L:/logs" reads "L:\logs" on Windows), so every path printed below
// it has one kind. Unchanged on Linux, where "/" is the only separator.
std::string withOwnSeparators(std::string path) {
  for (char& c : path) {
    if (path::isSeparator(c)) c = path::kSeparator;
  }
  return path;
}
}  // namespace

RunSettings makeRunSettings(config::AssembledConfig assembled, const config::ParsedCommandLine& parsed) {
  RunSettings settings;
  config::Config& cfg = assembled.working;
  // Overrides come before normalising, so values from the command line are normalised too.
  config::applyOverrides(cfg, assembled.sources, parsed);
  config::normalizeConfig(cfg);
  cfg.LogsDir = withOwnSeparators(cfg.LogsDir);

  settings.test = parsed.modes.test;
  settings.verbose = parsed.modes.verbose;
  settings.label = report::modeLabel(settings.test, settings.verbose);
  settings.workerCount = usableWorkerCount(cfg.WorkerCount);
  settings.overlap = config::overlapExts(cfg);
  settings.logFilePath = withOwnSeparators(applog::normalizeLogFilePath(cfg.LogFilePath));

  settings.scan.compressTypes = cfg.CompressFileTypes;
  settings.scan.deleteTypes = cfg.DeleteFileTypes;
  settings.scan.policy = plan::parseOverlapPolicy(cfg.OverlapPolicy);
  settings.scan.compressThreshold = daysToNanoseconds(cfg.CompressAfterDays);
  settings.scan.deleteThreshold = daysToNanoseconds(cfg.DeleteAfterDays);
  settings.scan.grace = daysToNanoseconds(cfg.PostCompressDeleteDays);
  settings.scan.overlapListEmpty = settings.overlap.empty();
  if (auto admin = makeAdminSettings(cfg)) {
    settings.admin = std::move(*admin);
  } else {
    // The admin settings then keep their defaults, which the scan fields below still read.
    settings.adminProblem = admin.error();
  }
  settings.scan.keepDeletable = settings.admin.rules.space.any();
  settings.scan.keepFolders = settings.admin.removeEmptyDirs;
  settings.scan.networkQuiet = settings.admin.networkQuiet;
  settings.scan.explainQuiet = settings.verbose || settings.test;
  settings.scan.keepNewest = std::max<std::int64_t>(0, cfg.KeepNewest);
  // The walk reads folders on as many threads as the pool has workers.
  settings.scan.readThreads = static_cast<unsigned>(settings.workerCount);
  settings.scan.ageFromName = toLowerAscii(trimSpace(cfg.AgeFrom)) == "name";
  // Made last, so each rule's settings start from the complete top level's.
  if (auto rules = plan::addRules(settings.scan, cfg); !rules && !settings.adminProblem) {
    // Set only when no admin problem is recorded yet, so the first one found is the one kept.
    settings.adminProblem = rules.error();
  }

  settings.execution = execute::ExecutionSettings{.compressMethod = cfg.CompressMethod,
                                                  .compressLevel = cfg.CompressLevel,
                                                  .workerCount = settings.workerCount,
                                                  .verbose = settings.verbose,
                                                  .ruleCodecs = {}};
  // One codec per rule, in rule order. Method and level fall back separately: a rule that sets
  // only level 9 under a top-level gzip at 6 gets gzip at 9.
  for (const config::Rule& rule : cfg.Rules) {
    settings.execution.ruleCodecs.push_back({.method = rule.CompressMethod.value_or(cfg.CompressMethod),
                                             .level = rule.CompressLevel.value_or(cfg.CompressLevel)});
  }
  // The move empties what cfg refers to, so anything derived from it has to be computed above.
  settings.config = std::move(cfg);
  settings.sources = assembled.sources;
  settings.location = std::move(assembled.location);
  return settings;
}

}  // namespace tez::run
