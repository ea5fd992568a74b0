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

// Room for the copies that the action workers hold awaiting their common
// sync (256 in all) and the log rotation's, with a margin.
constexpr int kSlots = 512;
constexpr std::size_t kMaxPath = 4096;

// The states apart from the paths, so a scan touches a few pages only.
std::array<std::atomic<int>, kSlots> states{};
std::array<std::array<char, kMaxPath>, kSlots> paths;
std::array<int, kSlots> folders;

static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

InProgressTemporary::InProgressTemporary(const platform::Place& at) noexcept {
  const std::string& path = at.name;
  if (path.size() >= kMaxPath) return;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!states[i].compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
    std::memcpy(paths[i].data(), path.c_str(), path.size() + 1);
    folders[i] = at.folderFd();
    states[i].store(kListed, std::memory_order_release);
    slot_ = i;
    return;
  }
}

InProgressTemporary::~InProgressTemporary() {
  if (slot_ < 0) return;
  std::atomic<int>& state = states[slot_];
  int expected = kListed;
  if (state.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel)) return;
  // Swept: the sweep is done with the path. Still sweeping: the process is
  // ending, and the slot is left to it.
  expected = kSwept;
  state.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel);
}

void removeAllInProgressTemporaries() noexcept {
  for (int i = 0; i < kSlots; ++i) {
    int expected = kListed;
    if (states[i].compare_exchange_strong(expected, kSweeping, std::memory_order_acquire)) {
      platform::removeFileNow(folders[i], paths[i].data());
      states[i].store(kSwept, std::memory_order_release);
    }
  }
}

int inProgressTemporaryCount() noexcept {
  int count = 0;
  for (const auto& state : states) count += state.load(std::memory_order_relaxed) == kListed ? 1 : 0;
  return count;
}

}  // namespace tez::compress
