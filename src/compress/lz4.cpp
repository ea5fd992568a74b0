// SPDX-License-Identifier: Apache-2.0
#include <fmt/format.h>
#include <lz4.h>
#include <lz4frame.h>
#include <lz4hc.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>

#include "compress/compressors.h"
#include "compress/copy.h"
#include "compress/parallel_blocks.h"
#include "compress/resume.h"
#include "compress/reuse_pool.h"
#include "compress/xxh32.h"

namespace tez::compress {
namespace {

// Level 0 is the fast mode; 1 to 9 spread over liblz4's high-compression
// levels 3 to 12 (its frame writer uses the fast mode below 3).
constexpr std::array<int, 10> kLibraryLevels = {0, 3, 4, 5, 6, 8, 9, 10, 11, 12};

Error lz4Error(std::size_t code) { return Error(fmt::format("lz4: {}", LZ4F_getErrorName(code))); }

LZ4F_preferences_t framePreferences(int libraryLevel) {
  LZ4F_preferences_t preferences{};
  preferences.frameInfo.blockSizeID = LZ4F_max4MB;
  preferences.frameInfo.blockMode = LZ4F_blockIndependent;
  preferences.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
  preferences.frameInfo.blockChecksumFlag = LZ4F_noBlockChecksum;
  preferences.frameInfo.frameType = LZ4F_frame;
  preferences.frameInfo.contentSize = 0;  // not recorded
  preferences.compressionLevel = libraryLevel;
  return preferences;
}

// What one LZ4 copy hands to the next: the frame writer's context and an
// output buffer that holds a whole 4 MiB block. Making them afresh would
// cost more than compressing a small log file.
struct Lz4State {
  LZ4F_cctx* context = nullptr;
  std::size_t created = 0;  // the error code of the creation, if any
  std::unique_ptr<char[]> out;
  std::size_t capacity = 0;
  Lz4State() { created = LZ4F_createCompressionContext(&context, LZ4F_VERSION); }
  ~Lz4State() { LZ4F_freeCompressionContext(context); }
  Lz4State(const Lz4State&) = delete;
  Lz4State& operator=(const Lz4State&) = delete;
};

using Lz4StatePool = ReusePool<std::unique_ptr<Lz4State>>;

Lz4StatePool& lz4States() {
  static Lz4StatePool pool;
  return pool;
}

class Lz4Encoder final : public StreamEncoder {
 public:
  explicit Lz4Encoder(int libraryLevel)
      : preferences_(framePreferences(libraryLevel)),
        state_(lz4States().take([] { return std::make_unique<Lz4State>(); })) {}
  Lz4Encoder(const Lz4Encoder&) = delete;
  Lz4Encoder& operator=(const Lz4Encoder&) = delete;

  Status init() {
    Lz4State& state = **state_;
    if (const std::size_t created = state.created; LZ4F_isError(created)) {
      state_->reset();  // not kept for the next copy
      return fail(lz4Error(created));
    }
    // Room for a whole block the frame writer may be holding back.
    capacity_ = LZ4F_compressBound(kCopyBufferSize, &preferences_);
    if (state.capacity < capacity_) {
      state.out = std::make_unique_for_overwrite<char[]>(capacity_);
      state.capacity = capacity_;
    }
    context_ = state.context;
    out_ = state.out.get();
    return {};
  }

  Status write(std::string_view input, const ByteSink& out) override {
    if (Status begun = begin(out); !begun) return begun;
    const std::size_t size = LZ4F_compressUpdate(context_, out_, capacity_, input.data(), input.size(), nullptr);
    if (LZ4F_isError(size)) return fail(lz4Error(size));
    return size > 0 ? out({out_, size}) : Status{};
  }

  Status finish(const ByteSink& out) override {
    if (Status begun = begin(out); !begun) return begun;
    const std::size_t size = LZ4F_compressEnd(context_, out_, capacity_, nullptr);
    if (LZ4F_isError(size)) return fail(lz4Error(size));
    return out({out_, size});
  }

 private:
  // The frame header, written before the first block (or the end mark).
  Status begin(const ByteSink& out) {
    if (begun_) return {};
    begun_ = true;
    const std::size_t size = LZ4F_compressBegin(context_, out_, capacity_, &preferences_);
    if (LZ4F_isError(size)) return fail(lz4Error(size));
    return out({out_, size});
  }

