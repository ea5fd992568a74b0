// SPDX-License-Identifier: Apache-2.0
// The hidden temporary files of compressed copies that killed runs left
// (their process is gone), judged like any other file before anything is
// done to them: never touched when an exclusion matches them, acted on only
// while each is the file the walk saw. A complete copy whose source is gone
// is published under its output name when that name is free; a temporary
// whose source is still there is removed; any other is left in place and
// reported, never removed.
#pragma once

#include <string>
#include <vector>

#include "plan/exclusions.h"
#include "plan/scan.h"
#include "platform/files.h"

namespace tez::execute {

// What becomes of one stale temporary file.
enum class StaleFate {
  remove,          // its source is still there: the copy is not needed
  recover,         // complete, its source gone, its output name free
  outputTaken,     // complete, its source gone, its output name taken
  incomplete,      // not a complete copy (or its names cannot be told) and its source is gone
  changed,         // no longer the file the walk saw
  nameCut,         // its name was cut to fit: its source and output cannot be told
};

// The output name a temporary's name was made for (".<output>.<pid>.<random>.tmp"),
// or nothing when it cannot be told (its base was cut to fit, the cut
// marked after the process id).
std::optional<std::string> outputNameOfTemporary(std::string_view temporaryName);

// Judges each stale temporary and, unless in test mode, acts on it, saying
// what it did (or would do) on the console and in the log.
void settleStaleTemporaries(const std::vector<plan::StaleTemporary>& stale, const plan::Exclusions& exclusions,
                            const std::string& logsDir, bool test, platform::FileSystem& fs);

}  // namespace tez::execute
