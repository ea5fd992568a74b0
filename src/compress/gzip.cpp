// SPDX-License-Identifier: Apache-2.0
#include <fmt/format.h>
#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "base/path.h"
#include "base/text.h"
#include "base/time_stamp.h"
#include "base/utf8.h"
#include "base/version.h"
#include "compress/compressors.h"
#include "compress/copy.h"
#include "compress/gzip_members.h"
#include "compress/parallel_blocks.h"
#include "compress/resume.h"
#include "compress/reuse_pool.h"
#include "disk/format.h"

namespace tez::compress {
namespace {

constexpr unsigned char kMethodDeflate = 8;
constexpr int kOsUnknown = 255;
constexpr unsigned char kFlagName = 0x08;
constexpr unsigned char kFlagComment = 0x10;

// The base name in ISO 8859-1, or nothing when it is not valid UTF-8 or
// holds a character beyond U+00FF.
std::optional<std::string> latin1Name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const utf8::CodePoint point = utf8::decode(name, i);
    if (!point.valid || point.value > 0xFF) return std::nullopt;
    out += static_cast<char>(point.value);
    i += point.size;
  }
  return out;
}

std::string gzipComment(std::int64_t level, std::int64_t sourceSize) {
  return fmt::format(
      "\n Compressed by Tez Log Rotation Utility\n Version: {}\n"
      " Made by the Tez Log Rotation developers\n"
      "\n Compression Method: {}\n Compression Level : {}\n Compression Date  : {}\n Original Size     : {} ({} "
      "bytes)\n",
      kVersionText, "gzip", level, startTimeText(), disk::formatSize(sourceSize), sourceSize);
}

// XFL reads 2 at level 9, 4 at level 1, else 0 (the stored level 0 too).
unsigned char extraFlags(int level) { return level == 9 ? 2 : (level == 1 ? 4 : 0); }

// libdeflate's levels are ours: 0 stores, 1 fastest to 9 best. Level -1 is
// the default, 6, as it was with every deflate writer before.
constexpr int kDefaultLibraryLevel = 6;
int libraryLevelOf(int level) { return level == -1 ? kDefaultLibraryLevel : level; }

void appendLittle32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The member headers of one copy. The first carries the name, the comment
// and the time; the later ones only what every member needs (RFC 1952
// readers take the name and time from the first). No FTEXT, FHCRC or
// FEXTRA, so the name and comment follow the fixed ten bytes.
class MemberHeaders {
 public:
  MemberHeaders(int level, std::uint32_t mtime, const std::optional<std::string>& name, const std::string& comment)
      : first_(fixedPart(level, (name ? kFlagName : 0) | kFlagComment, mtime)), later_(fixedPart(level, 0, 0)) {
    if (name) first_.append(name->c_str(), name->size() + 1);
    first_.append(comment.c_str(), comment.size() + 1);
  }

  const std::string& next() {
    const bool first = !started_;
    started_ = true;
    return first ? first_ : later_;
  }
  bool started() const { return started_; }

 private:
  static std::string fixedPart(int level, unsigned char flags, std::uint32_t mtime) {
    std::string header = {'\x1f', '\x8b', static_cast<char>(kMethodDeflate), static_cast<char>(flags)};
    appendLittle32(header, mtime);
    header += static_cast<char>(extraFlags(level));
    header += static_cast<char>(kOsUnknown);
    return header;
  }

  std::string first_;
  std::string later_;
  bool started_ = false;
};

struct CompressorFree {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

// Deflates whole pieces at one level with one libdeflate compressor; one
// thread at a time.
class PieceDeflater {
 public:
  Status init(int libraryLevel) {
    if (compressor_ && level_ == libraryLevel) return {};
    compressor_.reset(libdeflate_alloc_compressor(libraryLevel));
    level_ = libraryLevel;
    if (!compressor_) return fail(fmt::format("libdeflate: cannot allocate a compressor at level {}", libraryLevel));
    return {};
  }

