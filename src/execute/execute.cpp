// SPDX-License-Identifier: Apache-2.0
#include "execute/execute.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <optional>
#include <system_error>
#include <thread>

#include "base/bounded_queue.h"
#include "base/log.h"
#include "compress/batch.h"
#include "execute/deletion_batch.h"
#include "execute/open_writers.h"
#include "platform/files.h"

namespace tez::execute {
namespace {

// Actions a worker has just told the end of. A settled batch ends hundreds
// at once: one tick for them all spares the counting thread a wake-up per
// file, which two workers otherwise pay for in contention on its queue.
struct DoneTick {
  std::size_t count = 1;
};

// The source of a planned compression, reached through its folder's handle
// and bound to what the walk saw of it.
Result<compress::CompressSource> plannedSource(const plan::fileAction& action, plan::FolderOpener& folders,
                                               const OpenForWriting& openForWriting) {
  auto folder = folders.open(action.folder);
  if (!folder) return fail(folder.error());
  compress::CompressSource source(platform::Place(*folder, action.name()), action.path(), action.seen);
  source.openForWriting = openForWriting;
  return source;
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
  const std::uint64_t byLimit =
      spare / workers > plan::FolderOpener::kKeptOpen ? spare / workers - plan::FolderOpener::kKeptOpen : 1;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(byLimit, 1, compress::CompressionBatch::Limits{}.folders));
}

// What the workers share to decide how many threads one big file gets:
// when no action waits and the other workers are idle, a big file is
// compressed by as many threads as there are workers.
struct PoolLoad {
  int workers = 1;
  std::atomic<int> busy{0};  // workers inside an action
};

// A compression batch grows up to this many files where its syncs are
// slow (each waiting copy keeps a slot of the list of temporaries, 4 KiB
// once touched); a deletion batch settles on its own, needing no sync.
constexpr std::size_t kMostFilesPerBatch = 1024;

// Files this big are worth compressing on several threads.
constexpr std::int64_t kBigFileBytes = 8LL * 1024 * 1024;

// The actions one worker has taken. A compression writes its copy into the
// worker's compression batch, a deletion waits in its deletion batch, and
// both end when the batches settle. Every action's end is told, and
// counted, once every action taken before it by this worker has been: a
// worker's events keep the order it took its actions in, which with one
// worker is the plan's.
class WorkerActions {
 public:
  WorkerActions(const ExecutionSettings& settings, ErrorList& errors, ExecutionObserver& observer,
                BoundedQueue<DoneTick>& done, std::size_t foldersPerBatch, int workerCount, platform::FileSystem& fs,
                OpenWriters& writers)
      : settings_(settings),
        openForWriting_([&writers](const platform::FileStatus& file) { return writers.holds(file); }),
        linesBetweenDrains_(std::max<std::size_t>(1, kWorkerLogLinesInFlight / static_cast<std::size_t>(workerCount))),
        errors_(errors),
        observer_(observer),
        done_(done),
        batch_(settings.compressMethod, settings.compressLevel, limitsFor(foldersPerBatch), fs, RemoveRetryPolicy{}),
        folders_(fs),
        deletions_(folders_, fs, foldersPerBatch, openForWriting_) {}

  void take(const plan::fileAction& action, int threads) {
    Pending& pending = pending_.emplace_back(Pending{.action = &action, .deleted = {}, .compressed = {}, .unexpected = {}});
    pending.unexpected = guarded([&] {
      if (action.action == plan::Action::remove) {
        deletions_.add(action);
        return;
      }
      auto source = plannedSource(action, folders_, openForWriting_);
      if (!source) {
        pending.compressed = compress::CompressOutcome{"", std::unexpected(source.error())};
        return;
      }
      if (action.rule() == 0) {
        batch_.add(*source, threads);
      } else {
        const Codec codec = settings_.codecFor(action.rule());
        batch_.add(*source, threads, codec.method, codec.level);
      }
    });
    if (!pending.done()) ++waiting_;
    reportReady();
  }

  bool full() const { return batch_.full() || deletions_.full(); }

