#include "run/execute.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "base/bounded_queue.h"
#include "base/log.h"
#include "base/remove.h"
#include "compress/batch.h"
#include "compress/registry.h"
#include "console/banner.h"
#include "console/color.h"
#include "console/layout.h"
#include "console/output.h"
#include "console/progress.h"
#include "disk/format.h"
#include "disk/usage.h"
#include "platform/files.h"
#include "run/messages.h"

namespace tez::run {
namespace {

using console::paint;
using std::chrono::nanoseconds;

struct DoneTick {};

std::string ageAndSize(const fileAction& action) {
  return fmt::format("(age: {}, size: {})", disk::formatAge(nanoseconds(action.age)),
                     disk::formatSize(action.size));
}

void reportFailure(const std::string& text, ErrorList& errors, console::ProgressBar* bar) {
  errors.append(text);
  logMessage(" [ Error  ]  " + text);
  printAboveProgressBar(paint(console::kColorRed, " [ ✖  Error   ]  ") + text, bar);
}

// A link is removed itself, never its target; a "read-only" file gets its
// write bit back and is tried once more.
Status removePlannedFile(const std::string& path) {
  auto& fs = platform::realFileSystem();
  auto removed = fs.unlink(path);
  if (!removed) {
    if (auto status = fs.lstat(path); status && (status->permissions & 0200) == 0 && removeReadOnly(path)) {
      removed = fs.unlink(path);
    }
  }
  if (!removed) return fail(Error::fromErrno(path, removed.error()));
  return {};
}

void deleteFile(const fileAction& action, const ExecutionSettings& settings, ErrorList& errors,
                console::ProgressBar* bar) {
  if (auto removed = removePlannedFile(action.path); !removed) {
    reportFailure(fmt::format("Error deleting {} - {}", action.path, removed.error().text()), errors, bar);
    return;
  }
  logMessage(fmt::format("Deleted    {}  {}", action.path, ageAndSize(action)));
  if (settings.verbose) {
    printAboveProgressBar(fmt::format("     🗑️  Deleted: {}  {}", action.path, ageAndSize(action)), bar);
  }
}

void reportCompression(const fileAction& action, const compress::CompressOutcome& outcome,
                       const ExecutionSettings& settings, ErrorList& errors, console::ProgressBar* bar) {
  if (!outcome.status) {
    reportFailure(fmt::format("Error compressing {} - {}", action.path, outcome.status.error().text()), errors, bar);
    return;
  }
  logMessage(fmt::format("Compressed {}  {}", action.path, ageAndSize(action)));
  if (settings.verbose) {
    printAboveProgressBar(fmt::format("  📦  Compressed: {}  {}", action.path, ageAndSize(action)), bar);
  }
}

void reportUnexpectedError(const fileAction& action, console::ProgressBar* bar) {
  const std::string line = " [✖ Fatal Error]  An unexpected error occurred while processing " + action.path;
  logMessage(line);
  printAboveProgressBar(paint(console::kColorRed, line), bar);
}

// The recovery guard: an exception escaping one action's work is contained,
// logged and shown, and the worker goes on.
template <class Work>
void guarded(const fileAction& action, console::ProgressBar* bar, Work&& work) {
  try {
    work();
  } catch (...) {
    reportUnexpectedError(action, bar);
  }
}

// The workers together keep at most this many copies open awaiting their
// sync, so a large pool stays far from the open-file limit.
constexpr std::size_t kOpenCopiesBudget = 256;

// The actions one worker has taken. A deletion is done at once; a
// compression writes its copy into the worker's batch and ends when the
// batch settles. Every action that ends is reported and ticks the bar.
class WorkerActions {
 public:
  WorkerActions(const ExecutionSettings& settings, ErrorList& errors, console::ProgressBar* bar,
                BoundedQueue<DoneTick>& done, std::size_t copiesPerBatch)
      : settings_(settings),
        errors_(errors),
        bar_(bar),
        done_(done),
        batch_(settings.compressMethod, settings.compressLevel, limitsFor(copiesPerBatch)) {
    // Room for a full batch up front: adding an action never fails once
    // its copy is in the batch.
    compressing_.reserve(limitsFor(copiesPerBatch).files);
  }

  void take(const fileAction& action) {
    if (action.action == Action::remove) {
      guarded(action, bar_, [&] { deleteFile(action, settings_, errors_, bar_); });
      done_.tryPush(DoneTick{});
      return;
    }
    bool added = false;
    guarded(action, bar_, [&] {
      batch_.add(action.path);
      added = true;
    });
    if (added) {
      compressing_.push_back(&action);
    } else {
      done_.tryPush(DoneTick{});
    }
  }

  bool full() const { return batch_.full(); }

  void settle() {
    if (compressing_.empty()) return;
    const std::vector<const fileAction*> actions = std::exchange(compressing_, {});
    std::vector<compress::CompressOutcome> outcomes;
    try {
      outcomes = batch_.settle();
    } catch (...) {
      outcomes.clear();  // each action of the batch is reported below
    }
    for (std::size_t i = 0; i < actions.size(); ++i) {
      if (i < outcomes.size()) {
        guarded(*actions[i], bar_, [&] { reportCompression(*actions[i], outcomes[i], settings_, errors_, bar_); });
      } else {
        reportUnexpectedError(*actions[i], bar_);
      }
      done_.tryPush(DoneTick{});
    }
  }