  LZ4F_preferences_t preferences_;
  std::size_t capacity_ = 0;
  Lz4StatePool::Lease state_;
  char* out_ = nullptr;  // the state's buffer
  LZ4F_cctx* context_ = nullptr;  // the state's context; a new frame resets it
  bool begun_ = false;
};

// The frame written on several threads has the same header as the one the
// frame writer makes from framePreferences: version 01, independent blocks,
// content checksum, no block checksums, no content size, 4 MiB blocks.
constexpr std::size_t kBlockSize = std::size_t{4} * 1024 * 1024;
constexpr unsigned char kFrameFlags = 0x40 | 0x20 | 0x04;
constexpr unsigned char kBlockSizeCode = 7 << 4;
constexpr std::uint32_t kUncompressedBlock = 0x80000000U;
constexpr std::size_t kBlockHeaderSize = 4;
// liblz4's high-compression mode starts at this level; below it the frame
// writer uses the fast mode with acceleration 1.
constexpr int kFirstHighLevel = 3;

void appendLittle32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

std::string frameHeader() {
  std::string header;
  appendLittle32(header, LZ4F_MAGICNUMBER);
  const std::string descriptor = {static_cast<char>(kFrameFlags), static_cast<char>(kBlockSizeCode)};
  header += descriptor;
  header += static_cast<char>((xxh32(descriptor) >> 8) & 0xFF);
  return header;
}

// Compresses one block as the frame writer does: a block that does not
// shrink is stored as it is, marked uncompressed.
class Lz4BlockCompressor final : public BlockCompressor {
 public:
  explicit Lz4BlockCompressor(int libraryLevel)
      : libraryLevel_(libraryLevel),
        state_(std::make_unique_for_overwrite<char[]>(
            static_cast<std::size_t>(libraryLevel >= kFirstHighLevel ? LZ4_sizeofStateHC() : LZ4_sizeofState()))) {}

  Status compress(BlockJob& job) override {
    const std::string_view data = job.data();
    if (data.empty()) {
      job.output.clear();  // an empty stream has no data block, only the end mark
      return {};
    }
    const int size = static_cast<int>(data.size());
    job.output.resize_and_overwrite(kBlockHeaderSize + data.size(), [&](char* out, std::size_t) {
      char* const body = out + kBlockHeaderSize;
      const int packed = libraryLevel_ >= kFirstHighLevel
                             ? LZ4_compress_HC_extStateHC(state_.get(), data.data(), body, size, size - 1, libraryLevel_)
                             : LZ4_compress_fast_extState(state_.get(), data.data(), body, size, size - 1, 1);
      std::uint32_t header = static_cast<std::uint32_t>(packed);
      if (packed <= 0) {
        std::memcpy(body, data.data(), data.size());
        header = static_cast<std::uint32_t>(data.size()) | kUncompressedBlock;
      }
      for (std::size_t i = 0; i < kBlockHeaderSize; ++i) out[i] = static_cast<char>((header >> (8 * i)) & 0xFF);
      return kBlockHeaderSize + (packed <= 0 ? data.size() : static_cast<std::size_t>(packed));
    });
    return {};
  }

 private:
  int libraryLevel_;
  std::unique_ptr<char[]> state_;
};

// One LZ4 frame whose blocks are compressed on several threads. XXH32
// cannot be joined from parts, so the content checksum runs over the
// blocks in order. With one worker the caller sums as it reads, while the
// worker compresses; with more, the caller's reading and writing would
// hold them all up, so the sum is the blocks' pass in order on a worker.
class ParallelLz4Encoder final : public StreamEncoder {
 public:
  ParallelLz4Encoder(int libraryLevel, int threads)
      : sumOnWorkers_(threads > 1),
        blocks_({.blockSize = kBlockSize,
                 .history = 0,
                 .threads = threads,
                 // Two blocks a worker keep them fed; the caller, quicker
                 // without the sum, would otherwise fill a deeper window.
                 .blocksPerWorker = 2,
                 .inOrder = sumOnWorkers_ ? std::function<void(std::string_view)>(
                                                [this](std::string_view data) { checksum_.update(data); })
                                          : nullptr},
                [libraryLevel] -> Result<std::unique_ptr<BlockCompressor>> {
                  return std::make_unique<Lz4BlockCompressor>(libraryLevel);
                }) {}

