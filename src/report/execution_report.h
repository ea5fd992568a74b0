// SPDX-License-Identifier: Apache-2.0
// The printing of the worker pool: the progress bar, each action's line on
// the console and in the log, a worker that could not be started, and the
// rule that closes the execution.
#pragma once

#include <stop_token>

#include "execute/execute.h"
#include "platform/files.h"

namespace tez::report {

// Runs the plan with the worker pool (executePlan) and prints what it
// tells: failures always, successes in the log and, in verbose mode, on
// the console, all above the progress bar while it runs.
execute::ExecutionOutcome executePlanAndReport(const plan::ActionPlan& plan, const execute::ExecutionSettings& settings,
                                               std::stop_token stop, execute::ErrorList& errors,
                                               platform::FileSystem& fs);

}  // namespace tez::report
