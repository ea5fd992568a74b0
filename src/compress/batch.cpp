#include "compress/batch.h"

#include <fmt/format.h>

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

void CompressionBatch::add(const CompressSource& source) {
  if (compressor_ == nullptr) {
    entries_.push_back({source, fail(fmt::format("unknown compression method: {}", method_))});
    return;
  }
  entries_.push_back({source, compressor_->Prepare(source, level_, fs_)});
  if (const auto& copy = entries_.back().copy) sourceBytes_ += copy->sourceSize();
}

bool CompressionBatch::full() const {
  return entries_.size() >= limits_.files || sourceBytes_ >= limits_.sourceBytes;
}

std::vector<CompressOutcome> CompressionBatch::settle() {
  // Taken out first, so an exception leaves the batch empty and the
  // unpublished copies are removed with the entries.
  std::vector<Entry> entries = std::exchange(entries_, {});
  sourceBytes_ = 0;
  for (Entry& entry : entries) {
    if (entry.copy) entry.copy->startWriteback();
  }
  for (Entry& entry : entries) {
    if (!entry.copy) continue;
    if (Status durable = entry.copy->makeDurable(); !durable) entry.copy = std::unexpected(durable.error());
  }
  std::vector<CompressOutcome> outcomes;
  outcomes.reserve(entries.size());
  for (Entry& entry : entries) outcomes.push_back(finish(entry));
  return outcomes;
}

CompressOutcome CompressionBatch::finish(Entry& entry) {
  if (!entry.copy) return {"", std::unexpected(entry.copy.error())};
  Result<std::string> output = entry.copy->publish();
  if (!output) return {"", std::unexpected(output.error())};
  // Only the file that was compressed goes, and only while it is unchanged.
  const platform::FileStatus compressed = entry.copy->sourceStatus();
  Status removed = removeFileRobust(entry.source.place, entry.source.shown, fs_, removal_, &compressed);
  if (!removed) {
    logMessage(" [ Warning]  Compression succeeded but source removal failed: " + removed.error().text());
    return {*output, fail(Error::wrap("Compression succeeded but source removal failed: ", removed.error()))};
  }
  return {*output, {}};
}

}  // namespace tez::compress
