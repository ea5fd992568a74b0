// SPDX-License-Identifier: Apache-2.0
#include <fmt/format.h>
#include <zstd.h>

#include <array>
#include <memory>
#include <optional>

#include "compress/compressors.h"
#include "compress/copy.h"
#include "compress/resume.h"
#include "compress/reuse_pool.h"

namespace tez::compress {
namespace {

// The four speed levels, fastest first, as libzstd levels (chosen by
// measuring text logs: each step costs about twice the time of the one
// before for a clearly smaller copy).
constexpr std::array<int, 4> kSpeedLevels = {1, 3, 7, 11};

// Levels below 3 are speed 1, 3 to 5 speed 2, 6 to 9 speed 3, 10 and above
// speed 4.
int speedLevel(std::int64_t level) {
  if (level < 3) return 1;
  if (level <= 5) return 2;
  if (level <= 9) return 3;
  return 4;
}

// The input one of libzstd's workers compresses at a time when a file is
// spread over several threads.
constexpr int kJobSize = 8 * 1024 * 1024;

Error zstdError(std::size_t code) { return Error(fmt::format("zstd: {}", ZSTD_getErrorName(code))); }

using OwnedContext = std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)>;
using ContextPool = ReusePool<OwnedContext>;

// Compression contexts kept from file to file: setting one up costs more
// than compressing a small log file.
ContextPool& compressionContexts() {
  static ContextPool pool;
  return pool;
}

class ZstdEncoder final : public StreamEncoder {
 public:
  // `workers` are libzstd's threads (0: the caller's thread compresses).
  // With workers the encoder has a context of its own, freed with it:
  // libzstd's worker threads and their buffers then live only as long as
  // the one big file, not as long as the pool that lends out the contexts
  // small files use.
  explicit ZstdEncoder(int workers)
      : owned_(workers > 0 ? ZSTD_createCCtx() : nullptr, &ZSTD_freeCCtx),
        reused_(workers > 0 ? std::nullopt : std::optional(compressionContexts().take([] {
          return OwnedContext(ZSTD_createCCtx(), &ZSTD_freeCCtx);
        }))),
        // NOLINTNEXTLINE(bugprone-unchecked-optional-access): reused_ holds a context whenever workers == 0
        context_(workers > 0 ? owned_.get() : (*reused_)->get()),
        workers_(workers),
        out_(new char[kCopyBufferSize]) {}
  // A frame left unfinished (a failed copy) is dropped with the encoder.
  ~ZstdEncoder() override {
    if (context_ != nullptr) ZSTD_CCtx_reset(context_, ZSTD_reset_session_only);
  }
  ZstdEncoder(const ZstdEncoder&) = delete;
  ZstdEncoder& operator=(const ZstdEncoder&) = delete;

  // The source's size lets the encoder size its tables to the file, which
  // makes small files much cheaper; a file that changes size meanwhile
  // fails the frame, and the copy is dropped.
  Status init(int libraryLevel, std::uint64_t sourceSize) {
    if (context_ == nullptr) return fail("zstd: cannot allocate the compression context");
    if (const std::size_t ret = ZSTD_CCtx_reset(context_, ZSTD_reset_session_and_parameters); ZSTD_isError(ret)) {
      return fail(zstdError(ret));
    }
    for (const auto& [parameter, value] : {std::pair{ZSTD_c_compressionLevel, libraryLevel},
                                           std::pair{ZSTD_c_checksumFlag, 1}}) {
      const std::size_t ret = ZSTD_CCtx_setParameter(context_, parameter, value);
      if (ZSTD_isError(ret)) return fail(zstdError(ret));
    }
    if (const std::size_t ret = ZSTD_CCtx_setPledgedSrcSize(context_, sourceSize); ZSTD_isError(ret)) {
      return fail(zstdError(ret));
    }
    sourceSize_ = sourceSize;
    // A libzstd built without threads refuses the setting: the caller's
    // thread then. One worker still helps: libzstd compresses a job on it
    // while the caller reads the next and writes the one before.
    if (workers_ > 0) multithreaded_ = !ZSTD_isError(ZSTD_CCtx_setParameter(context_, ZSTD_c_nbWorkers, workers_));
    // Each worker holds a few jobs' input and output: libzstd's own job size
    // (four windows) took about 60 MiB a worker at level 11.
    if (multithreaded_) {
      if (const std::size_t ret = ZSTD_CCtx_setParameter(context_, ZSTD_c_jobSize, kJobSize); ZSTD_isError(ret)) {
        return fail(zstdError(ret));
      }
    }
    return {};
  }

  Status write(std::string_view input, const ByteSink& out) override {
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    while (in.pos < in.size) {
      if (Status step = pump(in, ZSTD_e_continue, out); !step) return step;
    }
    return {};
  }

