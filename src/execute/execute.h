// SPDX-License-Identifier: Apache-2.0
// Execution of the action plan by a pool of worker threads under a progress
// bar, and the summary and closing report that end every rotation run.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "config/config.h"
#include "console/progress.h"
#include "plan/scan.h"

namespace tez::run {

// One failed action: the file, the cause, and the line the console showed.
struct ActionFailure {
  std::string path;
  std::string cause;
  std::string text;
};

// The failed actions, appended by the workers under the lock and read by
// the main sequence only after every worker has ended.
class ErrorList {
 public:
  void append(ActionFailure failure) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    failures_.push_back(std::move(failure));
  }
  std::size_t size() const EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    return failures_.size();
  }
  // A copy, in the order the failures were reported.
  std::vector<ActionFailure> entries() const EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    return failures_;
  }

 private:
  mutable Mutex mutex_;
  std::vector<ActionFailure> failures_ GUARDED_BY(mutex_);
};

struct ExecutionSettings {
  std::string compressMethod;  // normalised
  std::int64_t compressLevel = 0;
  int workerCount = 1;
  bool verbose = false;
};


// Runs the plan with the worker pool; returns when every worker has ended.
// Dispatch stops at the stop request; actions already taken finish. A
// worker thread that cannot be started leaves the run going with the
// workers it has, with a warning.
struct ExecutionOutcome {
  std::size_t notTaken = 0;  // planned actions never started (a stop)
};
// Every file is reached through `fs`.
ExecutionOutcome executePlan(const ActionPlan& plan, const ExecutionSettings& settings, std::stop_token stop,
                             ErrorList& errors, platform::FileSystem& fs);

}  // namespace tez::run
