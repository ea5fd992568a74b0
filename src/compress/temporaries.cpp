// SPDX-License-Identifier: Apache-2.0
#include "compress/temporaries.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "base/check.h"
#include "platform/files.h"

namespace tez::compress {
namespace {

// A slot moves free -> filling -> listed -> free (its owner), or
// listed -> sweeping -> swept (the sweep) and then swept -> free (its owner).
// Only the holder of the filling or sweeping state touches the path.
enum SlotState : int { kFree, kFilling, kListed, kSweeping, kSwept };

// A chunk of slots. The list starts with one chunk and grows by chunks as
// the workers' batches need (each worker keeps up to a batch of copies
// awaiting their common sync, the log rotation some more): a chunk, once
// linked, stays for the life of the process, so the sweep walks the chain
// without a lock and without ever meeting freed memory.
constexpr int kSlotsPerChunk = 512;
constexpr std::size_t kMaxPath = 4096;
// A name in its folder fits a slot; a longer path (a file reached from
// the working directory) is kept by its owner. Slots of the longest path
// would hold 2 MiB per chunk, touched as the batches cycle through them.
constexpr std::size_t kSlotPath = 256;

struct Chunk {
  // The states apart from the paths, so a scan touches a few pages only.
  std::array<std::atomic<int>, kSlotsPerChunk> states{};
  std::array<std::array<char, kSlotPath>, kSlotsPerChunk> paths;
  // The owner's copy of a path too long for its slot, else null; written
  // only while the slot is filling.
  std::array<const char*, kSlotsPerChunk> longPaths{};
  std::array<int, kSlotsPerChunk> folders{};
  std::atomic<Chunk*> next{nullptr};
  // Where a free slot is likely: just past the one taken last. A batch
  // takes slots one after another and frees them together, so a search
  // from slot 0 would pass every slot the batch holds.
  std::atomic<int> hint{0};
};

Chunk firstChunk;

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<Chunk*>::is_always_lock_free);

// The chunk after `chunk`, linked now when there is none yet.
Chunk* nextChunk(Chunk& chunk) {
  Chunk* next = chunk.next.load(std::memory_order_acquire);
  if (next != nullptr) return next;
  auto fresh = std::make_unique<Chunk>();
  if (chunk.next.compare_exchange_strong(next, fresh.get(), std::memory_order_acq_rel)) return fresh.release();
  return next;  // another thread linked one first
}

}  // namespace

InProgressTemporary::InProgressTemporary(const platform::Place& at) {
  const std::string& path = at.name;
  if (path.size() >= kMaxPath) throw std::length_error("temporary file name too long to list: " + path);
  if (path.size() >= kSlotPath) {
    longPath_ = std::make_unique_for_overwrite<char[]>(path.size() + 1);
    std::memcpy(longPath_.get(), path.c_str(), path.size() + 1);
  }
  for (Chunk* chunk = &firstChunk;; chunk = nextChunk(*chunk)) {
    const int start = chunk->hint.load(std::memory_order_relaxed);
    for (int k = 0; k < kSlotsPerChunk; ++k) {
      const int i = (start + k) % kSlotsPerChunk;
      // A plain read first: a taken slot costs no locked exchange.
      if (chunk->states[i].load(std::memory_order_relaxed) != kFree) continue;
      int expected = kFree;
      if (!chunk->states[i].compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
      chunk->longPaths[i] = longPath_.get();
      if (!longPath_) std::memcpy(chunk->paths[i].data(), path.c_str(), path.size() + 1);
      chunk->folders[i] = at.folderFd();
      chunk->states[i].store(kListed, std::memory_order_release);
      chunk->hint.store((i + 1) % kSlotsPerChunk, std::memory_order_relaxed);
      chunk_ = chunk;
      slot_ = i;
      return;
    }
  }
}

InProgressTemporary::~InProgressTemporary() {
  if (chunk_ == nullptr) return;
  std::atomic<int>& state = static_cast<Chunk*>(chunk_)->states[slot_];
  int expected = kListed;
  if (state.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel)) return;
  // Swept: the sweep is done with the path. Still sweeping: the process is
  // ending, and the slot is left to it. Nobody else frees or fills it.
  TEZ_ASSERT(expected == kSweeping || expected == kSwept);
  expected = kSwept;
  // A sweep still reading the long path keeps it for the little that is
  // left of the process.
  if (!state.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel)) (void)longPath_.release();
}

void removeAllInProgressTemporaries() noexcept {
  for (Chunk* chunk = &firstChunk; chunk != nullptr; chunk = chunk->next.load(std::memory_order_acquire)) {
    for (int i = 0; i < kSlotsPerChunk; ++i) {
      int expected = kListed;
      if (chunk->states[i].compare_exchange_strong(expected, kSweeping, std::memory_order_acquire)) {
        const char* path = chunk->longPaths[i];
        platform::removeFileNow(chunk->folders[i], path != nullptr ? path : chunk->paths[i].data());
        chunk->states[i].store(kSwept, std::memory_order_release);
      }
    }
  }
}

int inProgressTemporaryCount() noexcept {
  int count = 0;
  for (const Chunk* chunk = &firstChunk; chunk != nullptr; chunk = chunk->next.load(std::memory_order_acquire)) {
    for (const auto& state : chunk->states) count += state.load(std::memory_order_relaxed) == kListed ? 1 : 0;
  }
  return count;
}

}  // namespace tez::compress
