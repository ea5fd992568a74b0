// SPDX-License-Identifier: Apache-2.0
// The folders of the logs directory as the walk saw them, and the way back
// to them: an action reaches its file through directory handles from the
// logs directory down, never through a link below it, and only while every
// folder on the way is still the one the walk saw.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "platform/files.h"

namespace tez::plan {

// Where a planned file's name sits in its folder's store: the offset of its
// length-prefixed text (and the rule that decided the file), and whether
// that text is the whole path shown rather than the name (a logs directory
// that names a file).
struct FolderNameRef {
  std::uint32_t offset = 0;
  bool operator==(const FolderNameRef&) const = default;
};

// The names of the planned files in one folder, each stored once, so a
// plan record holds four bytes of it instead of its own path. Adding a name
// changes nothing the walk saw, so it is allowed on a const folder; safe
// from any thread.
class FolderNames {
 public:
  FolderNames() = default;
  FolderNames(const FolderNames& other) EXCLUDES(mutex_);
  FolderNames& operator=(const FolderNames&) = delete;
  ~FolderNames() = default;

  // `rule` is the position of the rule that decided the file, 0 for none.
  // A store never holds more than 2 GiB: a folder whose names would pass it
  // stops the process rather than give a record another file's name.
  FolderNameRef add(std::string_view text, bool wholePath, std::uint16_t rule = 0) const EXCLUDES(mutex_);
  // The stored text, and whether it is the whole path shown.
  std::string get(FolderNameRef ref, bool* wholePath = nullptr) const EXCLUDES(mutex_);
  std::uint16_t ruleOf(FolderNameRef ref) const EXCLUDES(mutex_);
  // Gives back the room the store grew beyond its texts, once the walk has
  // moved on from the folder; a name added later still finds its place.
  void trim() const EXCLUDES(mutex_);
  // Bytes the store takes, its room to grow included.
  std::size_t capacity() const EXCLUDES(mutex_);

 private:
  static constexpr std::uint32_t kWholePathBit = 1U << 31;
  mutable Mutex mutex_;
  // One entry after another: the text's length times two, plus one when a
  // rule decided the file, in 7-bit groups (the low group first, the high
  // bit set on all but the last), then the rule in two bytes when there is
  // one, then the text. A name shorter than 64 bytes that no rule decided
  // costs one byte beyond itself.
  mutable std::string texts_ GUARDED_BY(mutex_);
};

struct WalkedFolder;
struct CountedFolder;

// A counted reference to a walked folder: as long as one is held, the
// folder and the chain above it stay alive, from any thread, as with a
// shared pointer; but the count lives beside the folder, so the reference
// is one pointer, which a million plan records feel. Made by make(), or
// null.
class FolderRef {
 public:
  FolderRef() = default;
  FolderRef(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  FolderRef(const FolderRef& other) noexcept;
  FolderRef(FolderRef&& other) noexcept : counted_(std::exchange(other.counted_, nullptr)) {}
  FolderRef& operator=(FolderRef other) noexcept {
    std::swap(counted_, other.counted_);
    return *this;
  }
  ~FolderRef() { release(counted_); }

  // A new folder, held by the reference returned.
  static FolderRef make(WalkedFolder folder);

  const WalkedFolder* get() const noexcept;
  const WalkedFolder& operator*() const noexcept { return *get(); }
  const WalkedFolder* operator->() const noexcept { return get(); }
  explicit operator bool() const noexcept { return counted_ != nullptr; }
  bool operator==(const FolderRef& other) const noexcept { return counted_ == other.counted_; }
  bool operator==(std::nullptr_t) const noexcept { return counted_ == nullptr; }
  void reset() noexcept { release(std::exchange(counted_, nullptr)); }

 private:
  // Drops one reference; the last one frees the folder, then drops its
  // parent's in the same loop, so a chain thousands deep is freed without
  // recursion.
  static void release(CountedFolder* counted) noexcept;

  CountedFolder* counted_ = nullptr;
};

// One folder the walk entered. The top is the logs directory as given (a
// link there is followed, as the administrator named it); every other
// folder is a name in its parent.
struct WalkedFolder {
  std::string name;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  FolderRef parent;        // null for the top
  FolderNames files = {};  // the planned files' names

  // The folder's path as shown: the top joined with the names below it.
  std::string path() const;
};

// A folder and the count of the references held to it.
struct CountedFolder {
  explicit CountedFolder(WalkedFolder made) : folder(std::move(made)) {}
  std::atomic<std::size_t> references{1};
  WalkedFolder folder;
};

inline FolderRef::FolderRef(const FolderRef& other) noexcept : counted_(other.counted_) {
  // A new reference is made from one held already: nothing to order.
  if (counted_ != nullptr) counted_->references.fetch_add(1, std::memory_order_relaxed);
}
inline const WalkedFolder* FolderRef::get() const noexcept { return counted_ == nullptr ? nullptr : &counted_->folder; }

// The path below the logs directory that exclusion patterns are matched
// against: the names the walk went down by, then `name` when given, with
// "/" between them ("a/b.log"; "" for the top itself). It is made of the
// names the walk joined, never cut out of the shown path, so it is the
// same however the logs directory was spelled ("logs//", "./logs",
// "logs/." or, on Windows, "C:\\logs\\" and "C:/logs").
std::string pathBelowTop(const WalkedFolder& folder, std::string_view name = {});

// The cause given when a folder on the way is no longer the one the walk
// saw (renamed, replaced, or swapped for a link).
inline constexpr std::string_view kFolderChanged = "folder changed since the scan";

// Opens walked folders for one thread, keeping the last few open so that
// consecutive actions in one folder, or in its subfolders, cost no path
// resolution. Holds at most kKeptOpen descriptors. Not thread-safe.
class FolderOpener {
 public:
  static constexpr std::size_t kKeptOpen = 8;
  explicit FolderOpener(platform::FileSystem& fs) : fs_(fs) {}

