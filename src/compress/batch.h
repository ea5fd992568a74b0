// SPDX-License-Identifier: Apache-2.0
// Compression of many files with one durability step: each copy is written
// as its file comes, and the copies are made durable together before they
// are published and their sources removed. Syncing a dozen small copies at
// once costs about one journal commit; syncing each as it is made costs a
// commit per file, which is most of what a small file costs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/remove.h"
#include "compress/registry.h"

namespace tez::compress {

class CompressionBatch {
 public:
  // When the batch asks to be settled: so many files, or so many bytes of
  // sources. A copy holds no descriptor while it waits, so the limits only
  // bound how long a finished copy waits for its publication: with one
  // sync per batch, a few hundred small files cost about one journal
  // commit.
  // A waiting copy keeps its folder's handle open, so the folders of a
  // batch are bounded too.
  struct Limits {
    std::size_t files = 256;
    std::uint64_t sourceBytes = 16ULL * 1024 * 1024;
    std::size_t folders = 32;
    // Past `files`, up to this many while the batch has gathered for less
    // than kSyncShare times what the last batch's syncs took: where the
    // syncs are slow (a volume synced whole also writes what other
    // programs wrote), a batch grows until they cost a small share of the
    // run. Up to `files` (0, the default) the count alone decides.
    std::size_t mostFiles = 0;
  };
  static constexpr int kSyncShare = 10;

  // Every file operation goes through `fs`; `removal` paces the retries of
  // a source's removal.
  CompressionBatch(std::string_view method, std::int64_t level, Limits limits, platform::FileSystem& fs,
                   RemoveRetryPolicy removal);
  CompressionBatch(const CompressionBatch&) = delete;
  CompressionBatch& operator=(const CompressionBatch&) = delete;

  // Writes the compressed copy of the source to its hidden temporary file; the
  // outcome comes from settle(). A failure here is kept for settle() too.
  // With threads > 1 the file is compressed on that many threads
  // (Compressor::Prepare).
  void add(const CompressSource& source, int threads = 1);
  // The same with a method and level of its own (a path rule's); copies of
  // several methods share the batch's durability step.
  void add(const CompressSource& source, int threads, std::string_view method, std::int64_t level);
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // The limits are reached: settle before adding more.
  bool full() const;

  // Makes every copy durable, publishes each, makes the new names durable
  // where the file system does not order them before later removals, then
  // removes their sources together, with CompressFileWithAlgorithm's
  // outcomes in the order added. A folder whose names cannot be made
  // durable keeps every source of the batch. The batch is empty
  // afterwards, even if this throws (unpublished copies are removed).
  std::vector<CompressOutcome> settle();

 private:
  struct Entry {
    CompressSource source;
    Result<PreparedCopy> copy;
    // What the copy's file system promises of its write order; a copy
    // found complete under its output name promises nothing.
    platform::DurabilityOrder order = platform::DurabilityOrder::unknown;
  };
  void addWith(const CompressSource& source, int threads, const Compressor* compressor, std::string_view method,
               std::int64_t level);
  static CompressOutcome publish(Entry& entry);
  // Removes the sources of the published copies at once; a failure turns
  // the copy's outcome into "Compression succeeded but source removal
  // failed".
  void removeSources(std::vector<Entry>& entries, const std::vector<std::size_t>& published,
                     std::vector<CompressOutcome>& outcomes);
  // Every copy on disk before any is published; a copy that cannot be made
  // so is dropped with the cause.
  void makeDurable(std::vector<Entry>& entries);
  // The output names of the published copies on disk, so that no removal
  // of a source can outlive a power cut that loses its copy's name. The
  // failure names the folder and the cause.
  Status makeNamesDurable(const std::vector<Entry>& entries, const std::vector<std::size_t>& published);

  const Compressor* compressor_;
  std::string method_;
  std::int64_t level_;
  Limits limits_;
  platform::FileSystem& fs_;
  RemoveRetryPolicy removal_;
  std::vector<Entry> entries_;
  std::uint64_t sourceBytes_ = 0;
  std::set<const platform::DirectoryHandle*> folders_;  // of the sources in the batch
  // What each device's file system promised, learned by an earlier batch:
  // asking costs a few calls and reads of the system's tables.
  std::map<std::uint64_t, platform::DurabilityOrder> orders_;
  // When the first copy of the batch was added, and how long the last
  // batch's syncs took.
  std::chrono::steady_clock::time_point gatheringSince_;
  std::chrono::steady_clock::duration lastSyncs_{};
};

}  // namespace tez::compress