  // A full compression batch settles with the deletions waiting; a full
  // deletion batch alone, while the copies gather on.
  void settleWhatIsFull() {
    if (batch_.full()) {
      settle();
    } else if (deletions_.full()) {
      settleDeletions();
    }
  }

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
      if (pending.action->action == plan::Action::remove) {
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

  void settleDeletions() {
    std::vector<Status> deleted;
    const std::optional<std::string> fault = guarded([&] { deleted = deletions_.settle(); });
    if (fault) deleted.clear();
    std::size_t next = 0;
    for (Pending& pending : pending_) {
      if (pending.done() || pending.action->action != plan::Action::remove) continue;
      if (next < deleted.size()) {
        pending.deleted = std::move(deleted[next++]);
      } else {
        pending.unexpected = fault.value_or("the deletion batch gave no outcome");
      }
      --waiting_;
    }
    reportReady();
  }

 private:
  struct Pending {
    const plan::fileAction* action;
    std::optional<Status> deleted;                     // a deletion, once its batch settled
    std::optional<compress::CompressOutcome> compressed;  // a compression, once its batch settled
    std::optional<std::string> unexpected;             // the fault that escaped its work
    bool done() const { return unexpected || deleted || compressed; }
  };

  // Reports the actions at the front that have ended.
  void reportReady() {
    std::size_t reported = 0;
    std::size_t ticked = 0;
    const auto tickUpTo = [&](std::size_t upTo) {
      if (upTo > ticked) done_.tryPush(DoneTick{.count = upTo - ticked});
      ticked = upTo;
    };
    for (; reported < pending_.size() && pending_[reported].done(); ++reported) {
      const Pending& pending = pending_[reported];
      const plan::fileAction& action = *pending.action;
      std::optional<std::string> fault = pending.unexpected;
      bool recorded = false;
      if (!fault) {
        const Error* error = nullptr;
        if (pending.deleted && !*pending.deleted) error = &pending.deleted->error();
        if (pending.compressed && !pending.compressed->status) error = &pending.compressed->status.error();
        const std::string cause = error ? error->text() : std::string();
        if (error) errors_.append({action.path(), cause});
        recorded = error != nullptr;
        fault = guarded([&] {
          observer_.actionEnded({.action = action,
                                 .kind = error ? ActionEndKind::failed : ActionEndKind::done,
                                 .cause = cause});
        });
      }
      if (fault) {
        // The action counts as failed (once), so neither the summary nor
        // the report takes it for done.
        if (!recorded) errors_.append({action.path(), "unexpected error: " + *fault});
        observer_.actionEnded({.action = action, .kind = ActionEndKind::unexpected, .cause = *fault});
      }
      // A settled batch reports many lines at once; the log's queue never
      // waits, so the workers let it drain before they could fill it.
      if (++linesSinceDrain_ == linesBetweenDrains_) {
        tickUpTo(reported + 1);
        flushLogQueue();
        linesSinceDrain_ = 0;
      }
    }
    tickUpTo(reported);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(reported));
  }

  static compress::CompressionBatch::Limits limitsFor(std::size_t foldersPerBatch) {
    compress::CompressionBatch::Limits limits;
    limits.folders = std::min(limits.folders, foldersPerBatch);
    limits.mostFiles = kMostFilesPerBatch;
    return limits;
  }

  const ExecutionSettings& settings_;
  const OpenForWriting openForWriting_;
  const std::size_t linesBetweenDrains_;
  std::size_t linesSinceDrain_ = 0;
  ErrorList& errors_;
  ExecutionObserver& observer_;
  BoundedQueue<DoneTick>& done_;
  compress::CompressionBatch batch_;
  plan::FolderOpener folders_;
  DeletionBatch deletions_;
  std::deque<Pending> pending_;  // taken, in order, not yet reported
  std::size_t waiting_ = 0;      // of them, actions waiting for a batch
};

// What the pool's threads share for one execution.
struct Pool {
  const plan::ActionPlan& plan;
  const ExecutionSettings& settings;
  std::stop_token stop;
  ErrorList& errors;
  ExecutionObserver& observer;
  platform::FileSystem& fs;
  int workerCount;
  std::size_t folderBudget;
  // Both queues hold the whole plan, so neither dispatch nor a tick waits.
  BoundedQueue<const plan::fileAction*> jobs;
  BoundedQueue<DoneTick> ended;
  std::atomic<std::size_t> taken{0};
  PoolLoad load;
  OpenWriters writers;

