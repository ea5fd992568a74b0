// SPDX-License-Identifier: Apache-2.0
// Compresses one stream as a row of blocks on several threads and hands the
// compressed blocks back in input order on the caller's thread, so the
// caller alone reads the source and writes the copy. A pass that must see
// the stream in order (a checksum that cannot be joined from parts) runs on
// the workers too, one block after the other, so it does not hold up the
// caller. Only a fixed window of blocks is ever in memory, whatever the
// size of the file. Knows nothing of any one method: the method's
// BlockCompressor does the work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace tez::compress {

// One block of the stream and what a worker made of it.
struct BlockJob {
  // `history` bytes of the stream just before the block (to prime the
  // encoder's window), then the block itself.
  std::string input;
  std::size_t history = 0;
  bool last = false;  // the stream ends with this block (it may be empty)
  std::uint64_t offset = 0;  // where the block starts in the stream
  std::string output;      // the block as it goes into the copy
  std::uint32_t check = 0;  // the method's own value over the block (gzip: its CRC-32)
  Status status;

  std::string_view data() const { return std::string_view(input).substr(history); }
};

// Compresses blocks for one thread at a time; each worker makes its own.
class BlockCompressor {
 public:
  virtual ~BlockCompressor() = default;
  // Fills job.output and job.check from job.input.
  virtual Status compress(BlockJob& job) = 0;
};
using BlockCompressorFactory = std::function<Result<std::unique_ptr<BlockCompressor>>()>;

// Starts a thread running `work`, or throws std::system_error when the
// system refuses one (as std::jthread does).
using ThreadStarter = std::function<std::jthread(std::function<void()> work)>;
std::jthread startThread(std::function<void()> work);

class ParallelBlocks {
 public:
  struct Shape {
    std::size_t blockSize;
    std::size_t history = 0;  // at most blockSize
    int threads = 2;
    // Blocks in flight per worker: enough that a worker finds the next
    // block ready while the caller writes out the one before; big blocks
    // need fewer, and each costs its input and output in memory.
    std::size_t blocksPerWorker = 3;
    // Runs over each block's data (without its history), in stream order,
    // one block at a time, on a worker (or on the caller when no worker
    // runs); every block is through it before it is handed back.
    std::function<void(std::string_view data)> inOrder = nullptr;
  };
  // Takes a finished block, in input order; its failure ends the stream.
  using BlockSink = std::function<Status(const BlockJob&)>;

  // Threads start with the second block: a stream of one block is
  // compressed on the caller's thread. Threads the system refuses are done
  // without; with none at all, every block is compressed by the caller.
  ParallelBlocks(Shape shape, BlockCompressorFactory makeCompressor, ThreadStarter start = startThread);
  // Abandons the blocks not yet handed back and joins the threads.
  ~ParallelBlocks();
  ParallelBlocks(const ParallelBlocks&) = delete;
  ParallelBlocks& operator=(const ParallelBlocks&) = delete;

  // Adds the bytes to the stream; blocks finished meanwhile go to `sink`.
  Status write(std::string_view input, const BlockSink& sink);
  // Ends the stream with what is left as its last block (empty when
  // nothing is) and hands every remaining block to `sink`.
  Status finish(const BlockSink& sink);

  // The worker threads running (0 before the second block, or when none
  // could start).
  int workerThreads() const { return static_cast<int>(workers_.size()); }

 private:
  struct Slot {
    BlockJob job;
    // Guarded by the pool's mutex_ while workers run (the analysis cannot
    // name another object's lock here).
    bool done = false;
    bool passed = false;  // through the in-order pass (or there is none)
    bool ready() const { return done && passed; }
  };

  void startWorkers();
  void workerLoop();
  // Runs the in-order pass over the blocks waiting for it, from the oldest,
  // while no other thread does; false when another does or none waits.
  bool passInOrder() REQUIRES(mutex_);
  void submit(std::unique_ptr<Slot> slot);
  // Hands back the finished blocks at the front of the window; with
  // `keepAtMost`, waits until no more than that many remain in flight.
  Status handBack(const BlockSink& sink, std::size_t keepAtMost);
  std::unique_ptr<Slot> freshSlot();
  std::uint64_t taken_ = 0;  // stream bytes placed in blocks so far
  static void compressWith(std::unique_ptr<BlockCompressor>& compressor, const BlockCompressorFactory& make,
                           BlockJob& job);

  Shape shape_;
  BlockCompressorFactory makeCompressor_;
  ThreadStarter start_;
  std::size_t maxInFlight_;
  std::unique_ptr<Slot> filling_;
  std::deque<std::unique_ptr<Slot>> window_;  // in input order; the caller's alone
  std::vector<std::unique_ptr<Slot>> spare_;  // handed back, kept for their buffers
  std::unique_ptr<BlockCompressor> callerCompressor_;
  bool workersStarted_ = false;
  bool finished_ = false;

  Mutex mutex_;
  CondVar workReady_;
  CondVar jobDone_;
  std::deque<Slot*> queue_ GUARDED_BY(mutex_);  // submitted, not yet taken by a worker
  std::deque<Slot*> toPass_ GUARDED_BY(mutex_);  // submitted, not yet through the in-order pass
  bool passing_ GUARDED_BY(mutex_) = false;      // a thread runs the pass
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::jthread> workers_;  // last: joined before the rest goes
};

}  // namespace tez::compress