  // Appends the piece's deflate data to `out` and gives its CRC-32. The
  // output has room for the library's own bound, so a piece that does not
  // fit is a fault of ours or the library's: an error naming the file,
  // never a copy without the piece.
  Status deflate(std::string_view piece, std::string& out, std::uint32_t& crc, std::string_view shown,
                 std::uint64_t offset) {
    const std::size_t before = out.size();
    const std::size_t bound = libdeflate_deflate_compress_bound(compressor_.get(), piece.size());
    std::size_t written = 0;
    out.resize_and_overwrite(before + bound, [&](char* data, std::size_t) {
      written = libdeflate_deflate_compress(compressor_.get(), piece.data(), piece.size(), data + before, bound);
      return before + written;
    });
    if (written == 0) {
      return fail(fmt::format("{}: libdeflate could not fit the piece at byte {} ({} bytes) in its own bound of {} "
                              "bytes",
                              escapeControl(shown), offset, piece.size(), bound));
    }
    crc = libdeflate_crc32(0, piece.data(), piece.size());
    return {};
  }

 private:
  std::unique_ptr<libdeflate_compressor, CompressorFree> compressor_;
  int level_ = -1;
};

// What a copy borrows and gives back for the next one: a compressor and
// the buffers of one piece and its member. Making them afresh would cost
// more than compressing a small log file; they never grow beyond one piece
// and its bound. Pooled, not thread-local (see reuse_pool.h).
struct GzipState {
  PieceDeflater deflater;
  std::string piece;
  std::string member;
};
using GzipStatePool = ReusePool<std::unique_ptr<GzipState>>;

GzipStatePool& gzipStates() {
  static GzipStatePool pool;
  return pool;
}

GzipStatePool::Lease pooledState() {
  return gzipStates().take([] { return std::make_unique<GzipState>(); });
}

// The copy on one thread: the source is gathered a piece at a time, and
// each full piece becomes a member once more input shows it is not the
// last, so a source of exactly one piece is one member.
// A copy with small buffers has a state of its own, not pooled, so the
// memory goes when the copy ends.
class GzipEncoder final : public StreamEncoder {
 public:
  GzipEncoder(MemberHeaders headers, std::string shown, std::size_t pieceSize)
      : headers_(std::move(headers)),
        shown_(std::move(shown)),
        pieceSize_(pieceSize),
        own_(pieceSize == kGzipPieceSize ? nullptr : std::make_unique<GzipState>()),
        lease_(own_ ? std::nullopt : std::optional<GzipStatePool::Lease>(pooledState())),
        state_(stateOf(own_, lease_)) {
    state_.piece.clear();
  }

  Status init(int libraryLevel) { return state_.deflater.init(libraryLevel); }

  Status write(std::string_view input, const ByteSink& out) override {
    while (!input.empty()) {
      if (state_.piece.size() == pieceSize_) {
        if (Status put = emit(out); !put) return put;
      }
      const std::size_t taken = std::min(pieceSize_ - state_.piece.size(), input.size());
      state_.piece.append(input.substr(0, taken));
      input.remove_prefix(taken);
    }
    return {};
  }

  // An empty source still gets its one (empty) member.
  Status finish(const ByteSink& out) override {
    if (state_.piece.empty() && headers_.started()) return {};
    return emit(out);
  }

 private:
  Status emit(const ByteSink& out) {
    std::string& member = state_.member;
    member = headers_.next();
    std::uint32_t crc = 0;
    if (Status packed = state_.deflater.deflate(state_.piece, member, crc, shown_, offset_); !packed) return packed;
    appendLittle32(member, crc);
    appendLittle32(member, static_cast<std::uint32_t>(state_.piece.size()));
    offset_ += state_.piece.size();
    state_.piece.clear();
    return out(member);
  }

  MemberHeaders headers_;
  std::string shown_;
  std::size_t pieceSize_;
  static GzipState& stateOf(const std::unique_ptr<GzipState>& own, std::optional<GzipStatePool::Lease>& lease) {
    if (lease.has_value()) return ***lease;
    return *own;
  }

  std::unique_ptr<GzipState> own_;             // a copy with small buffers
  std::optional<GzipStatePool::Lease> lease_;  // else one from the pool

