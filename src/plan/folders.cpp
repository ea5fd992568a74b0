// SPDX-License-Identifier: Apache-2.0
#include "plan/folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "base/check.h"
#include "base/path.h"
#include "base/text.h"

namespace tez::plan {

FolderRef FolderRef::make(WalkedFolder folder) {
  FolderRef made;
  made.counted_ = new CountedFolder(std::move(folder));  // NOLINT(cppcoreguidelines-owning-memory)
  return made;
}

void FolderRef::release(CountedFolder* counted) noexcept {
  while (counted != nullptr) {
    // The last reference's release sees every write the others made.
    if (counted->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    CountedFolder* parent = std::exchange(counted->folder.parent.counted_, nullptr);
    delete counted;  // NOLINT(cppcoreguidelines-owning-memory)
    counted = parent;
  }
}

std::string WalkedFolder::path() const {
  std::vector<const WalkedFolder*> chain;
  std::size_t length = 0;
  for (const WalkedFolder* folder = this; folder != nullptr; folder = folder->parent.get()) {
    chain.push_back(folder);
    length += folder->name.size() + 1;
  }
  if (chain.size() == 1) return name;
  // The top joins its first name as any path does (a closing separator, a
  // bare drive); below it each name follows one separator. Built in one
  // buffer, so a folder thousands deep costs its length, not its square.
  std::string joined = path::join(chain.back()->name, chain[chain.size() - 2]->name);
  joined.reserve(length);
  for (auto it = chain.rbegin() + 2; it != chain.rend(); ++it) joined.append(1, path::kSeparator).append((*it)->name);
  return joined;
}

FolderNames::FolderNames(const FolderNames& other) {
  const MutexLock lock(other.mutex_);
  texts_ = other.texts_;
}

namespace {

// An entry's head: the text's length and the rule, read at `offset`.
struct EntryHead {
  std::size_t length = 0;
  std::uint16_t rule = 0;
  std::size_t text = 0;  // where the text starts
};

constexpr unsigned kGroupBits = 7;
constexpr unsigned char kMoreGroups = 0x80;

std::optional<EntryHead> readHead(std::string_view texts, std::size_t offset) {
  std::uint64_t value = 0;
  unsigned shift = 0;
  std::size_t at = offset;
  for (;;) {
    if (at >= texts.size() || shift >= 64) return std::nullopt;
    const auto group = static_cast<unsigned char>(texts[at++]);
    value |= std::uint64_t{group & (kMoreGroups - 1U)} << shift;
    if ((group & kMoreGroups) == 0) break;
    shift += kGroupBits;
  }
  EntryHead head;
  head.length = static_cast<std::size_t>(value >> 1U);
  if ((value & 1U) != 0) {
    if (at + sizeof head.rule > texts.size()) return std::nullopt;
    std::memcpy(&head.rule, texts.data() + at, sizeof head.rule);
    at += sizeof head.rule;
  }
  if (head.length > texts.size() - at) return std::nullopt;
  head.text = at;
  return head;
}

}  // namespace

FolderNameRef FolderNames::add(std::string_view text, bool wholePath, std::uint16_t rule) const {
  const MutexLock lock(mutex_);
  const std::size_t offset = texts_.size();
  if (offset >= kWholePathBit) contractBroken(__FILE__, __LINE__, "a folder's name store passed 2 GiB");
  char head[16];
  std::size_t headBytes = 0;
  std::uint64_t value = (std::uint64_t{text.size()} << 1U) | (rule != 0 ? 1U : 0U);
  while (value >= kMoreGroups) {
    head[headBytes++] = static_cast<char>((value & (kMoreGroups - 1)) | kMoreGroups);
    value >>= kGroupBits;
  }
  head[headBytes++] = static_cast<char>(value);
  if (rule != 0) {
    std::memcpy(head + headBytes, &rule, sizeof rule);
    headBytes += sizeof rule;
  }
  texts_.append(head, headBytes).append(text);
  const auto stored = static_cast<std::uint32_t>(offset);
  return {wholePath ? (stored | kWholePathBit) : stored};
}

std::string FolderNames::get(FolderNameRef ref, bool* wholePath) const {
  const std::uint32_t offset = ref.offset & ~kWholePathBit;
  if (wholePath != nullptr) *wholePath = (ref.offset & kWholePathBit) != 0;
  const MutexLock lock(mutex_);
  const auto head = readHead(texts_, offset);
  return head ? texts_.substr(head->text, head->length) : std::string();
}

std::uint16_t FolderNames::ruleOf(FolderNameRef ref) const {
  const std::uint32_t offset = ref.offset & ~kWholePathBit;
  const MutexLock lock(mutex_);
  const auto head = readHead(texts_, offset);
  return head ? head->rule : 0;
}

void FolderNames::trim() const {
  const MutexLock lock(mutex_);
  texts_.shrink_to_fit();
}

std::size_t FolderNames::capacity() const {
  const MutexLock lock(mutex_);
  return texts_.capacity();
}

std::string pathBelowTop(const WalkedFolder& folder, std::string_view name) {
  std::vector<const WalkedFolder*> below;
  for (const WalkedFolder* at = &folder; at->parent != nullptr; at = at->parent.get()) below.push_back(at);
  std::string joined;
  for (auto it = below.rbegin(); it != below.rend(); ++it) {
    if (!joined.empty()) joined += '/';
    joined += (*it)->name;
  }
  if (!name.empty()) {
    if (!joined.empty()) joined += '/';
    joined += name;
  }
  return joined;
}

FolderOpener::Kept* FolderOpener::find(const WalkedFolder* folder) {
  const auto it = std::ranges::find_if(kept_, [&](const Kept& kept) { return kept.folder.get() == folder; });
  return it == kept_.end() ? nullptr : &*it;
}

void FolderOpener::letGo(const WalkedFolder* folder) {
  std::erase_if(kept_, [&](const Kept& kept) { return kept.folder.get() == folder; });
}

void FolderOpener::keep(const FolderRef& folder, const platform::SharedDirectory& handle) {
  // The entry with the smallest stamp, the one unused for longest, makes room for the ninth.
  if (kept_.size() == kKeptOpen) {
    kept_.erase(std::ranges::min_element(kept_, {}, &Kept::lastUse));
  }
  kept_.push_back({folder, handle, ++uses_});
}

Status FolderOpener::check(const platform::SharedDirectory& handle, const WalkedFolder& folder) {
  const auto status = fs_.fstat(handle->fd());
  if (!status) return fail(Error::fromErrno(folder.path(), status.error()));
  // Both numbers are compared because an inode number is unique only within its device.
  if (status->device != folder.device || status->inode != folder.inode) {
    return fail(Error(escapeControl(folder.path()) + ": " + std::string(kFolderChanged)));
  }
  return {};
}

Result<platform::SharedDirectory> FolderOpener::open(const FolderRef& folder) {
  // The folders from the target up to the nearest one already open (or the
  // top), then opened downwards, each checked on the way.
  std::vector<FolderRef> down;
  platform::SharedDirectory current;
  for (FolderRef at = folder; at != nullptr; at = at->parent) {
    if (Kept* kept = find(at.get())) {
      current = kept->handle;
      kept->lastUse = ++uses_;
      break;
    }
    down.push_back(at);
  }
  // With no kept handle the climb went up to the top, so the last entry of `down` is the top; this
  // needs a non-null `folder`.
  if (!current) {
    const FolderRef& top = down.back();
    auto opened = fs_.openDirectoryFollowingLinks(top->name);
    if (!opened) return fail(Error::fromErrno(top->name, opened.error()));
    if (Status same = check(*opened, *top); !same) return std::unexpected(same.error());
    current = *opened;
    keep(top, current);
    down.pop_back();
  }
  // For a/b/c with a kept, `down` holds c, b; read backwards, b is opened relative to a, then c
  // relative to b.
  for (auto it = down.rbegin(); it != down.rend(); ++it) {
    auto opened = fs_.openDirectory(platform::Place(current, (*it)->name));
    if (!opened) {
      // A link or another kind of file now stands where the folder was.
      if (opened.error() == ELOOP || opened.error() == ENOTDIR) {
        return fail(Error(escapeControl((*it)->path()) + ": " + std::string(kFolderChanged)));
      }
      return fail(Error::fromErrno((*it)->path(), opened.error()));
    }
    if (Status same = check(*opened, **it); !same) return std::unexpected(same.error());
    current = *opened;
    keep(*it, current);
  }
  return current;
}

}  // namespace tez::plan

namespace tez::plan {

// One queued read: where the folder is, and what was read once done.
struct FolderReadSlot {
  enum class State : std::uint8_t { queued, reading, done };
  std::vector<std::size_t> place;    // name indexes from the top down
  platform::SharedDirectory parent;  // released once the folder is open
  std::string name;
  // Under the ReadAhead's lock: where the read is, and whether a thread of
  // its own made it (counted in the window until the walk takes it).
  State state = State::queued;
  bool held = false;
  // Under the lock too: the chunks of status reads shared out, the next
  // one no thread has taken, and those done.
  std::size_t chunks = 0;
  std::size_t nextChunk = 0;
  std::size_t chunksDone = 0;
  FolderRead result;
};

ReadAhead::ReadAhead(platform::FileSystem& fs, unsigned threads, std::size_t window, std::size_t queuingDepth)
    : fs_(fs), window_(std::max<std::size_t>(window, 1)), queuingDepth_(queuingDepth) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // The machine would start no more threads: the walk reads ahead with
      // those it has, or, with none, reads each folder itself when it
      // reaches it. Nothing it reports depends on how many there are.
      break;
    }
  }
}