  Result<platform::SharedDirectory> open(const FolderRef& folder);
  // Closes the folder's kept handle, if any, before the folder itself is
  // removed: Windows refuses to remove a folder while a handle is open on it.
  void letGo(const WalkedFolder* folder);

 private:
  struct Kept {
    FolderRef folder;  // kept alive so the key stays unique
    platform::SharedDirectory handle;
    std::uint64_t lastUse = 0;
  };
  Kept* find(const WalkedFolder* folder);
  void keep(const FolderRef& folder, const platform::SharedDirectory& handle);
  Status check(const platform::SharedDirectory& handle, const WalkedFolder& folder);

  platform::FileSystem& fs_;
  std::vector<Kept> kept_;
  std::uint64_t uses_ = 0;
};

struct FolderReadSlot;

// What was read of one folder ahead of the walk: the folder opened through
// its parent's handle (never through a link) and its status, its names in
// byte order and each name's own status (a link's, not its target's).
struct FolderRead {
  platform::SharedDirectory handle;
  platform::FileStatus status;
  int openError = 0;  // the open's or the status's error number; 0 when opened
  platform::PackedListing listing;
  // The status of each name, in order; of the first kStatusesAhead names
  // only in a bigger folder.
  std::vector<platform::SysResult<platform::FileStatus>> entries;
  // The reads queued for the subfolders among the names: name index, ticket;
  // ascending by index.
  std::vector<std::pair<std::size_t, std::shared_ptr<FolderReadSlot>>> subfolders;
};

// Reads folders on threads of its own ahead of a walk that takes them one
// by one, depth first with names in byte order. A folder read queues the
// reads of its subfolders, and the threads always take the queued read that
// comes first in the walk, so they stay just ahead of it. At most `window`
// reads are held that the walk has not taken (and a budget of names across
// them), which bounds both memory and open descriptors whatever the tree's
// size. A read the walk asks for before a thread took it is made by the
// walk's own thread. Every look at the tree goes through `fs`, which must be
// safe to call from several threads.
class ReadAhead {
 public:
  using Ticket = std::shared_ptr<FolderReadSlot>;
  static constexpr std::size_t kNameBudget = std::size_t{1} << 18;
  // A folder's names whose status is read ahead: beyond them the walk reads
  // each itself, so a folder of millions of files holds no more than its
  // names, as it does without the threads.
  static constexpr std::size_t kStatusesAhead = std::size_t{1} << 16;

  // A folder's status reads are shared out in chunks of this many names,
  // when it holds at least two: idle threads, and the walk waiting for the
  // folder, read them beside the thread that listed it.
  static constexpr std::size_t kStatusChunk = 128;

  // Folders fewer than `queuingDepth` levels below the top queue their
  // subfolders' reads; deeper ones are read only when asked for. Starts up
  // to `threads` threads: as many as the machine allows, perhaps none.
  ReadAhead(platform::FileSystem& fs, unsigned threads, std::size_t window, std::size_t queuingDepth);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The read of the top, already open, with its status.
  Ticket queueTop(platform::SharedDirectory top, const platform::FileStatus& status) EXCLUDES(mutex_);
  // The folder's read: waits for it, or makes it here when no thread took it.
  FolderRead take(const Ticket& ticket) EXCLUDES(mutex_);

 private:
  // What a thread takes on next: a chunk of a folder's status reads, or a
  // folder's read.
  struct Job {
    FolderReadSlot* shared = nullptr;  // with `chunk`
    std::size_t chunk = 0;
    Ticket read;  // null for a chunk, and when stopping
  };
  void work() EXCLUDES(mutex_);
  // A chunk of the first folder in walk order that shares its status reads,
  // else the first queued read in walk order once the window has room;
  // neither when stopping.
  Job next() EXCLUDES(mutex_);
  void read(FolderReadSlot& slot) EXCLUDES(mutex_);
  // The status reads of the slot's names, shared out when there are many.
  void readStatuses(FolderReadSlot& slot) EXCLUDES(mutex_);
  // Takes the next chunk of the slot not yet taken, if any.
  bool takeChunk(FolderReadSlot& slot, std::size_t& chunk) REQUIRES(mutex_);
  void readChunk(FolderReadSlot& slot, std::size_t chunk);
  // The statuses of the listing's names [from, to) into their places.
  void readRange(FolderRead& result, std::size_t from, std::size_t to);
  void chunkDone(FolderReadSlot& slot) EXCLUDES(mutex_);
  // Marks the read done and queues its subfolders' reads.
  void finish(FolderReadSlot& slot) EXCLUDES(mutex_);

  platform::FileSystem& fs_;
  const std::size_t window_;
  const std::size_t queuingDepth_;
  // Also guards each slot's state (FolderReadSlot::state, held).
  Mutex mutex_;
  CondVar changed_;
  // Queued reads by their place in the walk (the name indexes down to them).
  std::map<std::vector<std::size_t>, Ticket> queued_ GUARDED_BY(mutex_);
  // Folders being read whose status chunks are not all taken; kept alive by
  // the thread reading each, which waits for every chunk before it is done.
  std::vector<FolderReadSlot*> sharing_ GUARDED_BY(mutex_);
  std::size_t held_ GUARDED_BY(mutex_) = 0;       // reads taken by a thread, not yet by the walk
  std::size_t heldNames_ GUARDED_BY(mutex_) = 0;  // names in the finished ones among them
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::jthread> threads_;
};

}  // namespace tez::plan