  Status write(std::string_view input, const ByteSink& out) override {
    if (Status begun = begin(out); !begun) return begun;
    if (!sumOnWorkers_) checksum_.update(input);
    return blocks_.write(input, sinkTo(out));
  }

  Status finish(const ByteSink& out) override {
    if (Status begun = begin(out); !begun) return begun;
    if (Status done = blocks_.finish(sinkTo(out)); !done) return done;
    std::string end;
    appendLittle32(end, 0);  // the end mark
    appendLittle32(end, checksum_.digest());
    return out(end);
  }

 private:
  Status begin(const ByteSink& out) {
    if (begun_) return {};
    begun_ = true;
    return out(frameHeader());
  }

  static ParallelBlocks::BlockSink sinkTo(const ByteSink& out) {
    return [&out](const BlockJob& job) -> Status { return job.output.empty() ? Status{} : out(job.output); };
  }

  bool sumOnWorkers_;
  Xxh32 checksum_;  // before blocks_: its workers may update it until they are joined
  ParallelBlocks blocks_;
  bool begun_ = false;
};

// Accepts exactly one frame that records a content checksum (liblz4
// verifies it before it reports the end of the frame).
class Lz4Decoder final : public StreamDecoder {
 public:
  Lz4Decoder() : out_(new char[kCopyBufferSize]) {}
  ~Lz4Decoder() override { LZ4F_freeDecompressionContext(context_); }
  Lz4Decoder(const Lz4Decoder&) = delete;
  Lz4Decoder& operator=(const Lz4Decoder&) = delete;

  Status init() {
    const std::size_t created = LZ4F_createDecompressionContext(&context_, LZ4F_VERSION);
    if (LZ4F_isError(created)) return fail(lz4Error(created));
    return {};
  }

  Status write(std::string_view input, const ByteSink& out) override {
    start_.note(input);
    bool outputFull = false;
    while (!ended_ && (!input.empty() || outputFull)) {
      std::size_t produced = kCopyBufferSize;
      std::size_t consumed = input.size();
      const std::size_t ret = LZ4F_decompress(context_, out_.get(), &produced, input.data(), &consumed, nullptr);
      if (LZ4F_isError(ret)) return fail(lz4Error(ret));
      input.remove_prefix(consumed);
      if (produced > 0) {
        if (Status sent = out({out_.get(), produced}); !sent) return sent;
      }
      ended_ = ret == 0;
      outputFull = produced == kCopyBufferSize;
      if (!ended_ && !outputFull && consumed == 0 && !input.empty()) return fail("lz4: no progress");
    }
    if (!input.empty()) return fail("lz4: data after the end of the frame");
    return {};
  }

  bool complete() const override { return ended_ && start_.checksummed(LZ4F_MAGICNUMBER); }

 private:
  LZ4F_dctx* context_ = nullptr;
  std::unique_ptr<char[]> out_;
  FrameStart start_;
  bool ended_ = false;
};

}  // namespace

Result<PreparedCopy> Lz4Compressor::Prepare(const CompressSource& source, std::int64_t level,
                                            platform::FileSystem& fs, int threads) const {
  const std::int64_t used = ValidateLevel(level) ? level : DefaultLevel();
  const int libraryLevel = kLibraryLevels[static_cast<std::size_t>(used)];
  return prepareCompressedCopy(source, Extension(), fs, [&](const platform::FileStatus& opened)
                                                        -> Result<std::unique_ptr<StreamEncoder>> {
    // One thread for a big file still compresses on a thread of its own;
    // the frame is the same either way.
    if (threads > 1 || opened.size >= kOverlapFromBytes) {
      return std::make_unique<ParallelLz4Encoder>(libraryLevel, std::max(threads, 1));
    }
    auto encoder = std::make_unique<Lz4Encoder>(libraryLevel);
    if (Status ready = encoder->init(); !ready) return fail(Error::wrap("failed to create lz4 writer: ", ready.error()));
    return encoder;
  }, [] -> Result<std::unique_ptr<StreamDecoder>> {
    auto decoder = std::make_unique<Lz4Decoder>();
    if (Status ready = decoder->init(); !ready) return fail(ready.error());
    return decoder;
  });
}

}  // namespace tez::compress
