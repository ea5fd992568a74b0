#include "run/execute.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "base/bounded_queue.h"
#include "base/log.h"
#include "base/path.h"
#include "base/remove.h"
#include "base/text.h"
#include "compress/batch.h"
#include "compress/registry.h"
#include "console/badge.h"
#include "console/color.h"
#include "console/layout.h"
#include "console/output.h"
#include "console/progress.h"
#include "disk/format.h"
#include "platform/files.h"

namespace tez::run {
namespace {

using console::paint;
using std::chrono::nanoseconds;

struct DoneTick {};

std::string ageAndSize(const fileAction& action) {
  return fmt::format("(age: {}, size: {})", disk::formatAge(nanoseconds(action.age)),
                     disk::formatSize(action.size));
}

void reportFailure(const std::string& text, ErrorList& errors) {
  errors.append(text);
  console::report({.badge = console::Badge::error, .style = console::kColorRed, .plain = text});
}

// The planned file, reached through its folder's handle, must still be the
// file the walk saw; a link is removed itself, never its target; a
// "read-only" file gets its write bit back and is tried once more.
Status removePlannedFile(const fileAction& action, FolderOpener& folders, platform::FileSystem& fs) {
  auto folder = folders.open(action.folder);
  if (!folder) return fail(folder.error());
  const platform::Place at(*folder, action.name());
  const auto now = fs.lstat(at);
  if (!now) return fail(Error::fromErrno(action.path, now.error()));
  if (!platform::sameFile(action.seen, *now)) return fail(std::string(kChangedSinceScan));
  if (auto removed = removeOnce(at, fs); !removed) return fail(Error::fromErrno(action.path, removed.error()));
  return {};
}

void deleteFile(const fileAction& action, const ExecutionSettings& settings, ErrorList& errors,
                FolderOpener& folders, platform::FileSystem& fs) {
  const std::string shown = escapeControl(action.path);
  if (auto removed = removePlannedFile(action, folders, fs); !removed) {
    reportFailure(fmt::format("Error deleting {} - {}", shown, removed.error().text()), errors);
    return;
  }
  logMessage(fmt::format("Deleted    {}  {}", shown, ageAndSize(action)));
  if (settings.verbose) {
    console::writeOut(fmt::format("     🗑️  Deleted: {}  {}", shown, ageAndSize(action)) + "\n");
  }
}

// The source of a planned compression, reached through its folder's handle
// and bound to what the walk saw of it.
Result<compress::CompressSource> plannedSource(const fileAction& action, FolderOpener& folders) {
  auto folder = folders.open(action.folder);
  if (!folder) return fail(folder.error());
  return compress::CompressSource(platform::Place(*folder, action.name()), action.path, action.seen);
}

void reportCompression(const fileAction& action, const compress::CompressOutcome& outcome,
                       const ExecutionSettings& settings, ErrorList& errors) {
  if (!outcome.status) {
    reportFailure(fmt::format("Error compressing {} - {}", escapeControl(action.path), outcome.status.error().text()),
                  errors);
    return;
  }
  const std::string shown = escapeControl(action.path);
  logMessage(fmt::format("Compressed {}  {}", shown, ageAndSize(action)));
  if (settings.verbose) {
    console::writeOut(fmt::format("  📦  Compressed: {}  {}", shown, ageAndSize(action)) + "\n");
  }
}

void reportUnexpectedError(const fileAction& action) {
  const std::string line =
      " [✖ Fatal Error]  An unexpected error occurred while processing " + escapeControl(action.path);
  logMessage(line);
  console::writeOut(paint(console::kColorRed, line) + "\n");
}

// The recovery guard: an exception escaping one action's work is contained,
// logged and shown, and the worker goes on.
template <class Work>
void guarded(const fileAction& action, Work&& work) {
  try {
    work();
  } catch (...) {
    reportUnexpectedError(action);
  }
}

// The workers together keep at most this many copies open awaiting their
// sync, so a large pool stays far from the open-file limit.
constexpr std::size_t kOpenCopiesBudget = 256;
// Descriptors kept for everything else: standard streams, the log, the
// rotation, and the folder handles each worker keeps.
constexpr std::uint64_t kReservedDescriptors = 64;

// Copies one worker may hold open awaiting their sync: within the fixed
// budget and within the process's open-file limit, counting the source and
// the copy of each.
std::size_t copiesPerWorker(int workerCount) {
  const auto workers = static_cast<std::uint64_t>(workerCount);
  const std::uint64_t limit = platform::openFileLimit();
  const std::uint64_t spare = limit > kReservedDescriptors ? limit - kReservedDescriptors : 0;
  const std::uint64_t byLimit = spare / (2 * workers + FolderOpener::kKeptOpen * workers);
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(kOpenCopiesBudget / workers, byLimit)));
}

// The actions one worker has taken. A deletion is done at once; a
// compression writes its copy into the worker's batch and ends when the
// batch settles. Every action that ends is reported and ticks the bar.
class WorkerActions {
 public:
  WorkerActions(const ExecutionSettings& settings, ErrorList& errors, BoundedQueue<DoneTick>& done,
                std::size_t copiesPerBatch, platform::FileSystem& fs)
      : settings_(settings),
        errors_(errors),
        done_(done),
        fs_(fs),
        batch_(settings.compressMethod, settings.compressLevel, limitsFor(copiesPerBatch), fs, RemoveRetryPolicy{}),
        folders_(fs) {
    // Room for a full batch up front: adding an action never fails once
    // its copy is in the batch.
    compressing_.reserve(limitsFor(copiesPerBatch).files);
  }

