#include "run/execute.h"

#include <fmt/format.h>

#include <memory>
#include <thread>

#include "base/bounded_queue.h"
#include "base/log.h"
#include "base/remove.h"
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

void carryOut(const fileAction& action, const ExecutionSettings& settings, ErrorList& errors,
              console::ProgressBar* bar) {
  if (action.action == Action::remove) {
    if (auto removed = removePlannedFile(action.path); !removed) {
      reportFailure(fmt::format("Error deleting {} - {}", action.path, removed.error().text()), errors, bar);
      return;
    }
    logMessage(fmt::format("Deleted    {}  {}", action.path, ageAndSize(action)));
    if (settings.verbose) {
      printAboveProgressBar(fmt::format("     🗑️  Deleted: {}  {}", action.path, ageAndSize(action)), bar);
    }
    return;
  }
  auto outcome = compress::CompressFileWithAlgorithm(action.path, settings.compressMethod, settings.compressLevel);
  if (!outcome.status) {
    reportFailure(fmt::format("Error compressing {} - {}", action.path, outcome.status.error().text()), errors, bar);
    return;
  }
  logMessage(fmt::format("Compressed {}  {}", action.path, ageAndSize(action)));
  if (settings.verbose) {
    printAboveProgressBar(fmt::format("  📦  Compressed: {}  {}", action.path, ageAndSize(action)), bar);
  }
}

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
  // The guard keeps one faulty action from ending the run or the worker.
  try {
    carryOut(action, settings, errors, bar);
  } catch (...) {
    const std::string line = " [✖ Fatal Error]  An unexpected error occurred while processing " + action.path;
    logMessage(line);
    printAboveProgressBar(paint(console::kColorRed, line), bar);
  }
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
  workers.reserve(static_cast<std::size_t>(workerCount));
  for (int i = 0; i < workerCount; ++i) {
    workers.emplace_back([&] {
      // A stop request ends the worker at its next wait; a record popped
      // after the request counts as not taken.
      while (!stop.stop_requested()) {
        auto job = jobQueue.pop();
        if (!job || stop.stop_requested()) break;
        processAction(**job, settings, errors, bar.get());
        doneQueue.tryPush(DoneTick{});
      }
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
