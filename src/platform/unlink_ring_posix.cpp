// SPDX-License-Identifier: Apache-2.0
#include <liburing.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "platform/system.h"
#include "platform/unlink_ring.h"

namespace tez::platform {
namespace {

// Removals under way at once, each carried out by a kernel thread (a
// removal blocks, so the kernel hands it to one). Measured on a disk that
// discards, 20,000 small files in 200 folders: 8 at once removed them 2.3
// times as fast as one by one, 32 another 27 % faster, and 64 not faster.
// No more are handed over than run, so the check made before each stays
// next to its removal.
constexpr unsigned kRemovalsAtOnce = 32;
constexpr unsigned kQueueEntries = 2 * kRemovalsAtOnce;
// The tag of an entry that names no place.
constexpr std::uint64_t kNoPlace = ~std::uint64_t{0};

class Ring {
 public:
  Ring() : owner_(processId()) {
    // Completions are run by this thread only when it waits, and it is
    // woken once as many as it waits for are in: the kernel's removal
    // threads then wake it once per few removals, not once per removal.
    // An older kernel refuses these flags and gets a plain queue.
    ready_ = io_uring_queue_init(kQueueEntries, &ring_, IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN) == 0 ||
             io_uring_queue_init(kQueueEntries, &ring_, 0) == 0;
    if (!ready_) return;
    unsigned workers[2] = {kRemovalsAtOnce, kRemovalsAtOnce};  // bounded and unbounded
    (void)io_uring_register_iowq_max_workers(&ring_, workers);
  }
  ~Ring() {
    if (ready_) io_uring_queue_exit(&ring_);
  }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  bool ready() const { return ready_; }
  // A fork's child shares the parent's queue memory: it makes its own.
  bool ownedHere() const { return owner_ == processId(); }
  io_uring* get() { return &ring_; }

 private:
  io_uring ring_{};
  std::int64_t owner_;
  bool ready_ = false;
};

// One queue per thread, kept for the thread's life: setting one up starts
// the kernel's removal threads anew, which cost about as much as a few
// removals each batch. A queue left with entries under way (its use failed
// half way) is dropped, so no later call sees another's completions.
class ThreadRing {
 public:
  Ring* get() {
    if (ring_ && !ring_->ownedHere()) ring_.reset();
    if (!ring_) {
      ring_ = std::make_unique<Ring>();
      if (!ring_->ready()) ring_.reset();
    }
    return ring_.get();
  }
  void drop() { ring_.reset(); }

 private:
  std::unique_ptr<Ring> ring_;
};

// ThreadSanitizer cannot see a queue's memory come and go (liburing maps it
// with system calls of its own), so two threads' queues met one after the
// other at one address look like a race to it: under it, names are removed
// one by one.
#if defined(__SANITIZE_THREAD__)
constexpr bool kQueueAllowed = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kQueueAllowed = false;
#else
constexpr bool kQueueAllowed = true;
#endif
#else
constexpr bool kQueueAllowed = true;
#endif

}  // namespace

std::optional<std::vector<SysStatus>> unlinkThroughRing(std::span<const Place> places,
                                                        const FileSystem::RemovalCheck& mayRemove) {
  if (!kQueueAllowed) return std::nullopt;
  thread_local ThreadRing threadRing;
  Ring* ring = threadRing.get();
  if (ring == nullptr) return std::nullopt;

  // A removal whose result never came (the queue failed under it) is
  // tried again by the caller's own way, as any failed one is.
  std::vector<SysStatus> results(places.size(), std::unexpected(EAGAIN));
  std::size_t next = 0;
  std::size_t inFlight = 0;
  // Left early (a check that threw) with removals under way: their
  // completions must not reach the next call.
  struct DropIfBusy {
    ThreadRing& owner;
    const std::size_t& busy;
    ~DropIfBusy() {
      if (busy > 0) owner.drop();
    }
  } dropIfBusy{threadRing, inFlight};
  // Drops the queue when the kernel refused it: entries may be under way
  // or still queued, naming places of this call.
  const auto refused = [&](int got) {
    if (got >= 0 || got == -EINTR || got == -EAGAIN || got == -EBUSY) return false;
    threadRing.drop();
    inFlight = 0;
    return true;
  };
  while (next < places.size() || inFlight > 0) {
    for (; next < places.size() && inFlight < kRemovalsAtOnce; ++next) {
      // The entry is had before the check, which may move the file: a
      // check runs once for each name.
      io_uring_sqe* entry = io_uring_get_sqe(ring->get());
      if (entry == nullptr) break;
      if (!mayRemove(next)) {
        io_uring_prep_nop(entry);
        io_uring_sqe_set_data64(entry, kNoPlace);
        ++inFlight;
        results[next] = std::unexpected(ECANCELED);
        continue;
      }
      // The kernel copies the name when it takes the entry.
      io_uring_prep_unlinkat(entry, places[next].folderFd(), places[next].name.c_str(), 0);
      // A removal always blocks: it goes to a kernel thread at once, not
      // after a first try that can only fail.
      io_uring_sqe_set_flags(entry, IOSQE_ASYNC);
      io_uring_sqe_set_data64(entry, next);
      ++inFlight;
      // Handed over at once, so its wait for the device runs while the
      // next name is checked.
      if (refused(io_uring_submit(ring->get()))) return results;
    }
    if (inFlight == 0) continue;
    // The last removals are waited for together.
    const unsigned waitFor = next < places.size() ? 1U : static_cast<unsigned>(inFlight);
    if (refused(io_uring_submit_and_wait(ring->get(), waitFor))) break;
    io_uring_cqe* completion = nullptr;
    unsigned head = 0;
    unsigned seen = 0;
    io_uring_for_each_cqe(ring->get(), head, completion) {
      const auto index = static_cast<std::size_t>(io_uring_cqe_get_data64(completion));
      if (index != kNoPlace && index < results.size()) {
        results[index] = completion->res < 0 ? SysStatus(std::unexpected(-completion->res)) : SysStatus();
      }
      ++seen;
    }
    io_uring_cq_advance(ring->get(), seen);
    inFlight -= seen;
  }
  return results;
}

}  // namespace tez::platform
