#include "compress/temporaries.h"

#include <array>
#include <atomic>
#include <cstring>

#include "platform/files.h"

namespace tez::compress {
namespace {

// A slot moves free -> filling -> listed -> free (its owner), or
// listed -> sweeping -> swept (the sweep) and then swept -> free (its owner).
// Only the holder of the filling or sweeping state touches the path.
enum SlotState : int { kFree, kFilling, kListed, kSweeping, kSwept };

// Twice the largest worker pool (16 action workers and 16 rotation workers).
constexpr int kSlots = 64;
constexpr std::size_t kMaxPath = 4096;

struct Slot {
  std::atomic<int> state{kFree};
  char path[kMaxPath];
};

std::array<Slot, kSlots> slots;

static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

InProgressTemporary::InProgressTemporary(const std::string& path) noexcept {
  if (path.size() >= kMaxPath) return;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].state.store(kListed, std::memory_order_release);
    slot_ = i;
    return;
  }
}

InProgressTemporary::~InProgressTemporary() {
  if (slot_ < 0) return;
  std::atomic<int>& state = slots[slot_].state;
  int expected = kListed;
  if (state.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel)) return;
  // Swept: the sweep is done with the path. Still sweeping: the process is
  // ending, and the slot is left to it.
  expected = kSwept;
  state.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel);
}

void removeAllInProgressTemporaries() noexcept {
  for (Slot& slot : slots) {
    int expected = kListed;
    if (slot.state.compare_exchange_strong(expected, kSweeping, std::memory_order_acquire)) {
      platform::removeFileNow(slot.path);
      slot.state.store(kSwept, std::memory_order_release);
    }
  }
}

int inProgressTemporaryCount() noexcept {
  int count = 0;
  for (const Slot& slot : slots) count += slot.state.load(std::memory_order_relaxed) == kListed ? 1 : 0;
  return count;
}

}  // namespace tez::compress
