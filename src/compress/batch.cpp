// SPDX-License-Identifier: Apache-2.0
#include "compress/batch.h"

#include <fmt/format.h>

#include <map>
#include <utility>

#include "base/log.h"
#include "base/path.h"

namespace tez::compress {
namespace {

// The folder of a shown path, "." for a bare name.
std::string folderShown(std::string_view shown) {
  const std::string_view folder = path::folderOf(shown);
  return folder.empty() ? std::string(".") : std::string(folder);
}

Error namesNotDurable(std::string_view folder, int err) {
  return Error::wrap("could not make the new names durable: ", Error::fromErrno(folder, err));
}

// The copy stays published and its source stays too; the next run finds
// the complete copy and finishes the job.
void keepSource(CompressOutcome& outcome, const Error& cause) {
  logTagged(LogTag::warning, "Compression succeeded but source removal failed: " + cause.text());
  outcome.status = fail(Error::wrap("Compression succeeded but source removal failed: ", cause));
}

}  // namespace

CompressionBatch::CompressionBatch(std::string_view method, std::int64_t level, Limits limits,
                                   platform::FileSystem& fs, RemoveRetryPolicy removal)
    : compressor_(findCompressor(method)),
      method_(method),
      level_(level),
      limits_(limits),
      fs_(fs),
      removal_(removal) {}

void CompressionBatch::add(const CompressSource& source, int threads) {
  addWith(source, threads, compressor_, method_, level_);
}

void CompressionBatch::add(const CompressSource& source, int threads, std::string_view method, std::int64_t level) {
  addWith(source, threads, method == method_ ? compressor_ : findCompressor(method), method, level);
}

void CompressionBatch::addWith(const CompressSource& source, int threads, const Compressor* compressor,
                               std::string_view method, std::int64_t level) {
  if (entries_.empty()) gatheringSince_ = std::chrono::steady_clock::now();
  if (compressor == nullptr) {
    entries_.push_back({source, fail(fmt::format("unknown compression method: {}", method))});
    return;
  }
  CompressSource each = source;
  // Where the batch syncs the whole file system, starting each copy's
  // write-out early buys nothing.
  if (source.judged) {
    const auto known = orders_.find(source.judged->device);
    each.startWriteback = known == orders_.end() || known->second != platform::DurabilityOrder::localUnordered;
  }
  entries_.push_back({each, compressor->Prepare(each, level, fs_, threads)});
  if (const auto& copy = entries_.back().copy) sourceBytes_ += copy->sourceSize();
  folders_.insert(source.place.folder.get());
}

bool CompressionBatch::full() const {
  if (sourceBytes_ >= limits_.sourceBytes || folders_.size() >= limits_.folders) return true;
  if (entries_.size() < limits_.files) return false;
  if (entries_.size() >= limits_.mostFiles) return true;
  return std::chrono::steady_clock::now() - gatheringSince_ >= kSyncShare * lastSyncs_;
}

std::vector<CompressOutcome> CompressionBatch::settle() {
  // Taken out first, so an exception leaves the batch empty and the
  // unpublished copies are removed with the entries.
  std::vector<Entry> entries = std::exchange(entries_, {});
  sourceBytes_ = 0;
  folders_.clear();
  auto syncing = std::chrono::steady_clock::now();
  makeDurable(entries);
  lastSyncs_ = std::chrono::steady_clock::now() - syncing;
  std::vector<CompressOutcome> outcomes;
  outcomes.reserve(entries.size());
  std::vector<std::size_t> published;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    outcomes.push_back(publish(entries[i]));
    if (outcomes.back().status) published.push_back(i);
  }
  // A source goes only once its copy's name is on disk. Every batch ends
  // here, so no way to a removal can skip this step.
  syncing = std::chrono::steady_clock::now();
  const Status named = makeNamesDurable(entries, published);
  lastSyncs_ += std::chrono::steady_clock::now() - syncing;
  if (!named) {
    for (const std::size_t i : published) keepSource(outcomes[i], named.error());
    return outcomes;
  }
  removeSources(entries, published, outcomes);
  return outcomes;
}

void CompressionBatch::makeDurable(std::vector<Entry>& entries) {
  // Copies on one file system are made durable together.
  std::map<std::uint64_t, std::vector<Entry*>> byDevice;
  for (Entry& entry : entries) {
    if (entry.copy) byDevice[entry.copy->device()].push_back(&entry);
  }
  const auto drop = [](Entry& entry, Status status) {
    if (!status) entry.copy = std::unexpected(status.error());
  };
  // One step stands for the whole group: its failure leaves none of them
  // known to be on disk.
  const auto settleGroup = [](const std::vector<Entry*>& group, Status (PreparedCopy::*step)()) {
    Entry* last = nullptr;  // the last copy still standing takes the step
    for (Entry* entry : group) {
      if (entry->copy) last = entry;
    }
    if (last == nullptr) return;
    const Status done = ((*last->copy).*step)();
    for (Entry* entry : group) {
      if (!entry->copy) continue;
      if (done) {
        entry->copy->markDurable();
      } else {
        entry->copy = std::unexpected(done.error());
      }
    }
  };
  for (auto& [device, group] : byDevice) {
    platform::DurabilityOrder order = platform::DurabilityOrder::unknown;
    if (const auto known = orders_.find(device); known != orders_.end()) {
      order = known->second;
    } else {
      order = group.front()->copy->durabilityOrder();
      // An answer that could not be had is asked again next time.
      if (order != platform::DurabilityOrder::unknown) orders_.emplace(device, order);
    }
    for (Entry* entry : group) entry->order = order;
    switch (order) {
      case platform::DurabilityOrder::dataBeforeMetadata:
        // The data of every copy on disk, then one sync: its journal
        // commit makes durable every copy's metadata with it, since the
        // journal commits metadata only after the data it refers to.
        for (Entry* entry : group) drop(*entry, entry->copy->waitForWriteback());
        settleGroup(group, &PreparedCopy::makeDurable);
        break;
      case platform::DurabilityOrder::localUnordered:
        // No order to lean on, but one sync of the whole file system
        // writes every copy with its metadata (measured: about a
        // thirtieth of an fsync per copy for a batch of small files).
        settleGroup(group, &PreparedCopy::syncFileSystem);
        break;
      case platform::DurabilityOrder::unknown:
        // Only a sync of each copy is known to work (the write-out of all
        // of them started when they were written).
        for (Entry* entry : group) drop(*entry, entry->copy->makeDurable());
        break;
    }
  }
}