  Status finish(const ByteSink& out) override {
    ZSTD_inBuffer in{nullptr, 0, 0};
    while (!done_) {
      if (Status step = pump(in, ZSTD_e_end, out); !step) return step;
    }
    return {};
  }

 private:
  Status pump(ZSTD_inBuffer& in, ZSTD_EndDirective mode, const ByteSink& out) {
    ZSTD_outBuffer buffer{out_.get(), kCopyBufferSize, 0};
    const std::size_t inputBefore = in.pos;
    std::size_t remaining = ZSTD_compressStream2(context_, &buffer, &in, mode);
    // The worker threads start with the first call; when the system
    // refuses them, nothing is consumed yet and one thread does the frame.
    if (ZSTD_isError(remaining) && multithreaded_ && !started_ && in.pos == inputBefore && buffer.pos == 0) {
      if (Status single = fallBackToOneThread(); !single) return single;
      remaining = ZSTD_compressStream2(context_, &buffer, &in, mode);
    }
    started_ = true;
    if (ZSTD_isError(remaining)) return fail(zstdError(remaining));
    done_ = mode == ZSTD_e_end && remaining == 0;
    if (buffer.pos > 0) return out({out_.get(), buffer.pos});
    return {};
  }

  Status fallBackToOneThread() {
    multithreaded_ = false;
    for (const std::size_t ret : {ZSTD_CCtx_reset(context_, ZSTD_reset_session_only),
                                  ZSTD_CCtx_setParameter(context_, ZSTD_c_nbWorkers, 0),
                                  ZSTD_CCtx_setPledgedSrcSize(context_, sourceSize_)}) {
      if (ZSTD_isError(ret)) return fail(zstdError(ret));
    }
    return {};
  }

  OwnedContext owned_;
  std::optional<ContextPool::Lease> reused_;  // with one thread
  ZSTD_CCtx* context_;
  int workers_;
  std::unique_ptr<char[]> out_;
  std::uint64_t sourceSize_ = 0;
  bool multithreaded_ = false;
  bool started_ = false;
  bool done_ = false;
};

// Accepts exactly one frame that records a content checksum (libzstd
// verifies it before it reports the end of the frame).
class ZstdDecoder final : public StreamDecoder {
 public:
  ZstdDecoder() : context_(ZSTD_createDCtx()), out_(new char[kCopyBufferSize]) {}
  ~ZstdDecoder() override { ZSTD_freeDCtx(context_); }
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;

  Status init() const {
    if (context_ == nullptr) return fail("zstd: cannot allocate the decompression context");
    return {};
  }

  Status write(std::string_view input, const ByteSink& out) override {
    start_.note(input);
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    bool outputFull = false;
    while (!ended_ && (in.pos < in.size || outputFull)) {
      ZSTD_outBuffer buffer{out_.get(), kCopyBufferSize, 0};
      const std::size_t before = in.pos;
      const std::size_t ret = ZSTD_decompressStream(context_, &buffer, &in);
      if (ZSTD_isError(ret)) return fail(zstdError(ret));
      if (buffer.pos > 0) {
        if (Status sent = out({out_.get(), buffer.pos}); !sent) return sent;
      }
      ended_ = ret == 0;
      outputFull = buffer.pos == buffer.size;
      if (!ended_ && !outputFull && in.pos == before && in.pos < in.size) return fail("zstd: no progress");
    }
    if (in.pos < in.size) return fail("zstd: data after the end of the frame");
    return {};
  }

  bool complete() const override { return ended_ && start_.checksummed(ZSTD_MAGICNUMBER); }

 private:
  ZSTD_DCtx* context_;
  std::unique_ptr<char[]> out_;
  FrameStart start_;
  bool ended_ = false;
};

}  // namespace

Result<PreparedCopy> ZstdCompressor::Prepare(const CompressSource& source, std::int64_t level,
                                             platform::FileSystem& fs, int threads) const {
  const std::int64_t used = ValidateLevel(level) ? level : DefaultLevel();
  const int libraryLevel = kSpeedLevels[static_cast<std::size_t>(speedLevel(used) - 1)];
  return prepareCompressedCopy(source, Extension(), fs, [&](const platform::FileStatus& opened)
                                                        -> Result<std::unique_ptr<StreamEncoder>> {
    const int workers = threads > 1 ? threads : (opened.size >= kOverlapFromBytes ? 1 : 0);
    auto encoder = std::make_unique<ZstdEncoder>(workers);
    if (Status ready = encoder->init(libraryLevel, opened.size); !ready) {
      return fail(Error::wrap("failed to create zstd encoder: ", ready.error()));
    }
    return encoder;
  }, [] -> Result<std::unique_ptr<StreamDecoder>> {
    auto decoder = std::make_unique<ZstdDecoder>();
    if (Status ready = decoder->init(); !ready) return fail(ready.error());
    return decoder;
  });
}

}  // namespace tez::compress