ReadAhead::~ReadAhead() {
  {
    const MutexLock lock(mutex_);
    stopping_ = true;
    queued_.clear();
  }
  changed_.notifyAll();
  threads_.clear();  // joins
}

ReadAhead::Ticket ReadAhead::queueTop(platform::SharedDirectory top, const platform::FileStatus& status) {
  auto slot = std::make_shared<FolderReadSlot>();
  slot->result.handle = std::move(top);
  slot->result.status = status;
  {
    const MutexLock lock(mutex_);
    queued_.emplace(slot->place, slot);
  }
  changed_.notifyOne();
  return slot;
}

void ReadAhead::read(FolderReadSlot& slot) {
  FolderRead& result = slot.result;
  if (!result.handle) {
    auto opened = fs_.openDirectory(platform::Place(slot.parent, slot.name));
    auto info = opened ? fs_.fstat((*opened)->fd()) : std::unexpected(opened.error());
    slot.parent.reset();
    if (!info) {
      result.openError = info.error();
      return;
    }
    result.handle = std::move(*opened);
    result.status = *info;
  }
  result.listing = fs_.listNamesPackedOnce(result.handle);  // opened here, or the top, read by no one else
  result.listing.names.sort();  // byte order
  readStatuses(slot);
  // The subfolders' reads, made before the slot is done so the walk never
  // sees a folder without them; queued once the lock is held.
  if (slot.place.size() >= queuingDepth_) return;
  for (std::size_t i = 0; i < result.entries.size(); ++i) {
    const auto& entry = result.entries[i];
    if (!entry || entry->kind != platform::FileKind::directory) continue;
    auto child = std::make_shared<FolderReadSlot>();
    child->place = slot.place;
    child->place.push_back(i);
    child->parent = result.handle;
    child->name = std::string(result.listing.names[i]);
    result.subfolders.emplace_back(i, std::move(child));
  }
}

