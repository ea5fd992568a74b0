// SPDX-License-Identifier: Apache-2.0
#include "compress/gzip_members.h"

#include <fmt/format.h>
#include <libdeflate.h>

#include <cerrno>
#include <string>

#include "compress/copy.h"
#include "compress/resume.h"

namespace tez::compress {
namespace {

// Room for a member's header fields (name, comment, extra field) beyond the
// deflate data and the trailer: far more than any header this program
// writes, and the whole of the largest extra field.
constexpr std::size_t kHeaderAllowance = std::size_t{128} * 1024;
constexpr std::size_t kTrailerSize = 8;

// The most input a member that decodes to one piece can take: the largest
// deflate data any compressor of the library makes of a piece, and its
// header and trailer. A member is decoded only once this much input is
// held, or at the end, so a member cut short is never taken for a bad one.
std::size_t largestMember() {
  return kHeaderAllowance + libdeflate_deflate_compress_bound(nullptr, kGzipPieceSize) + kTrailerSize;
}

class GzipDecoder final : public StreamDecoder {
 public:
  GzipDecoder() : decompressor_(libdeflate_alloc_decompressor()), largest_(largestMember()) {}
  ~GzipDecoder() override { libdeflate_free_decompressor(decompressor_); }
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  Status init() const {
    if (decompressor_ == nullptr) return fail("libdeflate: cannot allocate a decompressor");
    return {};
  }

  Status write(std::string_view input, const ByteSink& out) override {
    if (failed_ || finished_) return fail("gzip: input after the end of the check");
    pending_.append(input);
    while (pending_.size() - start_ >= largest_) {
      if (Status one = decodeMember(out); !one) return one;
    }
    // Drops what was decoded once it is at least half the buffer, so each
    // byte moves at most once or twice.
    if (start_ > 0 && start_ >= pending_.size() / 2) {
      pending_.erase(0, start_);
      start_ = 0;
    }
    return {};
  }

  Status finish(const ByteSink& out) override {
    if (failed_ || finished_) return fail("gzip: the check is already finished");
    while (start_ < pending_.size()) {
      if (Status one = decodeMember(out); !one) return one;
    }
    finished_ = true;
    if (members_ == 0) return fail("gzip: no member");
    return {};
  }

  bool complete() const override { return finished_ && !failed_ && members_ > 0; }

 private:
  Status decodeMember(const ByteSink& out) {
    if (!out_) out_ = std::make_unique_for_overwrite<char[]>(kGzipPieceSize);
    std::size_t used = 0;
    std::size_t produced = 0;
    const libdeflate_result result =
        libdeflate_gzip_decompress_ex(decompressor_, pending_.data() + start_, pending_.size() - start_, out_.get(),
                                      kGzipPieceSize, &used, &produced);
    if (result != LIBDEFLATE_SUCCESS) {
      failed_ = true;
      if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
        return fail(fmt::format("gzip: member {} holds more than {} bytes", members_ + 1, kGzipPieceSize));
      }
      return fail(fmt::format("gzip: member {} is damaged or cut short", members_ + 1));
    }
    start_ += used;
    ++members_;
    if (produced == 0) return {};
    return out({out_.get(), produced});
  }

  libdeflate_decompressor* decompressor_;
  std::size_t largest_;
  std::string pending_;    // input not yet decoded starts at start_
  std::size_t start_ = 0;
  std::unique_ptr<char[]> out_;  // one decoded member
  std::size_t members_ = 0;
  bool failed_ = false;
  bool finished_ = false;
};

}  // namespace

Result<std::unique_ptr<StreamDecoder>> makeGzipDecoder() {
  auto decoder = std::make_unique<GzipDecoder>();
  if (Status ready = decoder->init(); !ready) return fail(ready.error());
  return decoder;
}

Status checkCompleteGzip(platform::FileSystem& fs, int fd) {
  auto decoder = makeGzipDecoder();
  if (!decoder) return fail(decoder.error());
  const ByteSink discard = [](std::string_view) -> Status { return {}; };
  const auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
  for (;;) {
    const auto got = fs.read(fd, buffer.get(), kCopyBufferSize);
    if (!got) return fail(Error::fromErrno("", got.error()));
    if (*got == 0) break;
    if (Status taken = (*decoder)->write({buffer.get(), *got}, discard); !taken) return taken;
  }
  return (*decoder)->finish(discard);
}

}  // namespace tez::compress