  Pool(const plan::ActionPlan& plan, const ExecutionSettings& settings, std::stop_token stop, ErrorList& errors,
       ExecutionObserver& observer, platform::FileSystem& fs)
      : plan(plan),
        settings(settings),
        stop(std::move(stop)),
        errors(errors),
        observer(observer),
        fs(fs),
        workerCount(settings.workerCount > 0 ? settings.workerCount : 1),
        folderBudget(foldersPerBatch(workerCount)),
        jobs(plan.size()),
        ended(plan.size()),
        load{.workers = workerCount},
        writers(fs) {}

  // Threads for one action: a big file taken when nothing else waits gets
  // the workers that are idle besides its own.
  int threadsFor(const plan::fileAction& action) const {
    if (action.action != plan::Action::compress || action.size() < kBigFileBytes || !jobs.empty()) return 1;
    return std::max(1, load.workers - load.busy.load(std::memory_order_relaxed) + 1);
  }

  // One worker's loop. A stop request ends the worker at its next wait; a
  // record popped after the request counts as not taken. Taken actions
  // always end: the batch settles before the worker waits for more or
  // leaves.
  void work() {
    WorkerActions actions(settings, errors, observer, ended, folderBudget, workerCount, fs, writers);
    while (!stop.stop_requested()) {
      auto job = jobs.tryPop();
      if (!job) {
        actions.settle();
        job = jobs.pop();
      }
      if (!job || stop.stop_requested()) break;
      taken.fetch_add(1, std::memory_order_relaxed);
      load.busy.fetch_add(1, std::memory_order_relaxed);
      actions.take(**job, threadsFor(**job));
      load.busy.fetch_sub(1, std::memory_order_relaxed);
      if (actions.full()) actions.settleWhatIsFull();
    }
    actions.settle();
  }

  // As many workers as the machine starts, up to the count asked for.
  std::vector<std::jthread> startWorkers() {
    std::vector<std::jthread> workers;
    workers.reserve(static_cast<std::size_t>(workerCount));
    for (int i = 0; i < workerCount; ++i) {
      try {
        workers.emplace_back([this] { work(); });
      } catch (const std::system_error& error) {
        // The machine would not start another thread: the run goes on with
        // the workers it has (or, with none, in this thread after dispatch).
        observer.workerNotStarted(i + 1, workerCount, error.what(), std::max<std::size_t>(workers.size(), 1));
        break;
      }
    }
    return workers;
  }

  // Tells each ended action until every one has ended or the queue closes
  // on those never dispatched.
  void countEnded() {
    for (std::size_t counted = 0; counted < plan.size();) {
      const auto tick = ended.pop();
      if (!tick) break;
      for (std::size_t i = 0; i < tick->count; ++i) observer.progressed();
      counted += tick->count;
    }
  }

  void dispatch() {
    for (const plan::fileAction& action : plan) {
      if (stop.stop_requested()) break;
      jobs.tryPush(&action);
    }
    jobs.close();
  }
};

}  // namespace

ExecutionOutcome executePlan(const plan::ActionPlan& plan, const ExecutionSettings& settings, std::stop_token stop,
                             ErrorList& errors, ExecutionObserver& observer, platform::FileSystem& fs) {
  Pool pool(plan, settings, std::move(stop), errors, observer, fs);
  observer.started(plan.size());
  std::vector<std::jthread> workers = pool.startWorkers();
  // Without a thread of its own the ended actions are counted once the
  // work is done; the queue holds them all, so no worker ever waits for it.
  std::jthread counter;
  try {
    counter = std::jthread([&pool] { pool.countEnded(); });
  } catch (const std::system_error&) {
  }

  pool.dispatch();
  if (workers.empty()) pool.work();
  for (auto& worker : workers) worker.join();
  pool.ended.close();
  // Joined before the observer hears the end, so nothing is told after it.
  if (counter.joinable()) {
    counter.join();
  } else {
    pool.countEnded();
  }
  observer.finished();
  return ExecutionOutcome{.notTaken = plan.size() - pool.taken.load()};
}

}  // namespace tez::execute
