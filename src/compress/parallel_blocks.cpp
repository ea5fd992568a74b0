// SPDX-License-Identifier: Apache-2.0
#include "compress/parallel_blocks.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "base/check.h"

namespace tez::compress {
// Splits a byte stream into fixed-size blocks, compresses them on worker threads and passes them
// to the sink in stream order. The caller's thread fills one slot, moves it into window_, which
// owns it, and queues a plain pointer for the workers. They may finish in any order, but handBack
// takes slots only from the window's front. mutex_ guards queue_, stopping_ and, once workers run,
// the done flags. Calls to write may repeat; finish comes once, at the end.
std::jthread startThread(std::function<void()> work) { return std::jthread(std::move(work)); }

ParallelBlocks::ParallelBlocks(Shape shape, BlockCompressorFactory makeCompressor, ThreadStarter start)
    : shape_(std::move(shape)),
      makeCompressor_(std::move(makeCompressor)),
      start_(std::move(start)),
      maxInFlight_(std::max<std::size_t>(shape_.blocksPerWorker, 1) *
                   static_cast<std::size_t>(std::max(shape_.threads, 1))) {
  filling_ = freshSlot();  // not in the list above: it draws on spare_, declared later
}

ParallelBlocks::~ParallelBlocks() {
  {
    const MutexLock lock(mutex_);
    stopping_ = true;
  }
  workReady_.notifyAll();
  workers_.clear();  // joins: a worker may still hold a slot of the window
}

std::unique_ptr<ParallelBlocks::Slot> ParallelBlocks::freshSlot() {
  std::unique_ptr<Slot> slot;
  if (spare_.empty()) {
    slot = std::make_unique<Slot>();
  } else {
    slot = std::move(spare_.back());
    spare_.pop_back();
  }
  slot->job.input.clear();
  slot->job.input.reserve(shape_.history + shape_.blockSize);
  slot->job.history = 0;
  slot->job.last = false;
  slot->job.offset = 0;
  slot->job.output.clear();
  slot->job.check = 0;
  slot->job.status = {};
  slot->done = false;
  slot->passed = false;
  return slot;
}

void ParallelBlocks::startWorkers() {
  workersStarted_ = true;
  for (int i = 0; i < shape_.threads; ++i) {
    try {
      workers_.push_back(start_([this] { workerLoop(); }));
    } catch (const std::system_error&) {
      break;  // the workers already running do the work, or the caller does
    }
  }
}

void ParallelBlocks::compressWith(std::unique_ptr<BlockCompressor>& compressor, const BlockCompressorFactory& make,
                                  BlockJob& job) {
  if (!compressor) {
    auto made = make();
    if (!made) {
      job.status = std::unexpected(made.error());
      return;
    }
    compressor = std::move(*made);
  }
  // A worker thread must not end the process: running out of memory for a
  // block fails the stream instead.
  try {
    job.status = compressor->compress(job);
  } catch (const std::bad_alloc&) {
    job.status = fail("parallel compression: out of memory for a block");
  }
}

bool ParallelBlocks::passInOrder() {
  if (passing_ || toPass_.empty()) return false;
  passing_ = true;
  while (!toPass_.empty()) {
    Slot* const slot = toPass_.front();
    toPass_.pop_front();
    mutex_.unlock();  // the others compress meanwhile
    shape_.inOrder(slot->job.data());
    mutex_.lock();
    slot->passed = true;
  }
  passing_ = false;
  jobDone_.notifyAll();
  return true;
}

void ParallelBlocks::workerLoop() {
  std::unique_ptr<BlockCompressor> compressor;
  for (;;) {
    Slot* slot = nullptr;
    {
      const MutexLock lock(mutex_);
      for (;;) {
        if (stopping_) return;
        // The pass first: it is the one part of the stream that cannot be
        // spread, and every block waits for it before it is handed back.
        if (passInOrder()) continue;
        if (!queue_.empty()) break;
        workReady_.wait(mutex_);
      }
      slot = queue_.front();
      queue_.pop_front();
    }
    compressWith(compressor, makeCompressor_, slot->job);
    {
      const MutexLock lock(mutex_);
      slot->done = true;
    }
    jobDone_.notifyAll();
  }
}

void ParallelBlocks::submit(std::unique_ptr<Slot> slot) {
  if (!workersStarted_ && !slot->job.last) startWorkers();
  Slot* const submitted = slot.get();
  window_.push_back(std::move(slot));
  TEZ_ASSERT(window_.size() <= maxInFlight_);  // the memory bound of the stream
  const bool pass = static_cast<bool>(shape_.inOrder);
  if (workers_.empty()) {
    compressWith(callerCompressor_, makeCompressor_, submitted->job);
    if (pass) shape_.inOrder(submitted->job.data());
    submitted->done = true;
    submitted->passed = true;
    return;
  }
  {
    const MutexLock lock(mutex_);
    queue_.push_back(submitted);
    if (pass) {
      toPass_.push_back(submitted);
    } else {
      submitted->passed = true;
    }
  }
  // With a pass, an idle worker takes it while another takes the block.
  if (pass) {
    workReady_.notifyAll();
  } else {
    workReady_.notifyOne();
  }
}

Status ParallelBlocks::handBack(const BlockSink& sink, std::size_t keepAtMost) {
  while (!window_.empty()) {
    Slot& front = *window_.front();
    {
      const MutexLock lock(mutex_);
      if (!front.ready()) {
        if (window_.size() <= keepAtMost) return {};
        // The caller, with nothing else to do, takes the pass when no
        // worker has.
        while (!front.ready()) {
          if (!passInOrder()) jobDone_.wait(mutex_);
        }
      }
    }
    Status handed = front.job.status ? sink(front.job) : front.job.status;
    spare_.push_back(std::move(window_.front()));
    window_.pop_front();
    if (!handed) return handed;
  }
  return {};
}

Status ParallelBlocks::write(std::string_view input, const BlockSink& sink) {
  if (finished_) return fail("parallel compression: data after the end of the stream");
  while (!input.empty()) {
    std::string& block = filling_->job.input;
    // The buffer's size includes the history: with history 32, block size 100 and 40 new bytes,
    // room is 32 + 100 - 72 = 60.
    const std::size_t room = filling_->job.history + shape_.blockSize - block.size();
    const std::size_t taken = std::min(room, input.size());
    block.append(input.substr(0, taken));
    input.remove_prefix(taken);
    taken_ += taken;
    // A block filled exactly is submitted at once, so a stream ending on a block's edge leaves an
    // empty last block for finish.
    if (taken < room) break;
    // The next block starts with the end of this one as its history.
    std::unique_ptr<Slot> next = freshSlot();
    const std::string_view data = filling_->job.data();
    const std::size_t history = std::min(shape_.history, data.size());
    next->job.input.append(data.substr(data.size() - history));
    next->job.history = history;
    next->job.offset = taken_;
    submit(std::exchange(filling_, std::move(next)));
    if (Status handed = handBack(sink, maxInFlight_ - 1); !handed) return handed;
  }
  return {};
}

Status ParallelBlocks::finish(const BlockSink& sink) {
  if (finished_) return fail("parallel compression: the stream is already finished");
  finished_ = true;
  filling_->job.last = true;
  submit(std::exchange(filling_, nullptr));
  return handBack(sink, 0);
}

}  // namespace tez::compress