void ReadAhead::readStatuses(FolderReadSlot& slot) {
  FolderRead& result = slot.result;
  const std::size_t ahead = std::min(result.listing.names.size(), kStatusesAhead);
  const std::size_t chunks = (ahead + kStatusChunk - 1) / kStatusChunk;
  result.entries.resize(ahead);
  if (chunks < 2 || threads_.empty()) {
    readRange(result, 0, ahead);
    return;
  }
  // A status read that misses the caches costs the kernel a lookup and a
  // new inode, or a round trip to a server: a wide folder is read on as
  // many threads as are free, each chunk's statuses in their own places.
  {
    const MutexLock lock(mutex_);
    slot.chunks = chunks;
    sharing_.push_back(&slot);
  }
  changed_.notifyAll();
  for (;;) {
    std::size_t chunk = 0;
    {
      const MutexLock lock(mutex_);
      if (!takeChunk(slot, chunk)) break;
    }
    readChunk(slot, chunk);
    chunkDone(slot);
  }
  const MutexLock lock(mutex_);
  while (slot.chunksDone < slot.chunks) changed_.wait(mutex_);
}

bool ReadAhead::takeChunk(FolderReadSlot& slot, std::size_t& chunk) {
  if (slot.nextChunk >= slot.chunks) return false;
  chunk = slot.nextChunk++;
  if (slot.nextChunk == slot.chunks) std::erase(sharing_, &slot);
  return true;
}

