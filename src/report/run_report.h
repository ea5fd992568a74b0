// SPDX-License-Identifier: Apache-2.0
// The machine-readable run summary: one JSON document per run (its schema
// is docs/report.schema.json) and the same figures in the Prometheus text
// format for a textfile collector, both written at the end of every run,
// a failed one included. Files are replaced atomically: written to a
// temporary beside them, then renamed over them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "execute/action_results.h"
#include "platform/files.h"

namespace tez::report {

// The volume's figures at one moment.
struct DiskFigures {
  std::int64_t size = 0;
  std::int64_t used = 0;
  std::int64_t free = 0;
};

// One effective setting: its key, its value as JSON text (a string, a
// number, true or false, or a list of strings) and its source label.
struct SettingEntry {
  std::string key;
  std::string jsonValue;
  std::string source;
};

struct RunFigures {
  std::string version;
  std::int64_t startSeconds = 0;  // since the epoch
  std::int64_t endSeconds = 0;
  std::string startTime;          // local time with its offset, as the log shows it
  std::string endTime;
  // Wall time from start to end, measured on a clock that never jumps, so
  // it may differ from endSeconds - startSeconds when the system clock is set.
  std::int64_t durationMilliseconds = 0;
  bool test = false;
  std::string configFile;         // the configuration file in use; empty when none
  std::vector<SettingEntry> settings;
  std::int64_t planned = 0;
  execute::ActionResults actions;
  std::vector<execute::PlaceProblem> failures;  // failed actions and folders, with their causes
  execute::CountAndBytes skipped;               // under the skip overlap policy
  execute::CountAndBytes excluded;              // left alone by ExcludePatterns
  execute::CountAndBytes retention;             // planned for deletion to make room
  // Kept from deletion as one of their folder's newest; reported only when
  // KeepNewest is set.
  std::optional<execute::CountAndBytes> keptNewest;
  bool retentionActive = false;
  bool sizeTargetReached = true;
  bool freeTargetReached = true;
  execute::CountAndBytes emptyFoldersRemoved;
  std::vector<execute::PlaceProblem> unreadable;
  std::optional<DiskFigures> diskBefore;
  std::optional<DiskFigures> diskAfter;
  bool stopped = false;
  std::int64_t notTaken = 0;
  int exitCode = 0;
  // With rules: each rule's Match, in order; what each one's files came to
  // is actions.byRule.
  std::vector<std::vector<std::string>> ruleMatches = {};
  // With rules: the files each rule decided, planned or not (a dry run's
  // figure too), in the same order.
  std::vector<std::int64_t> ruleDecided = {};

  // Bytes no longer taken: deleted files and what compression saved.
  std::int64_t bytesFreed() const;
  // Nothing failed and every place was read.
  bool succeeded() const { return actions.failed.count == 0 && failures.empty() && unreadable.empty(); }
};

// Adds one part's figures per rule to the run's.
void addRuleFigures(std::vector<execute::ActionResults::ByRule>& total,
                    const std::vector<execute::ActionResults::ByRule>& part);

// Every field of the effective configuration with its source; the log
// path as the run uses it (normalised).
std::vector<SettingEntry> settingEntries(const config::Config& config, const config::ConfigSources& sources,
                                         const std::string& logFilePath);

// The JSON document, two-space indented, ending with a newline.
std::string runReportJson(const RunFigures& figures);

// The metrics, every name prefixed tez_log_rotation_, every sample labelled
// with the logs directory (logs_dir) and, when a configuration file is in
// use, its name without ".json" (config). The last successful
// run's time is this run's end when it succeeded, else `lastSuccess` (read
// from the file being replaced); absent when neither is known. The run's
// duration and the build_info series come after every other family, so a
// reader of the older families sees the same lines in the same order.
std::string metricsText(const RunFigures& figures, std::optional<std::int64_t> lastSuccess);
// The value of tez_log_rotation_last_success_timestamp_seconds in a
// metrics text, if it holds one.
std::optional<std::int64_t> lastSuccessIn(std::string_view metrics);

// A new file in the folder of `target` under an unpredictable name,
// created exclusively (a link is never followed): a name already taken,
// planted or not, is left alone and another is drawn. The error names
// `shown` (the target's path) and the cause.
struct CreatedFile {
  platform::Place place;
  int fd = -1;
};
Result<CreatedFile> createBeside(const platform::Place& target, const std::string& shown, std::uint32_t permissions,
                                 platform::FileSystem& fs);

// Writes the text to a new temporary file in the target's folder (reached
// by reachTrustedFolder, made by createBeside), syncs it and renames it over
// the target inside that folder's handle, so whatever is at the name, a
// link included, is replaced and never followed. The error names the path
// and the cause, and a failed write leaves no temporary behind.
Status replaceFileAtomically(const std::string& path, std::string_view text, platform::FileSystem& fs);

// Reads a whole small regular file (at most 1 MiB) at the place, a link
// not followed; nothing when it cannot be read.
std::optional<std::string> readSmallFile(const platform::Place& at, platform::FileSystem& fs);

}  // namespace tez::report
