// SPDX-License-Identifier: Apache-2.0
// Execution of the action plan by a pool of worker threads. The pool prints
// nothing: it tells an ExecutionObserver what happens, and report/
// (`executePlanAndReport`) turns that into the progress bar and the lines.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "plan/scan.h"

namespace tez::execute {

// One failed action: the file and the cause.
struct ActionFailure {
  std::string path;
  std::string cause;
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

// A compression method (normalised) and its level.
struct Codec {
  std::string method;
  std::int64_t level = 0;
};

struct ExecutionSettings {
  std::string compressMethod;  // normalised
  std::int64_t compressLevel = 0;
  int workerCount = 1;
  bool verbose = false;
  // Each rule's codec ([position - 1]): the rule's method and level over
  // the two above. A file no rule decided is compressed with those.
  std::vector<Codec> ruleCodecs = {};

  // The codec that compresses a file the rule at `position` decided (0: none).
  Codec codecFor(std::uint16_t position) const {
    if (position == 0 || position > ruleCodecs.size()) return {compressMethod, compressLevel};
    return ruleCodecs[position - 1];
  }
};

// How one action ended.
enum class ActionEndKind {
  done,        // it took effect
  failed,      // it failed with `cause`
  unexpected,  // a fault escaped its work; `cause` is the fault's own text
};
struct ActionEnd {
  const plan::fileAction& action;
  ActionEndKind kind = ActionEndKind::done;
  std::string_view cause;  // empty when done
};

// What the pool tells while it runs. `actionEnded` comes from the worker
// threads, each worker's in the order it took its actions (with one worker,
// the plan's); `progressed` from the thread that counts ended actions; the
// others from the thread that called executePlan.
class ExecutionObserver {
 public:
  virtual ~ExecutionObserver() = default;
  // Before any action is dispatched.
  virtual void started(std::size_t planned) = 0;
  // The machine would not start worker `index` (from 1) of `count`; the
  // run goes on with `goingOnWith` workers.
  virtual void workerNotStarted(int index, int count, std::string_view cause, std::size_t goingOnWith) = 0;
  virtual void actionEnded(const ActionEnd& end) = 0;
  // One more action ended (after its actionEnded).
  virtual void progressed() = 0;
  // Every worker has ended and every ended action was counted.
  virtual void finished() = 0;
};

// Runs the plan with the worker pool; returns when every worker has ended.
// Dispatch stops at the stop request; actions already taken finish. A
// worker thread that cannot be started leaves the run going with the
// workers it has.
struct ExecutionOutcome {
  std::size_t notTaken = 0;  // planned actions never started (a stop)
};
// Every file is reached through `fs`; every failure is appended to `errors`
// before `observer` hears of it.
ExecutionOutcome executePlan(const plan::ActionPlan& plan, const ExecutionSettings& settings, std::stop_token stop,
                             ErrorList& errors, ExecutionObserver& observer, platform::FileSystem& fs);

}  // namespace tez::execute