void ReadAhead::readChunk(FolderReadSlot& slot, std::size_t chunk) {
  FolderRead& result = slot.result;
  readRange(result, chunk * kStatusChunk, std::min(result.entries.size(), (chunk + 1) * kStatusChunk));
}

void ReadAhead::readRange(FolderRead& result, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    result.entries[i] = fs_.lstat(platform::Place(result.handle, std::string(result.listing.names[i])));
  }
}

void ReadAhead::chunkDone(FolderReadSlot& slot) {
  bool all = false;
  {
    const MutexLock lock(mutex_);
    all = ++slot.chunksDone == slot.chunks;
  }
  if (all) changed_.notifyAll();
}

void ReadAhead::finish(FolderReadSlot& slot) {
  {
    const MutexLock lock(mutex_);
    for (const auto& [index, child] : slot.result.subfolders) queued_.emplace(child->place, child);
    slot.state = FolderReadSlot::State::done;
    if (slot.held) heldNames_ += slot.result.listing.names.size();
  }
  changed_.notifyAll();
}

ReadAhead::Job ReadAhead::next() {
  const MutexLock lock(mutex_);
  for (;;) {
    if (stopping_) return {};
    // The folder first in walk order is the one the walk waits for soonest.
    if (!sharing_.empty()) {
      FolderReadSlot* first = *std::ranges::min_element(
          sharing_, [](const FolderReadSlot* a, const FolderReadSlot* b) { return a->place < b->place; });
      Job job{.shared = first, .chunk = 0, .read = nullptr};
      takeChunk(*first, job.chunk);
      return job;
    }
    if (!queued_.empty() && held_ < window_ && heldNames_ < kNameBudget) break;
    changed_.wait(mutex_);
  }
  Ticket slot = queued_.begin()->second;
  queued_.erase(queued_.begin());
  slot->state = FolderReadSlot::State::reading;
  slot->held = true;
  ++held_;
  return {.shared = nullptr, .chunk = 0, .read = std::move(slot)};
}

void ReadAhead::work() {
  for (;;) {
    Job job = next();
    if (job.shared != nullptr) {
      readChunk(*job.shared, job.chunk);
      chunkDone(*job.shared);
    } else if (job.read) {
      read(*job.read);
      finish(*job.read);
    } else {
      return;
    }
  }
}

FolderRead ReadAhead::take(const Ticket& ticket) {
  bool here = false;
  for (;;) {
    std::size_t chunk = 0;
    {
      const MutexLock lock(mutex_);
      if (ticket->state == FolderReadSlot::State::queued) {
        queued_.erase(ticket->place);
        ticket->state = FolderReadSlot::State::reading;
        here = true;
        break;
      }
      // While the folder is read, the walk reads its share of the statuses.
      while (ticket->state != FolderReadSlot::State::done && ticket->nextChunk >= ticket->chunks) {
        changed_.wait(mutex_);
      }
      if (ticket->state == FolderReadSlot::State::done) {
        if (ticket->held) {
          --held_;
          heldNames_ -= ticket->result.listing.names.size();
        }
        break;
      }
      takeChunk(*ticket, chunk);
    }
    readChunk(*ticket, chunk);
    chunkDone(*ticket);
  }
  if (here) {
    read(*ticket);
    finish(*ticket);
  } else {
    changed_.notifyAll();  // room in the window
  }
  // Done: no thread touches the slot again.
  return std::move(ticket->result);
}

}  // namespace tez::plan