  GzipState& state_;
  std::uint64_t offset_ = 0;
};

// Deflates one piece for the copy made on several threads.
class PieceBlockCompressor final : public BlockCompressor {
 public:
  explicit PieceBlockCompressor(std::string shown) : shown_(std::move(shown)) {}
  Status init(int libraryLevel) { return deflater_.init(libraryLevel); }

  Status compress(BlockJob& job) override {
    job.output.clear();
    return deflater_.deflate(job.data(), job.output, job.check, shown_, job.offset);
  }

 private:
  PieceDeflater deflater_;
  std::string shown_;
};

// The copy on several threads: the same pieces as on one thread, each
// deflated by whichever worker takes it, written in order as the same
// members, so the copy is the one-thread copy byte for byte. Two pieces
// per worker: with one, the caller waits for the oldest piece while the
// workers that finished theirs have nothing to take.
class ParallelGzipEncoder final : public StreamEncoder {
 public:
  ParallelGzipEncoder(int libraryLevel, MemberHeaders headers, const std::string& shown, int threads)
      : headers_(std::move(headers)),
        blocks_({.blockSize = kGzipPieceSize, .history = 0, .threads = threads, .blocksPerWorker = 2},
                [libraryLevel, shown] -> Result<std::unique_ptr<BlockCompressor>> {
                  auto compressor = std::make_unique<PieceBlockCompressor>(shown);
                  if (Status ready = compressor->init(libraryLevel); !ready) return fail(ready.error());
                  return compressor;
                }) {}

  Status write(std::string_view input, const ByteSink& out) override { return blocks_.write(input, sinkTo(out)); }
  Status finish(const ByteSink& out) override { return blocks_.finish(sinkTo(out)); }

 private:
  // A stream that ends on a piece's edge ends with an empty block: it adds
  // no member, unless it is the only one (an empty source).
  ParallelBlocks::BlockSink sinkTo(const ByteSink& out) {
    return [this, &out](const BlockJob& job) -> Status {
      const std::string_view data = job.data();
      if (data.empty() && headers_.started()) return {};
      std::string trailer;
      appendLittle32(trailer, job.check);
      appendLittle32(trailer, static_cast<std::uint32_t>(data.size()));
      for (const std::string_view part : {std::string_view(headers_.next()), std::string_view(job.output),
                                          std::string_view(trailer)}) {
        if (Status sent = out(part); !sent) return sent;
      }
      return {};
    };
  }

  MemberHeaders headers_;
  ParallelBlocks blocks_;
};

}  // namespace

Result<PreparedCopy> GzipCompressor::Prepare(const CompressSource& source, std::int64_t level,
                                             platform::FileSystem& fs, int threads) const {
  const int used = static_cast<int>(ValidateLevel(level) ? level : DefaultLevel());
  const int libraryLevel = libraryLevelOf(used);
  return prepareCompressedCopy(
      source, Extension(), fs,
      [&](const platform::FileStatus& opened) -> Result<std::unique_ptr<StreamEncoder>> {
        // The size shown in the comment is the one the open saw: a file that
        // differs from it once read is never published.
        const auto size = static_cast<std::int64_t>(opened.size);
        const std::int64_t seconds = opened.modified.seconds;
        const std::uint32_t mtime = seconds > 0 && seconds <= 0xFFFFFFFFLL ? static_cast<std::uint32_t>(seconds) : 0;
        MemberHeaders headers(used, mtime, latin1Name(path::baseName(source.shown)), gzipComment(used, size));
        // One thread for a big file still deflates on a thread of its own; the
        // copy is the same either way.
        if (!source.smallBuffers && (threads > 1 || opened.size >= kOverlapFromBytes)) {
          return std::make_unique<ParallelGzipEncoder>(libraryLevel, std::move(headers), source.shown,
                                                       std::max(threads, 1));
        }
        auto encoder = std::make_unique<GzipEncoder>(std::move(headers), source.shown,
                                                     source.smallBuffers ? kSmallGzipPieceSize : kGzipPieceSize);
        if (Status ready = encoder->init(libraryLevel); !ready) {
          return fail(Error::wrap("failed to create gzip writer: ", ready.error()));
        }
        return encoder;
      },
      [] { return makeGzipDecoder(); });
}

}  // namespace tez::compress
