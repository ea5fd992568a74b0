// SPDX-License-Identifier: Apache-2.0
// The rules' part of the effective-configuration report: one row per rule,
// its position, its patterns and the keys it sets. Empty when there are no
// rules, so a report without them is what it always was.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/rules.h"

namespace tez::config {

// The console table with its heading and a blank line after it; the rows
// wrap to fit `columns` (90 when nothing is known) as the settings table's
// values do. "" without rules.
std::string buildConsoleRulesTable(const std::vector<Rule>& rules, std::optional<int> columns);
// The log variant, one entry per log message, uncoloured and unwrapped;
// none without rules.
std::vector<std::string> buildLogRulesTable(const std::vector<Rule>& rules);

}  // namespace tez::config