 private:
  static compress::CompressionBatch::Limits limitsFor(std::size_t copiesPerBatch) {
    compress::CompressionBatch::Limits limits;
    limits.files = std::min(limits.files, copiesPerBatch);
    return limits;
  }

  const ExecutionSettings& settings_;
  ErrorList& errors_;
  console::ProgressBar* bar_;
  BoundedQueue<DoneTick>& done_;
  compress::CompressionBatch batch_;
  std::vector<const fileAction*> compressing_;  // in the batch's order
};

}  // namespace

void printAboveProgressBar(const std::string& message, console::ProgressBar* bar) {
  if (bar != nullptr) {
    bar->printAbove(message);
  } else {
    console::writeOut(message + "\n");
  }
}

void processAction(const fileAction& action, const ExecutionSettings& settings, ErrorList& errors,
                   console::ProgressBar* bar) {
  guarded(action, bar, [&] {
    if (action.action == Action::remove) {
      deleteFile(action, settings, errors, bar);
      return;
    }
    compress::CompressionBatch one(settings.compressMethod, settings.compressLevel, {.files = 1});
    one.add(action.path);
    reportCompression(action, one.settle().front(), settings, errors, bar);
  });
}

void executePlan(const ActionPlan& plan, const ExecutionSettings& settings, std::stop_token stop,
                 ErrorList& errors) {
  // The bar draws only when standard output is a terminal; otherwise it
  // passes messages through as plain lines.
  auto bar = std::make_unique<console::ProgressBar>(static_cast<std::int64_t>(plan.size()));

  // Both queues hold the whole plan, so neither dispatch nor a tick waits.
  BoundedQueue<const fileAction*> jobQueue(plan.size());
  BoundedQueue<DoneTick> doneQueue(plan.size());

  std::vector<std::jthread> workers;
  const int workerCount = settings.workerCount > 0 ? settings.workerCount : 1;
  const std::size_t copiesPerBatch =
      std::max<std::size_t>(kOpenCopiesBudget / static_cast<std::size_t>(workerCount), 1);
  workers.reserve(static_cast<std::size_t>(workerCount));
  for (int i = 0; i < workerCount; ++i) {
    workers.emplace_back([&] {
      WorkerActions actions(settings, errors, bar.get(), doneQueue, copiesPerBatch);
      // A stop request ends the worker at its next wait; a record popped
      // after the request counts as not taken. Taken actions always end:
      // the batch settles before the worker waits for more or leaves.
      while (!stop.stop_requested()) {
        auto job = jobQueue.tryPop();
        if (!job) {
          actions.settle();
          job = jobQueue.pop();
        }
        if (!job || stop.stop_requested()) break;
        actions.take(**job);
        if (actions.full()) actions.settle();
      }
      actions.settle();
    });
  }
  std::jthread progressCounter([&] {
    for (std::size_t i = 0; i < plan.size(); ++i) {
      if (!doneQueue.pop()) break;  // closed: the rest were never dispatched
      bar->add(1);
    }
    bar->finish();
  });

  for (const fileAction& action : plan) {
    if (stop.stop_requested()) break;
    jobQueue.tryPush(&action);
  }
  jobQueue.close();
  for (auto& worker : workers) worker.join();
  doneQueue.close();
  // Joined rather than left running, so the bar never draws over the summary.
  progressCounter.join();
  bar->finish();

  console::writeOut(paint(console::kBoldYellow,
                          "\n\n  " + console::repeat("=", 82)) +
                    "\n");
}

bool printSummaryAndClosingReport(std::size_t errorCount, const ClosingReport& report) {
  flushLogQueue();
  if (errorCount > 0) {
    logMessage(fmt::format("\n [ Summary]  {} errors occurred\n", errorCount));
    console::writeOut(paint(console::kColorRed, fmt::format("\n [ ✖  Summary ]  {} errors occurred", errorCount)) +
                      "\n");
  } else {
    logMessage("\n [ Summary]  No compression/deletion errors occurred.\n");
    console::writeOut(paint(console::kColorGreen, "\n [ ✔  Summary ]  No compression/deletion errors occurred.") +
                      "\n");
  }
  flushLogQueue();
  console::writeOut(seeDetailedLogLine(report.logFilePath) + "\n");

  auto usage = disk::getDiskUsage(report.logsDir);
  if (!usage) {
    reportDiskUsageError(usage.error());
    return false;
  }
  const std::string table = disk::formatDiskUsageTable(*usage);
  disk::checkHighDiskUsage(*usage);
  console::writeOut(paint(console::kBoldGreen,
                          fmt::format(" 📁 [ {} ] details:", report.logsDir)) +
                    "\n" + paint(console::kColorBold, table) + console::creditBlock() + "\n");
  flushLogQueue();

  std::string finalBlock = fmt::format(
      "\n                    Tez Log Rotation Utility completed\n                    Version: {}\n"
      "                         ",
      console::kVersionText);
  finalBlock += report.modeLabel;
  finalBlock += "\n\n";
  finalBlock += fmt::format(" Disk Usage Summary for ( {} ): {} of {} -> ({}) used\n", usage->Path, usage->Used,
                            usage->Size, usage->UsagePercent);
  finalBlock += "\n\n";
  finalBlock += " ( " + report.logsDir + " ) details: \n";
  finalBlock += table;
  finalBlock += console::creditBlock();
  finalBlock += report.runEndMarker;
  logMessage(finalBlock);
  flushLogQueue();
  return true;
}

}  // namespace tez::run
