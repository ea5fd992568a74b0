// SPDX-License-Identifier: Apache-2.0
#include "execute/execute.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <deque>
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
#include "execute/deletion_batch.h"
#include "execute/open_writers.h"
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

void reportFailure(ActionFailure failure, ErrorList& errors) {
  console::report({.badge = console::Badge::error, .style = console::kColorRed, .plain = failure.text});
  errors.append(std::move(failure));
}

void reportDeletion(const fileAction& action, const Status& removed, const ExecutionSettings& settings,
                    ErrorList& errors) {
  const std::string shown = escapeControl(action.path);
  if (!removed) {
    reportFailure({action.path, removed.error().text(), fmt::format("Error deleting {} - {}", shown, removed.error().text())},
                  errors);
    return;
  }
  logMessage(fmt::format("Deleted    {}  {}", shown, ageAndSize(action)));
  if (settings.verbose) {
    console::writeOut(fmt::format("     🗑️  Deleted: {}  {}", shown, ageAndSize(action)) + "\n");
  }
}

// The source of a planned compression, reached through its folder's handle
// and bound to what the walk saw of it.
Result<compress::CompressSource> plannedSource(const fileAction& action, FolderOpener& folders,
                                               const OpenForWriting& openForWriting) {
  auto folder = folders.open(action.folder);
  if (!folder) return fail(folder.error());
  compress::CompressSource source(platform::Place(*folder, action.name()), action.path, action.seen);
  source.openForWriting = openForWriting;
  return source;
}

void reportCompression(const fileAction& action, const compress::CompressOutcome& outcome,
                       const ExecutionSettings& settings, ErrorList& errors) {
  if (!outcome.status) {
    const std::string cause = outcome.status.error().text();
    reportFailure({action.path, cause, fmt::format("Error compressing {} - {}", escapeControl(action.path), cause)},
                  errors);
    return;
  }
  const std::string shown = escapeControl(action.path);
  logMessage(fmt::format("Compressed {}  {}", shown, ageAndSize(action)));
  if (settings.verbose) {
    console::writeOut(fmt::format("  📦  Compressed: {}  {}", shown, ageAndSize(action)) + "\n");
  }
}

// A fault that escaped an action's work: the line names the file and keeps
// the fault's own text, and the action counts as failed, so neither the
// summary nor the report takes it for done.
void reportUnexpectedError(const fileAction& action, const std::string& cause, ErrorList& errors) {
  const std::string line = fmt::format(" [✖ Fatal Error]  An unexpected error occurred while processing {}: {}",
                                       escapeControl(action.path), cause);
  logMessage(line);
  console::writeOut(paint(console::kColorRed, line) + "\n");
  errors.append({action.path, "unexpected error: " + cause, line});
}

// Runs one action's work; an exception escaping it is contained (the
// recovery guard) and its text returned, and the worker goes on.
template <class Work>
std::optional<std::string> guarded(Work&& work) {
  try {
    work();
    return std::nullopt;
  } catch (const std::exception& error) {
    return std::string(error.what());
  } catch (...) {
    return std::string("an exception of unknown type");
  }
}

// Descriptors kept for everything else: standard streams, the log, the
// rotation, and the folder handles each worker keeps.
constexpr std::uint64_t kReservedDescriptors = 64;

// The folders whose handles each of one worker's two batches may hold: a
// waiting copy or deletion keeps its folder's handle (not a descriptor of
// its own), so this bounds the descriptors of the batches within the
// process's open-file limit.
std::size_t foldersPerBatch(int workerCount) {
  const auto workers = 2 * static_cast<std::uint64_t>(workerCount);
  const std::uint64_t limit = platform::openFileLimit();
  const std::uint64_t spare = limit > kReservedDescriptors ? limit - kReservedDescriptors : 0;
  const std::uint64_t byLimit = spare / workers > FolderOpener::kKeptOpen ? spare / workers - FolderOpener::kKeptOpen : 1;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(byLimit, 1, compress::CompressionBatch::Limits{}.folders));
}

// What the workers share to decide how many threads one big file gets:
// when no action waits and the other workers are idle, a big file is
// compressed by as many threads as there are workers.
struct PoolLoad {
  int workers = 1;
  std::atomic<int> busy{0};  // workers inside an action
};

// Files this big are worth compressing on several threads.
constexpr std::int64_t kBigFileBytes = 8LL * 1024 * 1024;

// The actions one worker has taken. A compression writes its copy into the
// worker's compression batch, a deletion waits in its deletion batch, and
// both end when the batches settle. Every action is reported, and ticks
// the bar, once every action taken before it by this worker has been: a
// worker's lines (on the console and in the log) keep the order it took
// its actions in, which with one worker is the plan's.
class WorkerActions {
 public:
  WorkerActions(const ExecutionSettings& settings, ErrorList& errors, BoundedQueue<DoneTick>& done,
                std::size_t foldersPerBatch, int workerCount, platform::FileSystem& fs, OpenWriters& writers)
      : settings_(settings),
        openForWriting_([&writers](const platform::FileStatus& file) { return writers.holds(file); }),
        linesBetweenDrains_(std::max<std::size_t>(1, kWorkerLogLinesInFlight / static_cast<std::size_t>(workerCount))),
        errors_(errors),
        done_(done),
        batch_(settings.compressMethod, settings.compressLevel, limitsFor(foldersPerBatch), fs, RemoveRetryPolicy{}),
        folders_(fs),
        deletions_(folders_, fs, foldersPerBatch, openForWriting_) {}