Status CompressionBatch::makeNamesDurable(const std::vector<Entry>& entries, const std::vector<std::size_t>& published) {
  struct Folder {
    platform::SharedDirectory handle;
    std::string shown;
  };
  struct Device {
    platform::DurabilityOrder order;
    std::vector<Folder> folders;  // each once
  };
  std::map<std::uint64_t, Device> devices;
  std::set<const platform::DirectoryHandle*> handles;
  std::set<std::string> paths;
  for (const std::size_t i : published) {
    const Entry& entry = entries[i];
    // A journal that commits metadata in order keeps each rename before
    // the removals that follow it.
    if (entry.order == platform::DurabilityOrder::dataBeforeMetadata) continue;
    platform::SharedDirectory folder = entry.source.place.folder;
    std::string shown = folderShown(entry.source.shown);
    if (folder) {
      if (!handles.insert(folder.get()).second) continue;
    } else {
      const std::string at = folderShown(entry.source.place.name);
      if (!paths.insert(at).second) continue;
      auto opened = fs_.openDirectoryFollowingLinks(at);
      if (!opened) return fail(namesNotDurable(shown, opened.error()));
      folder = std::move(*opened);
    }
    Device& device = devices.try_emplace(entry.copy->device(), Device{entry.order, {}}).first->second;
    // The weakest promise of the device's copies decides.
    if (entry.order == platform::DurabilityOrder::unknown) device.order = entry.order;
    device.folders.push_back({std::move(folder), std::move(shown)});
  }
  for (const auto& [id, device] : devices) {
    // Each fsync of a folder waits for the device once, and one syncfs
    // about as long (measured on ext4 without a journal, 256 copies just
    // renamed, fsync of each folder against one syncfs: one folder 8 ms
    // against 11, two 21 against 22, three 26 against 9, 32 folders 203
    // against 5): beyond one folder the file system is synced whole.
    // Elsewhere syncfs is not known to reach the disk.
    if (device.order == platform::DurabilityOrder::localUnordered && device.folders.size() > 1) {
      const Folder& first = device.folders.front();
      if (const auto synced = fs_.syncFileSystem(first.handle->fd()); !synced) {
        return fail(namesNotDurable(first.shown, synced.error()));
      }
      continue;
    }
    for (const Folder& folder : device.folders) {
      if (const auto synced = fs_.syncDirectory(*folder.handle); !synced) {
        return fail(namesNotDurable(folder.shown, synced.error()));
      }
    }
  }
  return {};
}

CompressOutcome CompressionBatch::publish(Entry& entry) {
  if (!entry.copy) return {"", std::unexpected(entry.copy.error())};
  Result<std::string> output = entry.copy->publish();
  if (!output) return {"", std::unexpected(output.error())};
  return {*output, {}};
}

void CompressionBatch::removeSources(std::vector<Entry>& entries, const std::vector<std::size_t>& published,
                                     std::vector<CompressOutcome>& outcomes) {
  // Only the file that was compressed goes, and only while it is unchanged.
  std::vector<platform::Place> sources;
  std::vector<platform::FileStatus> compressed;
  for (const std::size_t i : published) {
    sources.push_back(entries[i].source.place);
    compressed.push_back(entries[i].copy->sourceStatus());
  }
  std::vector<std::string> shown;
  shown.reserve(published.size());
  std::map<platform::FileIdentity, const OpenForWriting*> tables;
  for (const std::size_t i : published) {
    shown.push_back(entries[i].source.shown);
    const platform::FileStatus& status = entries[i].copy->sourceStatus();
    tables.emplace(platform::FileIdentity{status.device, status.inode}, &entries[i].source.openForWriting);
  }
  // Each source is judged by its own caller's table of writers.
  const OpenForWriting tableOf = [&](const platform::FileStatus& file) {
    const auto found = tables.find(platform::FileIdentity{file.device, file.inode});
    const OpenForWriting* table = found == tables.end() ? nullptr : found->second;
    return table != nullptr && *table ? (*table)(file) : findInTable(fs_.filesOpenForWriting(), file);
  };
  const std::vector<Status> removed = removeTogether(
      sources, compressed, fs_,
      [&](std::size_t k) {
        return removeFileRobust(sources[k], entries[published[k]].source.shown, fs_, removal_, &compressed[k]);
      },
      tableOf, shown);
  for (std::size_t k = 0; k < published.size(); ++k) {
    if (!removed[k]) keepSource(outcomes[published[k]], removed[k].error());
  }
}

}  // namespace tez::compress