  void take(const fileAction& action) {
    if (action.action == Action::remove) {
      guarded(action, [&] { deleteFile(action, settings_, errors_, folders_, fs_); });
      done_.tryPush(DoneTick{});
      return;
    }
    bool added = false;
    guarded(action, [&] {
      auto source = plannedSource(action, folders_);
      if (!source) {
        reportCompression(action, {"", std::unexpected(source.error())}, settings_, errors_);
        return;
      }
      batch_.add(*source);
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
        guarded(*actions[i], [&] { reportCompression(*actions[i], outcomes[i], settings_, errors_); });
      } else {
        reportUnexpectedError(*actions[i]);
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
  BoundedQueue<DoneTick>& done_;
  platform::FileSystem& fs_;
  compress::CompressionBatch batch_;
  FolderOpener folders_;
  std::vector<const fileAction*> compressing_;  // in the batch's order
};

}  // namespace


ExecutionOutcome executePlan(const ActionPlan& plan, const ExecutionSettings& settings, std::stop_token stop,
                             ErrorList& errors, platform::FileSystem& fs) {
  // The bar draws only when standard output is a terminal; otherwise it
  // passes messages through as plain lines.
  auto bar = std::make_shared<console::ProgressBar>(static_cast<std::int64_t>(plan.size()));
  // Lines printed meanwhile, from any thread, go above the bar.
  std::optional<console::BarOnScreen> onScreen(std::in_place, bar);

  // Both queues hold the whole plan, so neither dispatch nor a tick waits.
  BoundedQueue<const fileAction*> jobQueue(plan.size());
  BoundedQueue<DoneTick> doneQueue(plan.size());

  std::vector<std::jthread> workers;
  const int workerCount = settings.workerCount > 0 ? settings.workerCount : 1;
  const std::size_t copiesPerBatch = copiesPerWorker(workerCount);
  std::atomic<std::size_t> taken{0};
  const auto work = [&] {
    WorkerActions actions(settings, errors, doneQueue, copiesPerBatch, fs);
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
      taken.fetch_add(1, std::memory_order_relaxed);
      actions.take(**job);
      if (actions.full()) actions.settle();
    }
    actions.settle();
  };
  workers.reserve(static_cast<std::size_t>(workerCount));
  for (int i = 0; i < workerCount; ++i) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error& error) {
      // The machine would not start another thread: the run goes on with
      // the workers it has (or, with none, in this thread after dispatch).
      const std::string text =
          fmt::format("Could not start worker {} of {} ({}); going on with {}", i + 1, workerCount, error.what(),
                      std::max<std::size_t>(workers.size(), 1));
      console::report({.badge = console::Badge::warning, .style = console::kOrangeBold, .plain = text});
      break;
    }
  }
  const auto countProgress = [&] {
    for (std::size_t i = 0; i < plan.size(); ++i) {
      if (!doneQueue.pop()) break;  // closed: the rest were never dispatched
      bar->add(1);
    }
    bar->finish();
  };
  // Without a thread of its own the ticks are counted once the work is
  // done; the queue holds them all, so no worker ever waits for it.
  std::jthread progressCounter;
  try {
    progressCounter = std::jthread(countProgress);
  } catch (const std::system_error&) {
  }

  for (const fileAction& action : plan) {
    if (stop.stop_requested()) break;
    jobQueue.tryPush(&action);
  }
  jobQueue.close();
  if (workers.empty()) work();
  for (auto& worker : workers) worker.join();
  doneQueue.close();
  // Joined rather than left running, so the bar never draws over the summary.
  if (progressCounter.joinable()) {
    progressCounter.join();
  } else {
    countProgress();
  }
  bar->finish();
  onScreen.reset();

  console::writeOut(paint(console::kBoldYellow,
                          "\n\n  " + console::repeat("=", 82)) +
                    "\n");
  return ExecutionOutcome{.notTaken = plan.size() - taken.load()};
}

void removeStaleTemporaries(const std::vector<StaleTemporary>& stale, bool test, platform::FileSystem& fs) {
  FolderOpener folders(fs);
  for (const StaleTemporary& temporary : stale) {
    const std::string facts = fmt::format("{}  (left by process {}, {})", escapeControl(temporary.path),
                                          temporary.ownerPid, disk::formatSize(static_cast<std::int64_t>(temporary.seen.size)));
    if (test) {
      logMessage(" [ TEST   ]  Would remove stale temporary file: " + facts);
      console::writeOut(paint(console::kColorCyan, "  🧹  Would remove stale temporary file: ") + facts + "\n");
      continue;
    }
    Status removed = [&]() -> Status {
      auto folder = folders.open(temporary.folder);
      if (!folder) return fail(folder.error());
      const platform::Place at(*folder, std::string(path::baseName(temporary.path)));
      return removeFileRobust(at, temporary.path, fs, RemoveRetryPolicy{.tries = 1}, &temporary.seen);
    }();
    if (removed) {
      logMessage(" [ Info   ]  Removed stale temporary file: " + facts);
      console::writeOut(paint(console::kColorCyan, "  🧹  Removed stale temporary file: ") + facts + "\n");
    } else {
      const std::string text =
          fmt::format("Could not remove stale temporary file {} - {}", escapeControl(temporary.path), removed.error().text());
      console::report({.badge = console::Badge::warning, .style = console::kOrangeBold, .plain = text});
    }
  }
  flushLogQueue();
}

}  // namespace tez::run
