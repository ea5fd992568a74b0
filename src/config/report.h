// SPDX-License-Identifier: Apache-2.0
// The effective-configuration report: the console variant (coloured, value
// column fitted to the terminal) and the plain log variant. Builders return
// text; thin wrappers print or log it. Nothing here changes the configuration.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/config.h"

namespace tez::config {

// What the report shows, all settled before it is built.
struct ReportFacts {
  Config config;                             // after the overrides and normalizeConfig
  ConfigSources sources;
  std::optional<ConfigLocation> location;    // nothing when no file was read
  std::string logFilePath;                   // the normalised application log path
  std::vector<std::string> overlap;          // overlapExts of the effective record
};

// The value texts of every field in field order (LogFilePath is the
// normalised path).
std::vector<std::string> reportValues(const ReportFacts& facts);
// The fields the report lists, in field order: the fifteen core fields, and
// each administrators' setting that the file or the command line set.
std::vector<std::size_t> shownFields(const ReportFacts& facts);

// The whole console report as one text. `columns` is the terminal width of
// standard output, nothing when it cannot be learned (90 is then assumed).
std::string buildConsoleReport(const ReportFacts& facts, std::optional<int> columns);
// The log variant, one entry per log message, uncoloured; the first two
// are the heading and the file line.
std::vector<std::string> buildLogReport(const ReportFacts& facts);

}  // namespace tez::config