  void take(const fileAction& action, int threads) {
    Pending& pending = pending_.emplace_back(Pending{.action = &action, .deleted = {}, .compressed = {}, .unexpected = {}});
    pending.unexpected = guarded([&] {
      if (action.action == Action::remove) {
        deletions_.add(action);
        return;
      }
      auto source = plannedSource(action, folders_, openForWriting_);
      if (!source) {
        pending.compressed = compress::CompressOutcome{"", std::unexpected(source.error())};
        return;
      }
      batch_.add(*source, threads);
    });
    if (!pending.done()) ++waiting_;
    reportReady();
  }

  bool full() const { return batch_.full() || deletions_.full(); }

  void settle() {
    if (waiting_ == 0) return;
    // Each action of a batch that throws is reported as unexpected.
    std::vector<compress::CompressOutcome> compressed;
    const std::optional<std::string> compressFault = guarded([&] { compressed = batch_.settle(); });
    if (compressFault) compressed.clear();
    std::vector<Status> deleted;
    const std::optional<std::string> deleteFault = guarded([&] { deleted = deletions_.settle(); });
    if (deleteFault) deleted.clear();
    std::size_t nextCompressed = 0;
    std::size_t nextDeleted = 0;
    for (Pending& pending : pending_) {
      if (pending.done()) continue;
      if (pending.action->action == Action::remove) {
        if (nextDeleted < deleted.size()) {
          pending.deleted = std::move(deleted[nextDeleted++]);
        } else {
          pending.unexpected = deleteFault.value_or("the deletion batch gave no outcome");
        }
      } else if (nextCompressed < compressed.size()) {
        pending.compressed = std::move(compressed[nextCompressed++]);
      } else {
        pending.unexpected = compressFault.value_or("the compression batch gave no outcome");
      }
    }
    waiting_ = 0;
    reportReady();
  }

 private:
  struct Pending {
    const fileAction* action;
    std::optional<Status> deleted;                     // a deletion, once its batch settled
    std::optional<compress::CompressOutcome> compressed;  // a compression, once its batch settled
    std::optional<std::string> unexpected;             // the fault that escaped its work
    bool done() const { return unexpected || deleted || compressed; }
  };

  // Reports the actions at the front that have ended.
  void reportReady() {
    std::size_t reported = 0;
    for (; reported < pending_.size() && pending_[reported].done(); ++reported) {
      const Pending& pending = pending_[reported];
      std::optional<std::string> fault = pending.unexpected;
      if (!fault) {
        fault = guarded([&] {
          if (pending.deleted) reportDeletion(*pending.action, *pending.deleted, settings_, errors_);
          if (pending.compressed) reportCompression(*pending.action, *pending.compressed, settings_, errors_);
        });
      }
      if (fault) reportUnexpectedError(*pending.action, *fault, errors_);
      done_.tryPush(DoneTick{});
      // A settled batch reports many lines at once; the log's queue never
      // waits, so the workers let it drain before they could fill it.
      if (++linesSinceDrain_ == linesBetweenDrains_) {
        flushLogQueue();
        linesSinceDrain_ = 0;
      }
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(reported));
  }

  static compress::CompressionBatch::Limits limitsFor(std::size_t foldersPerBatch) {
    compress::CompressionBatch::Limits limits;
    limits.folders = std::min(limits.folders, foldersPerBatch);
    return limits;
  }

  const ExecutionSettings& settings_;
  const OpenForWriting openForWriting_;
  const std::size_t linesBetweenDrains_;
  std::size_t linesSinceDrain_ = 0;
  ErrorList& errors_;
  BoundedQueue<DoneTick>& done_;
  compress::CompressionBatch batch_;
  FolderOpener folders_;
  DeletionBatch deletions_;
  std::deque<Pending> pending_;  // taken, in order, not yet reported
  std::size_t waiting_ = 0;      // of them, actions waiting for a batch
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
  const std::size_t folderBudget = foldersPerBatch(workerCount);
  std::atomic<std::size_t> taken{0};
  PoolLoad load{.workers = workerCount};
  OpenWriters writers(fs);
  // Threads for one action: a big file taken when nothing else waits gets
  // the workers that are idle besides its own.
  const auto threadsFor = [&](const fileAction& action) {
    if (action.action != Action::compress || action.size < kBigFileBytes || !jobQueue.empty()) return 1;
    return std::max(1, load.workers - load.busy.load(std::memory_order_relaxed) + 1);
  };
  const auto work = [&] {
    WorkerActions actions(settings, errors, doneQueue, folderBudget, workerCount, fs, writers);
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
      load.busy.fetch_add(1, std::memory_order_relaxed);
      actions.take(**job, threadsFor(**job));
      load.busy.fetch_sub(1, std::memory_order_relaxed);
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

}  // namespace tez::run
