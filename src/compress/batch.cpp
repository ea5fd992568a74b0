#include "compress/batch.h"

#include <fmt/format.h>

#include <map>
#include <utility>

#include "base/log.h"

namespace tez::compress {

CompressionBatch::CompressionBatch(std::string_view method, std::int64_t level, Limits limits)
    : CompressionBatch(method, level, limits, platform::realFileSystem(), RemoveRetryPolicy{}) {}

CompressionBatch::CompressionBatch(std::string_view method, std::int64_t level, Limits limits,
                                   platform::FileSystem& fs, RemoveRetryPolicy removal)
    : compressor_(findCompressor(method)),
      method_(method),
      level_(level),
      limits_(limits),
      fs_(fs),
      removal_(std::move(removal)) {}

void CompressionBatch::add(const CompressSource& source, int threads) {
  if (compressor_ == nullptr) {
    entries_.push_back({source, fail(fmt::format("unknown compression method: {}", method_))});
    return;
  }
  entries_.push_back({source, compressor_->Prepare(source, level_, fs_, threads)});
  if (const auto& copy = entries_.back().copy) sourceBytes_ += copy->sourceSize();
  folders_.insert(source.place.folder.get());
}

bool CompressionBatch::full() const {
  return entries_.size() >= limits_.files || sourceBytes_ >= limits_.sourceBytes || folders_.size() >= limits_.folders;
}

std::vector<CompressOutcome> CompressionBatch::settle() {
  // Taken out first, so an exception leaves the batch empty and the
  // unpublished copies are removed with the entries.
  std::vector<Entry> entries = std::exchange(entries_, {});
  sourceBytes_ = 0;
  folders_.clear();
  makeDurable(entries);
  std::vector<CompressOutcome> outcomes;
  outcomes.reserve(entries.size());
  std::vector<std::size_t> published;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    outcomes.push_back(publish(entries[i]));
    if (outcomes.back().status) published.push_back(i);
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
    switch (group.front()->copy->durabilityOrder()) {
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
  const std::vector<Status> removed = removeTogether(sources, compressed, fs_, [&](std::size_t k) {
    return removeFileRobust(sources[k], entries[published[k]].source.shown, fs_, removal_, &compressed[k]);
  });
  for (std::size_t k = 0; k < published.size(); ++k) {
    if (removed[k]) continue;
    logTagged(LogTag::warning, "Compression succeeded but source removal failed: " + removed[k].error().text());
    outcomes[published[k]].status = fail(Error::wrap("Compression succeeded but source removal failed: ", removed[k].error()));
  }
}

}  // namespace tez::compress
